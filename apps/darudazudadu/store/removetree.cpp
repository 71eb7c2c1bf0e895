#include "apps/darudazudadu/store/removetree.h"

#include "libs/base/descriptor.h"
#include "libs/base/folderwalk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace z2iveroded {
namespace detail {

namespace {

// A name that removeTreeAt takes: one entry of its folder.
bool isEntryName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

bool isFolder(int parent, const std::string& name)
{
    struct stat status;
    return ::fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode);
}

// Empties the folder that the walk has just entered, depth first: files,
// links and empty folders go at once, a folder once its entries have gone.
// What cannot be removed stays, and so do the folders above it.
std::size_t empty(FolderWalk& walk)
{
    std::size_t removed = 0;
    const std::size_t top = walk.depth();
    // The names still to be seen at each level entered, the current last.
    std::vector<std::vector<std::string>> pending{walk.names()};
    while (true) {
        std::vector<std::string>& names = pending.back();
        if (names.empty()) {
            if (walk.depth() == top) {
                return removed;
            }
            pending.pop_back();
            const std::string emptied = walk.name();
            walk.leave();
            removed += ::unlinkat(walk.folder(), emptied.c_str(), AT_REMOVEDIR) == 0 ? 1 : 0;
            continue;
        }
        const std::string name = std::move(names.back());
        names.pop_back();
        // unlinkat without AT_REMOVEDIR fails on a folder (EISDIR).
        if (::unlinkat(walk.folder(), name.c_str(), 0) == 0) {
            ++removed;
        } else if (isFolder(walk.folder(), name) && walk.enter(name, FolderWalk::Enter::AsOwner)) {
            pending.push_back(walk.names());
        }
    }
}

}  // namespace

bool removeTreeAt(int parent, const std::string& name, std::size_t* removedBelow)
{
    if (removedBelow != nullptr) {
        *removedBelow = 0;
    }
    if (!isEntryName(name)) {
        return false;
    }
    if (::unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT) {
        return true;
    }
    if (!isFolder(parent, name)) {
        return false;
    }
    FolderWalk walk(parent);
    if (walk.enter(name, FolderWalk::Enter::AsOwner)) {
        const std::size_t removed = empty(walk);
        if (removedBelow != nullptr) {
            *removedBelow = removed;
        }
    }
    return ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT;
}

bool removeTree(const String& path, std::size_t* removedBelow)
{
    if (removedBelow != nullptr) {
        *removedBelow = 0;
    }
    std::string target(path.array(), path.length());
    while (target.size() > 1 && target.back() == '/') {
        target.pop_back();
    }
    const std::string::size_type slash = target.rfind('/');
    const std::string parentPath =
        slash == std::string::npos ? std::string(".") : target.substr(0, slash == 0 ? 1 : slash);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    if (!isEntryName(name)) {
        return false;
    }
    const Descriptor parent(::open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent.valid()) {
        return errno == ENOENT;
    }
    return removeTreeAt(parent.get(), name, removedBelow);
}

}  // namespace detail
}  // namespace z2iveroded
