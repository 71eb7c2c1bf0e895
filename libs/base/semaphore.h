// Semaphore: a counting semaphore on its own InternalMutex and a Condition.
// A wait that blocks releases the caller's lock for as long as it blocks and
// lets go of the semaphore's own lock before it takes the caller's again, so
// a release() made under the caller's lock never deadlocks with it.
#pragma once

#include "libs/base/condition.h"
#include "libs/base/internalmutex.h"

namespace z2iveroded {

class Semaphore {
public:
    explicit Semaphore(unsigned int count = 0);
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    // Takes one unit, blocking while none is available.
    void wait(IMutex& lock);
    // The same, giving up after ms without a unit (each wake-up that finds
    // none starts a new pass of ms); false when it gave up.
    bool wait(unsigned int ms, IMutex& lock);
    // Adds one unit and wakes one waiter.
    void release();

private:
    bool take(const unsigned int* ms, IMutex& lock);

    unsigned int m_count;
    unsigned int m_waiters;
    InternalMutex m_mutex;
    Condition m_condition;
};

}  // namespace z2iveroded
