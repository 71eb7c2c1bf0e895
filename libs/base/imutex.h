// The lock interface of the whole toolkit, and NoMutex, the lock that locks
// nothing. Blocking operations take the caller's lock as an IMutex& and
// release one level of it while they block; a caller holding no lock passes
// the process-wide nomutex.
#pragma once

#include <pthread.h>

namespace z2iveroded {

class IMutex {
public:
    constexpr IMutex() = default;
    IMutex(const IMutex&) = delete;
    IMutex& operator=(const IMutex&) = delete;
    virtual ~IMutex() = default;

    virtual void lock() = 0;
    // True when the lock was taken without blocking.
    virtual bool tryLock() = 0;
    virtual void unlock() = 0;
    // The POSIX mutex behind the lock, or null when there is none (a
    // condition then waits through a private mutex of its own).
    virtual pthread_mutex_t* getPthreadMutex() { return nullptr; }
};

// Locks nothing: lock() and unlock() do nothing, tryLock() is false.
class NoMutex final : public IMutex {
public:
    constexpr NoMutex() = default;

    void lock() override {}
    bool tryLock() override { return false; }
    void unlock() override {}
};

// The one NoMutex of the process; usable before any constructor has run.
// Never destroyed: a thread that outlives the exit-time wait may still pass
// it to a wait while the process's other objects go.
extern NoMutex& nomutex;

}  // namespace z2iveroded
