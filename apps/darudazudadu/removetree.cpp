#include "apps/darudazudadu/removetree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace z2iveroded {
namespace detail {

namespace {

using Folder = std::unique_ptr<DIR, int (*)(DIR*)>;

constexpr mode_t ownerOnly = 0700;
// A link in the place of a folder fails the open (ELOOP or ENOTDIR).
constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool isFolder(int parent, const std::string& name)
{
    struct stat status;
    return ::fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode);
}

// The folder name in parent, opened without following a link and made
// 0700, so that its entries can be listed, removed and moved; one without
// read access gets it first (fchmodat, again without following a link).
// Null when there is no such folder or it is not ours.
Folder openOwned(int parent, const std::string& name)
{
    int fd = ::openat(parent, name.c_str(), folderFlags);
    if (fd < 0 && errno == EACCES && ::fchmodat(parent, name.c_str(), ownerOnly, AT_SYMLINK_NOFOLLOW) == 0) {
        fd = ::openat(parent, name.c_str(), folderFlags);
    }
    if (fd < 0) {
        return Folder(nullptr, &::closedir);
    }
    if (::fchmod(fd, ownerOnly) != 0) {
        ::close(fd);
        return Folder(nullptr, &::closedir);
    }
    DIR* folder = ::fdopendir(fd);
    if (folder == nullptr) {
        ::close(fd);
    }
    return Folder(folder, &::closedir);
}

std::vector<std::string> namesIn(DIR* folder)
{
    ::rewinddir(folder);
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    return names;
}

// Moves the entries of the sub-folder name of top up into top, each under
// a name not taken there yet (a folder is made 0700 first: moving it
// rewrites its ".."). True when at least one moved.
bool moveUp(int top, const std::string& name, unsigned long& unique)
{
    const Folder sub = openOwned(top, name);
    if (!sub) {
        return false;
    }
    const int from = ::dirfd(sub.get());
    bool moved = false;
    for (const std::string& entry : namesIn(sub.get())) {
        if (isFolder(from, entry)) {
            openOwned(from, entry);
        }
        std::string target;
        struct stat taken;
        do {
            target = "~" + std::to_string(unique++);
        } while (::fstatat(top, target.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0);
        if (::renameat(from, entry.c_str(), top, target.c_str()) != 0) {
            break;
        }
        moved = true;
    }
    return moved;
}

// Empties the folder: files, links and empty folders go at once, the
// entries of the others are moved up, round after round, until nothing is
// left or nothing more can be done.
void empty(int parent, const std::string& name)
{
    const Folder top = openOwned(parent, name);
    if (!top) {
        return;
    }
    const int fd = ::dirfd(top.get());
    std::set<std::string> stuck;
    unsigned long unique = 0;
    for (bool progress = true; progress;) {
        progress = false;
        for (const std::string& entry : namesIn(top.get())) {
            if (stuck.count(entry) != 0) {
                continue;
            }
            // unlinkat without AT_REMOVEDIR fails on a folder (EISDIR),
            // with it on one that is not empty.
            if (::unlinkat(fd, entry.c_str(), 0) == 0 || ::unlinkat(fd, entry.c_str(), AT_REMOVEDIR) == 0 ||
                (isFolder(fd, entry) && moveUp(fd, entry, unique))) {
                progress = true;
            } else {
                stuck.insert(entry);
            }
        }
    }
}

}  // namespace

bool removeTree(const String& path)
{
    std::string target(path.array(), path.length());
    while (target.size() > 1 && target.back() == '/') {
        target.pop_back();
    }
    const std::string::size_type slash = target.rfind('/');
    const std::string parentPath =
        slash == std::string::npos ? std::string(".") : target.substr(0, slash == 0 ? 1 : slash);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") {
        return false;
    }
    const int parent = ::open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) {
        return errno == ENOENT;
    }
    bool removed = ::unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT;
    if (!removed && isFolder(parent, name)) {
        empty(parent, name);
        removed = ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT;
    }
    ::close(parent);
    return removed;
}

}  // namespace detail
}  // namespace z2iveroded
