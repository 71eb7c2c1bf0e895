#include "libs/base/lockdescriptor.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>

namespace z2iveroded {

std::atomic<void (*)()> LockDescriptor::openedForTests{nullptr};

namespace {

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<unsigned long>::is_always_lock_free,
              "the fork handlers use atomics alone");

// Each slot holds a listed descriptor plus one, or 0 when free: static
// storage starts all free, before any code runs.
std::atomic<int> slots[LockDescriptor::capacity];
// Forks whose prepare handler ran, and those whose parent handler ran: equal
// while no fork is on its way.
std::atomic<unsigned long> forksBegun{0};
std::atomic<unsigned long> forksEnded{0};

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
    for (std::atomic<int>& slot : slots) {
        const int listed = slot.load();
        if (listed != 0) {
            ::close(listed - 1);
            slot.store(0);
        }
    }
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

std::optional<std::size_t> list(int file)
{
    for (std::size_t slot = 0; slot < LockDescriptor::capacity; ++slot) {
        int free = 0;
        if (slots[slot].compare_exchange_strong(free, file + 1)) {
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
        const std::optional<std::size_t> slot = list(file);
        if (!slot) {
            ::close(file);
            errno = EMFILE;
            return LockDescriptor();
        }
        if (forksBegun.load() == begun) {
            return LockDescriptor(file, *slot);
        }
        // A child forked since the open may hold it unlisted.
        slots[*slot].store(0);
        ::close(file);
    }
    errno = EAGAIN;
    return LockDescriptor();
}

LockDescriptor::LockDescriptor(LockDescriptor&& other) noexcept : m_file(other.m_file), m_slot(other.m_slot)
{
    other.m_file = -1;
}

LockDescriptor& LockDescriptor::operator=(LockDescriptor&& other) noexcept
{
    if (this != &other) {
        close();
        m_file = other.m_file;
        m_slot = other.m_slot;
        other.m_file = -1;
    }
    return *this;
}

void LockDescriptor::close()
{
    if (m_file < 0) {
        return;
    }
    if (slots[m_slot].load() == m_file + 1) {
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
