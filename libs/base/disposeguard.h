// Makes the process wait at exit for deferred-deletion objects
// (gc::ObjectDispose) that are still alive: it counts those whose last
// reference has not been released, and its destructor waits up to 10
// seconds for that count to reach 0.
#pragma once

#include "libs/base/arch/atomic_gcc.h"
#include "libs/base/atomic_bool.h"
#include "libs/base/semaphore.h"

namespace z2iveroded {
namespace gc {

class DisposeGuard {
public:
    DisposeGuard();
    // wait().
    ~DisposeGuard();
    DisposeGuard(const DisposeGuard&) = delete;
    DisposeGuard& operator=(const DisposeGuard&) = delete;

    // Any thread.
    void incr();
    void decr();
    // Once, at exit: waits up to 10000 ms for the count to reach 0, logging
    // what it waits for and, on time-out, what is left; then returns.
    void wait();

private:
    AtomicCounter m_count;
    AtomicBoolean m_waiting;
    Semaphore m_semaphore;
};

extern DisposeGuard disposeGuard;

}  // namespace gc
}  // namespace z2iveroded
