// A walk through a tree of folders below a root, one level at a time, by
// descriptors, that never follows a link: a folder is entered by its name in
// the current one (a link, or anything else, in its place fails the step),
// and left for its parent through "..", which must be the very folder it was
// entered from; when it is not (the folder was moved meanwhile), the parent
// is reached again from the root, level by level, each level checked to be
// the folder that was entered. Whatever the depth, the walk holds two
// descriptors (the root and the current folder) and a name per level: a
// deep tree costs neither descriptors nor stack.
//
// Its steps also serve callers that keep their own place in a tree (the
// unpacker's TargetTree): openStep opens one folder as enter does, and
// openPath a folder several levels down in one call.
//
// One thread uses a walk; every call blocks on the file system. The static
// calls may be made from any thread.
#pragma once

#include "libs/base/descriptor.h"

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace z2iveroded {

class FolderWalk {
public:
    // How enter treats the folder it enters.
    enum class Enter {
        // As it is.
        AsItIs,
        // Made first (0700) when the name is free.
        Making,
        // Made its owner's (0700) first, so that its entries can be listed
        // and removed whatever its mode was; one that is not the caller's
        // fails the step.
        AsOwner,
    };

    // Starts at the folder open as root (a descriptor of the caller's, which
    // keeps it: the walk holds a copy). An invalid root, or one that is no
    // folder, gives a walk whose every step fails.
    explicit FolderWalk(int root);
    FolderWalk(const FolderWalk&) = delete;
    FolderWalk& operator=(const FolderWalk&) = delete;

    // The folder the walk stands in: the root at depth 0. -1 when a leave
    // could not reach it; enter then fails until leave has got back to a
    // folder it can reach.
    int folder() const { return m_current.get(); }
    // The levels entered below the root.
    std::size_t depth() const { return m_levels.size(); }
    // The name the current folder was entered by; stops the process at
    // depth 0.
    const std::string& name() const;

    // Enters the folder name of the current folder. False when it is not
    // there or no folder (a link included), or cannot be opened, and when
    // name is no entry's name (empty, ".", "..", or a path with "/"); the
    // walk then stays where it was. made (if given) tells whether this call made
    // it (Making), also when the step failed after that.
    bool enter(const std::string& name, Enter how = Enter::AsItIs, bool* made = nullptr);
    // Goes back to the parent folder. False when it cannot be reached again:
    // the walk is then one level up all the same, at folder() -1. At depth 0
    // nothing happens (false).
    bool leave();
    // The names of the current folder, without "." and "..", in the order
    // the file system lists them; none when it cannot be read.
    std::vector<std::string> names() const;

    // The folder name in parent, opened as enter opens it (made first, or
    // made its owner's, as how says), without a walk; invalid on failure.
    // made as for enter.
    static Descriptor openStep(int parent, const std::string& name, Enter how = Enter::AsItIs, bool* made = nullptr);
    // The folder at path below folder: names joined by "/". No link is
    // followed anywhere on the path, and nothing outside folder is reached:
    // one system call resolves the whole path where the kernel can
    // (openat2, Linux 5.6 on), one per level where it cannot. Invalid when
    // a part is missing, no folder or a link, or cannot be opened, and
    // (EINVAL) when a part is empty, "." or "..", whichever way it would be
    // resolved.
    static Descriptor openPath(int folder, const std::string& path);

private:
    // What a level was entered as: its name, and the identity of the folder.
    struct Level {
        std::string name;
        dev_t device;
        ino_t inode;
    };

    // The folder open as fd is the one of the level (the root for null).
    bool isFolderOf(int fd, const Level* level) const;
    // Reaches the current depth's folder again from the root.
    Descriptor reachFromRoot() const;

    Descriptor m_root;
    dev_t m_rootDevice = 0;
    ino_t m_rootInode = 0;
    Descriptor m_current;
    std::vector<Level> m_levels;
};

}  // namespace z2iveroded
