#include "libs/base/lockdescriptor.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <optional>

namespace z2iveroded {

std::atomic<void (*)()> LockDescriptor::openedForTests{nullptr};

namespace {

static_assert(std::atomic<std::uint64_t>::is_always_lock_free && std::atomic<unsigned long>::is_always_lock_free,
              "the fork handlers use atomics alone");

// Each slot holds a listed descriptor plus one in its low half and the
// generation of the process that listed it in its high half, or 0 when
// free: static storage starts all free, before any code runs. Descriptors
// are ints, so one more fits the low half.
std::atomic<std::uint64_t> slots[LockDescriptor::capacity];
constexpr std::uint64_t fileBits = 0xFFFFFFFFu;
// 0 in the program as started, one more in each forked child than in its
// parent: an object that a child inherited carries an older generation than
// any descriptor the child lists, whatever number and slot these reuse. A
// slot keeps its low 32 bits, more than any chain of forks reaches.
std::atomic<std::uint64_t> generation{0};
// Forks whose prepare handler ran, and those whose parent handler ran: equal
// while no fork is on its way.
std::atomic<unsigned long> forksBegun{0};
std::atomic<unsigned long> forksEnded{0};

// What a slot holds once the descriptor is listed in this process.
std::uint64_t listedValue(int file)
{
    return generation.load() << 32 | (static_cast<std::uint64_t>(file) + 1);
}

// Forks intervening again and again: a process forking without end.
constexpr int attempts = 100;

void beforeFork()
{
    forksBegun.fetch_add(1);
}

void afterForkInParent()
{
    forksEnded.fetch_add(1);
}

void afterForkInChild()
{
    for (std::atomic<std::uint64_t>& slot : slots) {
        const std::uint64_t listed = slot.load();
        if (listed != 0) {
            ::close(static_cast<int>((listed & fileBits) - 1));
            slot.store(0);
        }
    }
    generation.store(generation.load() + 1);
    // No other thread, and so no other fork, goes on in the child.
    forksEnded.store(forksBegun.load());
}

bool forkHandlersInstalled()
{
    static const bool installed = ::pthread_atfork(beforeFork, afterForkInParent, afterForkInChild) == 0;
    return installed;
}

// At load, before any module runs; an earlier first open installs them.
[[maybe_unused]] const bool installedAtLoad = forkHandlersInstalled();

std::optional<std::size_t> list(std::uint64_t listed)
{
    for (std::size_t slot = 0; slot < LockDescriptor::capacity; ++slot) {
        std::uint64_t free = 0;
        if (slots[slot].compare_exchange_strong(free, listed)) {
            return slot;
        }
    }
    return std::nullopt;
}

// The count of forks begun, once none is on its way.
unsigned long forksSettled()
{
    for (;;) {
        // Ended first: every fork begun by the second load has then ended.
        const unsigned long ended = forksEnded.load();
        const unsigned long begun = forksBegun.load();
        if (begun == ended) {
            return begun;
        }
        ::sched_yield();
    }
}

}  // namespace

LockDescriptor LockDescriptor::open(int folder, const char* name, int flags)
{
    if (!forkHandlersInstalled()) {
        errno = ENOMEM;
        return LockDescriptor();
    }
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const unsigned long begun = forksSettled();
        const int file = ::openat(folder, name, flags | O_CLOEXEC);
        if (file < 0) {
            return LockDescriptor();
        }
        if (void (*const opened)() = openedForTests.load()) {
            opened();
        }
        const std::uint64_t listed = listedValue(file);
        const std::optional<std::size_t> slot = list(listed);
        if (!slot) {
            ::close(file);
            errno = EMFILE;
            return LockDescriptor();
        }
        if (forksBegun.load() == begun) {
            return LockDescriptor(file, *slot, listed);
        }
        // A child forked since the open may hold it unlisted.
        slots[*slot].store(0);
        ::close(file);
    }
    errno = EAGAIN;
    return LockDescriptor();
}

LockDescriptor::LockDescriptor(LockDescriptor&& other) noexcept
    : m_file(other.m_file), m_slot(other.m_slot), m_listed(other.m_listed)
{
    other.m_file = -1;
}

LockDescriptor& LockDescriptor::operator=(LockDescriptor&& other) noexcept
{
    if (this != &other) {
        close();
        m_file = other.m_file;
        m_slot = other.m_slot;
        m_listed = other.m_listed;
        other.m_file = -1;
    }
    return *this;
}

void LockDescriptor::close()
{
    if (m_file < 0) {
        return;
    }
    // In a forked child the slot is free, or another listing's: the
    // child's own, of a younger generation.
    if (slots[m_slot].load() == m_listed) {
        struct flock request = {};
        request.l_type = F_UNLCK;
        request.l_whence = SEEK_SET;
        ::fcntl(m_file, F_OFD_SETLK, &request);
        slots[m_slot].store(0);
        ::close(m_file);
    }
    m_file = -1;
}

}  // namespace z2iveroded
