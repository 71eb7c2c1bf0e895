// Condition: a condition variable usable with any IMutex, also with one that
// has no POSIX mutex behind it (NoMutex, CriticalSection). The caller holds
// its lock exactly once; the wait releases it while it blocks and holds it
// again when it returns. Wake-ups may be spurious: callers test their own
// state again after each wait.
#pragma once

#include "libs/base/imutex.h"

#include <sys/time.h>
#include <time.h>

namespace z2iveroded {

class ConditionPrivateData;

class Condition {
public:
    Condition();
    ~Condition();
    Condition(const Condition&) = delete;
    Condition& operator=(const Condition&) = delete;

    // Blocks until a signal() or broadcast() (or a spurious wake-up).
    void wait(IMutex& lock);
    // The same with a time-out in milliseconds on the wall clock; false only
    // when it expired.
    bool wait(unsigned int ms, IMutex& lock);
    // Wake one waiter, or all; neither needs the caller's lock.
    void signal();
    void broadcast();

    // The absolute wall-clock deadline ms milliseconds after now.
    static timespec deadline(const timeval& now, unsigned int ms);

private:
    ConditionPrivateData* m_data;
};

}  // namespace z2iveroded
