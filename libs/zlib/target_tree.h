// The folder an archive is unpacked into, and what one unpacking creates
// below it. Below the folder, each name is created under its parent's
// descriptor, one component at a time, and a link is never followed: a
// link where a folder is expected (one an earlier run left, say) fails the
// call instead of leading elsewhere, and a link where a file is expected is
// removed and replaced. Folders are made 0700 and files 0600, whatever the
// archive states.
//
// Unless kept, the destructor removes what the object created (the folder
// itself and its parents included), newest first and again without
// following a link. A file it replaced is not brought back.
//
// One thread uses an object; every call blocks on the file system.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace z2iveroded {
namespace zlib {
namespace detail {

// An open file descriptor, closed on destruction.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor();
    Descriptor(Descriptor&& other) noexcept : m_fd(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    // Hands the descriptor over: this object no longer closes it.
    int release();
    // Closes it now; false when close reports an error (for a file written
    // to, a write that failed late).
    bool close();

private:
    int m_fd;
};

// A path below the target folder, one name per component. The caller
// guarantees that no part is empty, "." or "..", or holds a slash.
using Parts = std::vector<std::string>;

class TargetTree {
public:
    TargetTree() = default;
    ~TargetTree();
    TargetTree(const TargetTree&) = delete;
    TargetTree& operator=(const TargetTree&) = delete;

    // Makes the folder at path and its missing parents (0700), as mkdir -p
    // does, and opens it. False when that fails or when the path's last
    // component is a link. Called once, before the others.
    bool open(const std::string& path);
    // Makes the folders of parts that are missing (0700). False when one of
    // them is something else, a link included.
    bool makeFolders(const Parts& parts);
    // A new, empty regular file at parts (0600), open for writing, after
    // makeFolders for the parts before the last. What had that name is
    // removed first, when it is a file or a link; a folder there fails the
    // call. An invalid descriptor on failure.
    Descriptor createFile(const Parts& parts);
    // Keeps what was created: the destructor then removes nothing.
    void keep() { m_kept = true; }

private:
    struct Created {
        Parts parts;
        bool folder;
    };

    // The folder of the first count parts, opened without following a link;
    // with create, the missing ones are made on the way.
    Descriptor folder(const Parts& parts, std::size_t count, bool create);
    void removeCreated();

    Descriptor m_root;
    // The target folder and its parents that open() made, outermost first.
    std::vector<std::string> m_madeByOpen;
    std::vector<Created> m_created;
    bool m_kept = false;
};

}  // namespace detail
}  // namespace zlib
}  // namespace z2iveroded
