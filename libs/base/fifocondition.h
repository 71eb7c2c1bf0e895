// FifoCondition: the condition a queue's waiters block on, with a count of
// its waiters so that a push or pop that nobody waits for skips the system
// call. The count changes only under the owning queue's own lock, which the
// caller holds on every call; a signal is therefore never lost between a
// queue's test and its wait.
//
// The waits that take the caller's lock release it for the whole wait and
// take it back before they return, with the queue's lock released first, so
// that the order stays "caller's lock, then the queue's lock" on every path.
#pragma once

#include "libs/base/condition.h"
#include "libs/base/imutex.h"

namespace z2iveroded {

class FifoCondition {
public:
    FifoCondition() : m_waiters(0) {}
    FifoCondition(const FifoCondition&) = delete;
    FifoCondition& operator=(const FifoCondition&) = delete;

    // Wake one or all waiters; nothing when nobody waits.
    void signal()
    {
        if (m_waiters != 0) {
            m_condition.signal();
        }
    }
    void broadcast()
    {
        if (m_waiters != 0) {
            m_condition.broadcast();
        }
    }

    // The caller holds own once and the caller's lock once; both are held
    // again on return. The timed forms are false only on time-out.
    void wait(IMutex& own, IMutex& caller);
    bool wait(unsigned int timeout, IMutex& own, IMutex& caller);
    void wait(IMutex& own);
    bool wait(unsigned int timeout, IMutex& own);

    // The wait loops of the queues: wait until ready() holds, calling
    // beforeWait() before each wait. The untimed form returns true when
    // ready, false when stopped() holds after a wake-up; the timed form
    // also returns false when the time-out has elapsed in all.
    template <class Ready, class Stopped, class BeforeWait>
    bool waitFor(IMutex& own, IMutex& caller, Ready ready, Stopped stopped, BeforeWait beforeWait);
    template <class Ready, class Stopped, class BeforeWait>
    bool waitFor(unsigned int timeout, IMutex& own, IMutex& caller, Ready ready, Stopped stopped,
                 BeforeWait beforeWait);

private:
    Condition m_condition;
    int m_waiters;
};

namespace detail {

// For waitFor: no stop condition, nothing to do before a wait.
inline bool neverStopped()
{
    return false;
}
inline void nothingBeforeWait() {}

}  // namespace detail

// The time-out bookkeeping shared by every timed queue operation: the time
// left shrinks by what each wait used, on the wall clock.
class FifoTimeout {
public:
    explicit FifoTimeout(unsigned int timeout) : m_left(timeout), m_mark(0) {}

    // The time to wait now, or 0 when the time is up (the caller then fails
    // without waiting).
    unsigned int next();

private:
    unsigned int m_left;
    unsigned long m_mark;
};

template <class Ready, class Stopped, class BeforeWait>
bool FifoCondition::waitFor(IMutex& own, IMutex& caller, Ready ready, Stopped stopped,
                            BeforeWait beforeWait)
{
    while (!ready()) {
        beforeWait();
        wait(own, caller);
        if (stopped()) {
            return false;
        }
    }
    return true;
}

template <class Ready, class Stopped, class BeforeWait>
bool FifoCondition::waitFor(unsigned int timeout, IMutex& own, IMutex& caller, Ready ready,
                            Stopped stopped, BeforeWait beforeWait)
{
    FifoTimeout time(timeout);
    while (!ready()) {
        unsigned int left = time.next();
        if (left == 0) {
            return false;
        }
        beforeWait();
        if (!wait(left, own, caller) || stopped()) {
            return false;
        }
    }
    return true;
}

}  // namespace z2iveroded
