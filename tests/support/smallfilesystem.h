// A small file system that fills up, for what a full disk does to a
// writer: a tmpfs of a few pages mounted on a folder of the test, whose
// writes fail with the system's own ENOSPC once it is full. It is mounted
// in a mount namespace of the test program's own, so that nothing outside
// the program sees it:
// - a test program whose /tmp is its own (privatetmp.h) mounts it in
//   place, as the user's namespace lets it;
// - any other program runs the test again in a child in a private user and
//   mount namespace (`unshare -r -m`, childrerun.h): a test of the
//   SmallDiskTest fixture starts with
//
//       if (ranInChild()) return;
#pragma once

#include "tests/support/privatemounts.h"

#include <cstddef>
#include <string>

namespace z2test {

class SmallFileSystem {
public:
    // Mounts a tmpfs of bytes (rounded up to whole pages; only the files'
    // pages count) on the folder, which must exist; the mount's root is
    // the user's alone. The test fails when that cannot be done.
    SmallFileSystem(const std::string& folder, std::size_t bytes);
    // Unmounts it (at once, even while a descriptor still refers into it):
    // the folder is empty again.
    ~SmallFileSystem();
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool mounted() const { return m_mounted; }
    // A new size, the files kept; false when the system refuses it (below
    // what the files hold).
    bool resize(std::size_t bytes);

private:
    std::string m_folder;
    bool m_mounted = false;
};

class SmallDiskTest : public PrivateMountsTest {};

}  // namespace z2test
