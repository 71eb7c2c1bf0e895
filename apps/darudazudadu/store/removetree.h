// Removal of what the client fetched or unpacked below its data directory,
// whatever it has turned into since: a folder that was made read-only, or
// inaccessible, is made its owner's again (0700) before its entries go, and
// a link is removed as a link, never followed, so that the removal cannot
// reach outside the tree. The tree is walked by descriptors (FolderWalk in
// libs/base/folderwalk.h), depth first and without recursion, so that a deep
// tree costs neither descriptors nor stack.
#pragma once

#include "libs/base/string.h"

#include <cstddef>
#include <string>

namespace z2iveroded {
namespace detail {

// Removes what is at path: a file, a link, or a folder with everything
// below it. The folders on the way to path are looked up as usual; its
// last component is never followed. True when nothing is left at path (so
// also when nothing was there); what cannot be removed stays, and the
// result is false. removedBelow (if given) counts the files, links and
// folders removed below path. Never throws; keeps no state (any thread);
// blocks on the file system.
bool removeTree(const String& path, std::size_t* removedBelow = nullptr);

// The same for the entry name of the folder open as parent.
bool removeTreeAt(int parent, const std::string& name, std::size_t* removedBelow = nullptr);

}  // namespace detail
}  // namespace z2iveroded
