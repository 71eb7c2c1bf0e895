#include "apps/darudazudadu/heldtemporary.h"

#include "apps/darudazudadu/removetree.h"
#include "libs/base/folderwalk.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cctype>
#include <utility>
#include <vector>

namespace z2iveroded {
namespace detail {

namespace {

// The characters that mkstemp and mkdtemp fill in.
constexpr std::size_t uniqueLength = 6;
// Names a maker tries, each lost only to a remover that took it first.
constexpr int attempts = 8;

// The file open as fd is the entry name of the folder (AT_FDCWD: a path).
bool isEntry(int fd, int folder, const char* name)
{
    struct stat held;
    struct stat named;
    return ::fstat(fd, &held) == 0 && ::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

bool lockOnce(int fd)
{
    return ::flock(fd, LOCK_EX | LOCK_NB) == 0;
}

}  // namespace

String HeldTemporary::pattern(const String& beside, const char* purpose)
{
    // As many X as uniqueLength.
    return beside + "." + purpose + ".XXXXXX";
}

HeldTemporary::HeldTemporary(const String& beside, const char* purpose, Kind kind)
{
    const String names = pattern(beside, purpose);
    const std::string pattern(names.array(), names.length());
    for (int attempt = 0; attempt < attempts; ++attempt) {
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        Descriptor made;
        if (kind == Kind::File) {
            made = Descriptor(::mkostemp(name.data(), O_CLOEXEC));
            if (!made.valid()) {
                return;
            }
        } else {
            if (::mkdtemp(name.data()) == nullptr) {
                return;
            }
            made = Descriptor(::open(name.data(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        }
        // A remover that took the lock first removes the entry: then
        // another name.
        if (made.valid() && lockOnce(made.get()) && isEntry(made.get(), AT_FDCWD, name.data())) {
            m_path = copy(name.data());
            m_lock = std::move(made);
            return;
        }
    }
}

bool HeldTemporary::isNameOf(const std::string& name, const char* purpose)
{
    const std::string marker = std::string(".") + purpose + ".";
    if (name.size() <= marker.size() + uniqueLength) {
        return false;
    }
    const std::size_t unique = name.size() - uniqueLength;
    for (std::size_t i = unique; i < name.size(); ++i) {
        if (!std::isalnum(static_cast<unsigned char>(name[i]))) {
            return false;
        }
    }
    return name.compare(unique - marker.size(), marker.size(), marker) == 0;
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
        bool temporary = false;
        for (const char* purpose : purposes) {
            temporary = temporary || HeldTemporary::isNameOf(name, purpose);
        }
        if (!temporary) {
            continue;
        }
        // Without following a link (none is a temporary), and without
        // waiting on a FIFO that took such a name.
        const Descriptor entry(
            ::openat(parent.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (entry.valid() && lockOnce(entry.get()) && isEntry(entry.get(), parent.get(), name.c_str()) &&
            removeTreeAt(parent.get(), name)) {
            ++removed;
        }
    }
    return removed;
}

}  // namespace detail
}  // namespace z2iveroded
