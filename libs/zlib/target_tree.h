// The folder an archive is unpacked into, and what one unpacking creates
// below it. Below the folder, each name is created under its parent's
// descriptor, one component at a time, and a link is never followed
// (FolderWalk's steps, libs/base/folderwalk.h): a link where a folder is
// expected (one an earlier run left, say) fails the call instead of leading
// elsewhere, and a link where a file is expected is removed and replaced.
// Folders are made 0700 and files 0600, whatever the archive states.
//
// Each folder the walk enters and each item created is recorded once, as
// its parent's record and its own name, and found again by them however
// often later entries come back to it. The object holds the target folder
// and the folder of the last call open: a call in that folder costs no
// step, one below it opens only what lies below, and one elsewhere opens
// its recorded folders from the target in one call (FolderWalk::openPath):
// reaching a folder again costs what its name costs, not a step per level.
//
// Unless kept, the destructor removes what the object created (the folder
// itself and its parents included) in one pass over the records, newest
// first, reaching each item's folder as a call does, and again without
// following a link. A file it replaced is not brought back.
//
// One thread uses an object; every call blocks on the file system.
#pragma once

#include "libs/base/descriptor.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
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
    // A record as the index finds it; the name is the record's own.
    struct Key {
        Index parent;
        std::string_view name;
        bool operator==(const Key& other) const { return parent == other.parent && name == other.name; }
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const;
    };

    // Walks to the folder of the first count parts, making the missing
    // ones; false when one cannot be made or entered.
    bool walkTo(const Parts& parts, std::size_t count);
    // Walks to the folder of the chain of records, outermost first (empty:
    // the target folder); false, where the walk was, when it cannot be
    // reached.
    bool reach(const std::vector<Index>& chain);
    // The record of the folder the walk stands in (inTarget: the target).
    Index here() const { return m_path.empty() ? inTarget : m_path.back(); }
    int folder() const { return m_path.empty() ? m_root.get() : m_current.get(); }
    // The record of name in parent, added when there is none; created once
    // stays created.
    Index record(Index parent, const std::string& name, bool isFolder, bool created);
    void removeCreated();

    Descriptor m_root;
    // The folder the walk stands in, below the target.
    Descriptor m_current;
    // The records of the folders from the target down to the walk's,
    // outermost first.
    std::vector<Index> m_path;
    // A deque, so that the names the index refers to never move.
    std::deque<Record> m_records;
    std::unordered_map<Key, Index, KeyHash> m_index;
    // Reused from call to call: a chain of records, a path to open.
    std::vector<Index> m_chain;
    std::string m_joined;
    // The target folder and its parents that open() made, outermost first.
    std::vector<std::string> m_madeByOpen;
    bool m_kept = false;
};

}  // namespace detail
}  // namespace zlib
}  // namespace z2iveroded
