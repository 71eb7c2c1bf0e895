// The folder an archive is unpacked into, and what one unpacking creates
// below it. Below the folder, each name is created under its parent's
// descriptor, one component at a time, and a link is never followed
// (FolderWalk, libs/base/folderwalk.h): a link where a folder is expected
// (one an earlier run left, say) fails the call instead of leading
// elsewhere, and a link where a file is expected is removed and replaced.
// Folders are made 0700 and files 0600, whatever the archive states.
//
// The walk stays in the folder of the last call, so that the next one walks
// only from there: entries of one folder cost one step each, whatever
// their depth. Each folder the walk enters and each item created is
// recorded once, as its parent's record and its own name.
//
// Unless kept, the destructor removes what the object created (the folder
// itself and its parents included) in one pass, newest first, walking from
// one item's folder to the next one's, and again without following a link.
// A file it replaced is not brought back.
//
// One thread uses an object; every call blocks on the file system.
#pragma once

#include "libs/base/descriptor.h"
#include "libs/base/folderwalk.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace z2iveroded {
namespace zlib {
namespace detail {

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
    using Index = std::uint32_t;
    // The parent of what lies directly in the target folder.
    static constexpr Index inTarget = UINT32_MAX;

    // A folder the walk entered, or an item this object created.
    struct Record {
        Index parent;
        std::string name;
        bool folder;
        bool created;
    };

    // Walks to the folder of the first count parts, making the missing
    // ones; false when one cannot be made or entered.
    bool walkTo(const Parts& parts, std::size_t count);
    // Walks to the folder of the record (inTarget: the target folder);
    // false when it cannot be reached.
    bool walkTo(Index folder);
    // Leaves folders until the walk stands count levels below the target.
    void leaveTo(std::size_t count);
    Index add(Index parent, const std::string& name, bool folder, bool created);
    void removeCreated();

    std::unique_ptr<FolderWalk> m_walk;
    // The records of the folders the walk stands in, outermost first.
    std::vector<Index> m_path;
    std::vector<Record> m_records;
    // The target folder and its parents that open() made, outermost first.
    std::vector<std::string> m_madeByOpen;
    bool m_kept = false;
};

}  // namespace detail
}  // namespace zlib
}  // namespace z2iveroded
