#include "apps/darudazudadu/store/heldtemporary.h"

#include "apps/darudazudadu/store/removetree.h"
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

// Names a maker tries, each lost only to a remover that took it first.
constexpr int attempts = 8;

// Removes the entry name of parent (AT_FDCWD: a path), a folder open as
// folder (else a file): first all the folder holds but its lock file, then
// that file, then the folder, so that a removal killed on the way leaves a
// folder that is still locked, or empty.
bool removeEntry(int parent, const char* name, int folder)
{
    if (folder < 0) {
        if (::unlinkat(parent, name, 0) != 0 && errno != ENOENT) {
            return false;
        }
    } else {
        bool emptied = true;
        for (const std::string& entry : FolderWalk(folder).names()) {
            if (entry != HeldTemporary::lockName) {
                emptied = removeTreeAt(folder, entry) && emptied;
            }
        }
        if (!emptied) {
            return false;
        }
        storeStep("temporary emptied");
        if (::unlinkat(folder, HeldTemporary::lockName, 0) != 0 && errno != ENOENT) {
            return false;
        }
        storeStep("lock file removed");
        if (::unlinkat(parent, name, AT_REMOVEDIR) != 0 && errno != ENOENT) {
            return false;
        }
    }
    storeStep("temporary removed");
    return true;
}

// The lock of the folder temporary open as folder, at path.
StoreLock folderLock(int folder, const String& path, bool* made = nullptr)
{
    return StoreLock::open(folder, HeldTemporary::lockName, path + "/" + HeldTemporary::lockName, made);
}

// What was opened as the temporary name of parent (AT_FDCWD: a path) is
// still there: the folder open as folder with its lock file, else the file
// of lock.
bool stillNamed(int parent, const char* name, int folder, const StoreLock& lock)
{
    return isEntry(folder >= 0 ? folder : lock.descriptor(), parent, name) &&
           (folder < 0 || isEntry(lock.descriptor(), folder, HeldTemporary::lockName));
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
    const String names = pattern(beside, purpose);
    const std::string pattern(names.array(), names.length());
    for (int attempt = 0; attempt < attempts; ++attempt) {
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        Descriptor folder;
        StoreLock lock;
        if (kind == Kind::File) {
            Descriptor file(::mkostemp(name.data(), O_CLOEXEC));
            if (!file.valid()) {
                return;
            }
            storeStep("temporary made");
            lock = StoreLock(std::move(file), copy(name.data()));
        } else {
            if (::mkdtemp(name.data()) == nullptr) {
                return;
            }
            storeStep("temporary made");
            folder = Descriptor(::open(name.data(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!folder.valid() || !isEntry(folder.get(), AT_FDCWD, name.data())) {
                // A remover took it before it held anything.
                continue;
            }
            bool made = false;
            lock = folderLock(folder.get(), copy(name.data()), &made);
            if (!lock.valid()) {
                if (errno == ENOENT) {
                    continue;
                }
                // The lock file cannot be made: nor can the temporary.
                ::rmdir(name.data());
                return;
            }
        }
        switch (lock.tryLock(StoreLock::Mode::Exclusive)) {
        case StoreLock::Outcome::Locked:
            // A remover that took the lock first has removed what it locked.
            if (!stillNamed(AT_FDCWD, name.data(), folder.get(), lock)) {
                continue;
            }
            break;
        case StoreLock::Outcome::Held:
            // A remover holds it, and removes it.
            continue;
        case StoreLock::Outcome::Failed:
            // Kept without its lock: a folder without a lock file is left
            // alone by the sweeps unless it is empty.
            if (folder.valid()) {
                ::unlinkat(folder.get(), lockName, 0);
                lock = StoreLock();
            }
            break;
        }
        m_path = copy(name.data());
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
    return removeEntry(AT_FDCWD, m_path.str(), m_folder.get());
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
        Descriptor temporary;
        StoreLock lock;
        if (S_ISREG(status.st_mode)) {
            lock = StoreLock::open(parent.get(), name, entry);
        } else if (S_ISDIR(status.st_mode)) {
            temporary = Descriptor(::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (temporary.valid()) {
                lock = folderLock(temporary.get(), entry);
            }
            // No lock file yet, or no more: a maker on its way, or one
            // killed before it made it, whose folder is then empty.
            if (temporary.valid() && !lock.valid() && errno == ENOENT) {
                removed += ::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR) == 0 ? 1 : 0;
                continue;
            }
        }
        if (!lock.valid()) {
            continue;
        }
        const StoreLock::Outcome outcome = lock.tryLock(StoreLock::Mode::Exclusive);
        if (outcome == StoreLock::Outcome::Failed) {
            // Whether a temporary is held cannot be told here.
            break;
        }
        if (outcome == StoreLock::Outcome::Locked && stillNamed(parent.get(), name.c_str(), temporary.get(), lock) &&
            removeEntry(parent.get(), name.c_str(), temporary.get())) {
            ++removed;
        }
    }
    return removed;
}

}  // namespace detail
}  // namespace z2iveroded
