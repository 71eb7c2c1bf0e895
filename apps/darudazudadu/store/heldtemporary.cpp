#include "apps/darudazudadu/store/heldtemporary.h"

#include "apps/darudazudadu/store/removetree.h"
#include "libs/base/arch/reopen.h"
#include "libs/base/fileidentity.h"
#include "libs/base/folderwalk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace z2iveroded {
namespace detail {

namespace {

using Mode = LockFile::Mode;
using Outcome = LockFile::Outcome;

// Names a maker tries, each lost only to a remover that took it first.
constexpr int attempts = 8;

// Removes all that the folder open as folder holds but its lock file; true
// when nothing else is left.
bool emptyBesideLock(int folder)
{
    bool emptied = true;
    for (const std::string& entry : FolderWalk(folder).names()) {
        if (entry != HeldTemporary::lockName) {
            emptied = removeTreeAt(folder, entry) && emptied;
        }
    }
    if (emptied) {
        storeStep("temporary emptied");
    }
    return emptied;
}

// Removes the folder temporary name of parent (AT_FDCWD: a path), open as
// folder, under its exclusive lock: first all it holds but its lock file,
// then that file, then the folder itself, so that a removal killed on the
// way leaves a folder that is still locked, or empty.
bool removeLocked(int parent, const char* name, int folder, LockFile& lock)
{
    if (!emptyBesideLock(folder) || !lock.removeName()) {
        return false;
    }
    if (::unlinkat(parent, name, AT_REMOVEDIR) != 0 && errno != ENOENT) {
        return false;
    }
    storeStep("temporary removed");
    return true;
}

// The lock of the folder temporary open as folder, at path; file: its lock
// file, when the caller has just made it.
LockFile folderLock(int folder, const String& path, Descriptor file = Descriptor())
{
    const String lockPath = path + "/" + HeldTemporary::lockName;
    return file.valid() ? LockFile(folder, HeldTemporary::lockName, lockPath, std::move(file))
                        : LockFile(folder, HeldTemporary::lockName, lockPath);
}

// The lock file of a new folder temporary open as folder: its first entry,
// so that a sweep never takes the folder for a killed maker's empty one
// once it is there. Invalid, errno saying why, when it cannot be made.
Descriptor makeLockFile(int folder)
{
    return Descriptor(
        ::openat(folder, HeldTemporary::lockName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
}

bool isTemporary(const std::string& name, std::initializer_list<const char*> purposes)
{
    for (const char* purpose : purposes) {
        if (isTemporaryName(name, purpose)) {
            return true;
        }
    }
    return false;
}

}  // namespace

String HeldTemporary::pattern(const String& beside, const char* purpose)
{
    // As many X as isTemporaryName takes.
    return beside + "." + purpose + ".XXXXXX";
}

HeldTemporary::HeldTemporary(const String& beside, const char* purpose, Kind kind)
{
    if (kind == Kind::File) {
        const Place place = Place::of(beside);
        m_parent = Descriptor(::open(place.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!m_parent.valid()) {
            return;
        }
        m_file = HeldFile(m_parent.get(), place,
                          HeldFile::prefix(place.name, purpose, HeldFile::nameMax(m_parent.get())));
        if (m_file.made()) {
            storeStep("temporary made");
            m_path = place.pathOf(m_file.name());
        }
        return;
    }
    const String names = pattern(beside, purpose);
    const std::string pattern(names.array(), names.length());
    for (int attempt = 0; attempt < attempts; ++attempt) {
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (::mkdtemp(name.data()) == nullptr) {
            return;
        }
        storeStep("temporary made");
        Descriptor folder(::open(name.data(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        Descriptor file;
        if (folder.valid()) {
            file = makeLockFile(folder.get());
        }
        if (!file.valid() && errno == ENOENT) {
            // A remover took the empty folder first.
            continue;
        }
        if (!file.valid()) {
            // The lock file cannot be made: nor can the temporary.
            ::rmdir(name.data());
            return;
        }
        storeStep("lock file made");
        const String path = copy(name.data());
        LockFile lock = folderLock(folder.get(), path, std::move(file));
        const Outcome outcome = lock.lock(Mode::Exclusive);
        if (outcome == Outcome::Held || outcome == Outcome::Gone ||
            (outcome == Outcome::Locked && !isEntry(folder.get(), AT_FDCWD, name.data()))) {
            // A remover took it first, and removes it.
            continue;
        }
        // Locked, or Failed: then kept without its lock.
        m_path = path;
        m_folder = std::move(folder);
        m_lock = std::move(lock);
        return;
    }
}

bool HeldTemporary::remove()
{
    if (!made()) {
        return true;
    }
    if (m_file.made()) {
        // Without its lock, it is left to a later run's removeUnheld.
        if (!m_file.held()) {
            return true;
        }
        if (!m_file.removeName()) {
            return false;
        }
        storeStep("temporary removed");
        return true;
    }
    if (m_lock.holds(Mode::Exclusive)) {
        return removeLocked(AT_FDCWD, m_path.str(), m_folder.get(), m_lock);
    }
    // Without its lock, only what the run put in the folder goes.
    return emptyBesideLock(m_folder.get());
}

Descriptor HeldTemporary::reopenForReading() const
{
    if (!m_file.made()) {
        errno = EBADF;
        return Descriptor();
    }
    return arch::reopenForReading(m_file.descriptor(), m_parent.get(), m_file.name().c_str());
}

std::size_t removeUnheld(const String& folder, std::initializer_list<const char*> purposes)
{
    const std::string path(folder.array(), folder.length());
    const Descriptor parent(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent.valid()) {
        return 0;
    }
    std::size_t removed = 0;
    for (const std::string& name : FolderWalk(parent.get()).names()) {
        struct stat status;
        if (!isTemporary(name, purposes) || ::fstatat(parent.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;
        }
        const String entry = folder + "/" + copy(name.c_str());
        if (S_ISREG(status.st_mode)) {
            bool gone = false;
            if (removeUnheldFile(parent.get(), name, entry, gone) == Outcome::Failed) {
                // Whether a temporary is held cannot be told here.
                break;
            }
            if (gone) {
                storeStep("temporary removed");
                ++removed;
            }
            continue;
        }
        if (!S_ISDIR(status.st_mode)) {
            continue;
        }
        const Descriptor temporary(
            ::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!temporary.valid()) {
            continue;
        }
        LockFile lock = folderLock(temporary.get(), entry);
        const Outcome outcome = lock.lock(Mode::Exclusive);
        if (outcome == Outcome::Failed) {
            // Whether a temporary is held cannot be told here.
            break;
        }
        if (outcome == Outcome::Gone) {
            // No lock file yet, or no more: a maker on its way, or one
            // killed before it made it, whose folder is then empty.
            removed += ::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR) == 0 ? 1 : 0;
        } else if (outcome == Outcome::Locked && isEntry(temporary.get(), parent.get(), name.c_str()) &&
                   removeLocked(parent.get(), name.c_str(), temporary.get(), lock)) {
            ++removed;
        }
    }
    return removed;
}

}  // namespace detail
}  // namespace z2iveroded
