// The descriptor that a lock of the program is held on (LockFile's), which
// no child forked without exec ever keeps. A module runs in our process: a
// child it forks (a helper, a daemon) would otherwise share the open file
// description, and with it every lock on it, for as long as it lives,
// whatever becomes of this process.
//
// Every such descriptor is listed, as it is opened, in one process-wide
// table; handlers installed at load (pthread_atfork) count the forks, and
// in the child close every listed descriptor, doing there only what a
// forked child of a threaded process may (atomic loads and stores, close).
// A listing carries the generation of the process that made it (one more
// in each child than in its parent): an object a child inherited knows its
// listing by that too, and so never takes for its own a descriptor that
// the child opened since, under the same number and in the same slot.
// An open that a fork came between, so that the child may hold its
// description unlisted, is closed and made again: the child then keeps a
// description that no lock is ever taken on. A fork never waits for an
// open. Closing lets go of the locks first, so that a child forked while
// the close is on its way holds none either. A program started with exec
// gets none (close-on-exec). Not covered: a child made without the fork
// handlers (a raw clone system call).
//
// One thread uses an object; a move hands the descriptor over.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace z2iveroded {

class LockDescriptor {
public:
    // Descriptors listed at once at most: an open beyond fails with
    // EMFILE.
    static constexpr std::size_t capacity = 1024;

    // No file.
    LockDescriptor() = default;
    // openat(folder, name, flags with O_CLOEXEC), listed as above, of a
    // file that is there already (no O_CREAT: the open may be made twice).
    // Invalid, errno saying why, when it fails.
    static LockDescriptor open(int folder, const char* name, int flags);
    ~LockDescriptor() { close(); }
    LockDescriptor(LockDescriptor&& other) noexcept;
    LockDescriptor& operator=(LockDescriptor&& other) noexcept;
    LockDescriptor(const LockDescriptor&) = delete;
    LockDescriptor& operator=(const LockDescriptor&) = delete;

    bool valid() const { return m_file >= 0; }
    int get() const { return m_file; }
    // Lets go of every lock on the description, then closes it. In a
    // forked child, whose handler closed it already, only forgets it:
    // whatever the child has opened since stays open and locked.
    void close();

    // A seam for tests, null in the product: called between an open and
    // its listing, where a fork of another thread may come.
    static std::atomic<void (*)()> openedForTests;

private:
    LockDescriptor(int file, std::size_t slot, std::uint64_t listed) : m_file(file), m_slot(slot), m_listed(listed) {}

    int m_file = -1;
    std::size_t m_slot = 0;
    // What its slot held once listed: the descriptor and the generation of
    // the process that listed it.
    std::uint64_t m_listed = 0;
};

}  // namespace z2iveroded
