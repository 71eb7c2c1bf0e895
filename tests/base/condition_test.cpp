/*
 * Exercises timed waits on a condition with a Mutex, a CriticalSection and nomutex: the deadline
 * arithmetic, timeouts, wake-ups and a wait interrupted by a signal. Waiters run on threads of
 * their own and announce their progress through atomics; plain result variables are read only
 * after the join, which makes their values visible.
 */
#include "libs/base/condition.h"
#include "libs/base/criticalsection.h"
#include "libs/base/mutex.h"
#include "libs/base/synchronize.h"

#include "tests/support/lockprobe.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace z2iveroded {
namespace {

using Clock = std::chrono::steady_clock;

// Whole milliseconds, rounded down, on a clock that changes to the system time do not move. Lower
// bounds in the tests sit 10 ms under the nominal wait.
long msSince(Clock::time_point start)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

using z2test::freeForOthers;

TEST(ConditionTest, DeadlineCarriesMicrosecondsIntoSeconds)
{
    struct Case {
        long sec;
        long usec;
        unsigned int ms;
        long expectedSec;
        long expectedNsec;
    };
    // First case: 999500 + 1000 microseconds are 1000500, so one second carries over and 500
    // microseconds remain, 500000 ns. A tv_nsec of a full second or more would be invalid.
    const Case cases[] = {
        {100, 999500, 1, 101, 500000},
        {100, 0, 1500, 101, 500000000},
        {100, 250, 0, 100, 250000},
        {100, 999999, 999, 101, 998999000},
    };
    for (const Case& c : cases) {
        timeval now{c.sec, c.usec};
        timespec when = Condition::deadline(now, c.ms);
        EXPECT_EQ(c.expectedSec, when.tv_sec) << c.usec << "+" << c.ms;
        EXPECT_EQ(c.expectedNsec, when.tv_nsec) << c.usec << "+" << c.ms;
    }
}

TEST(ConditionTest, UnsignalledTimedWaitTimesOutWithAnyLock)
{
    Condition condition;
    Mutex mutex;
    CriticalSection section;
    {
        TSynchronize<IMutex> guard(mutex);
        EXPECT_FALSE(condition.wait(0, mutex));
        EXPECT_FALSE(condition.wait(20, mutex));
    }
    {
        TSynchronize<IMutex> guard(section);
        EXPECT_FALSE(condition.wait(0, section));
    }
    EXPECT_FALSE(condition.wait(0, nomutex));
    Clock::time_point start = Clock::now();
    EXPECT_FALSE(condition.wait(100, nomutex));
    EXPECT_GE(msSince(start), 90);
}

// The waiter's lock is free while it waits and its own again afterwards.
template <class Lock>
void wakesAWaiterHoldingIts(bool broadcast)
{
    // The waiter sets waiting while it holds the lock, and the main thread takes that lock before
    // it signals. It can get it only once the waiter has released it inside the wait, so the
    // wake-up cannot be lost.
    Condition condition;
    Lock lock;
    bool woken = false;
    std::atomic<bool> waiting{false};
    std::atomic<bool> heldAfterWait{false};
    std::thread waiter([&] {
        TSynchronize<IMutex> guard(lock);
        waiting = true;
        bool result = true;
        // A wait may return without a signal, so the flag decides, read and written under the
        // lock. A false result ends the loop after a timeout instead of waiting again.
        while (!woken && result) {
            result = condition.wait(10000, lock);
        }
        EXPECT_TRUE(result);
        // Must run before the guard goes out of scope, as it asks whether the wait took the lock
        // back.
        heldAfterWait = !freeForOthers(lock);
    });
    while (!waiting) {
        std::this_thread::yield();
    }
    {
        TSynchronize<IMutex> guard(lock);  // free: the waiter released it
        woken = true;
        if (broadcast) {
            condition.broadcast();
        } else {
            condition.signal();
        }
    }
    waiter.join();
    EXPECT_TRUE(heldAfterWait);
}

TEST(ConditionTest, SignalAndBroadcastWakeWaitersOnEveryLockKind)
{
    wakesAWaiterHoldingIts<Mutex>(true);
    wakesAWaiterHoldingIts<Mutex>(false);
    wakesAWaiterHoldingIts<CriticalSection>(true);
    wakesAWaiterHoldingIts<CriticalSection>(false);
}

// Nothing keeps a wake-up for a nomutex waiter that is not yet inside its
// wait, so the test signals until the waiter reports that it returned: a
// wait that returns true well before its 10 s were woken.
TEST(ConditionTest, NoMutexWaiterIsWokenByALaterSignal)
{
    Condition condition;
    std::atomic<bool> returned{false};
    bool result = false;
    std::thread waiter([&] {
        result = condition.wait(10000, nomutex);
        returned = true;
    });
    Clock::time_point start = Clock::now();
    while (!returned) {
        condition.broadcast();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    waiter.join();
    EXPECT_TRUE(result);
    EXPECT_LT(msSince(start), 9000);
}

// A handler that does nothing still interrupts a blocking call, whereas an ignored signal would
// not, and the default action of SIGUSR1 would end the process.
void ignoreSignal(int) {}

TEST(ConditionTest, InterruptedTimedWaitKeepsItsDeadline)
{
    struct sigaction action = {};
    struct sigaction previous = {};
    action.sa_handler = ignoreSignal;
    // Installed before the waiter starts and restored only after it is joined, so that the signal
    // always meets this handler.
    sigaction(SIGUSR1, &action, &previous);
    Condition condition;
    std::atomic<bool> started{false};
    long elapsed = 0;
    bool result = true;
    std::thread waiter([&] {
        started = true;
        Clock::time_point start = Clock::now();
        result = condition.wait(400, nomutex);
        elapsed = msSince(start);
    });
    while (!started) {
        std::this_thread::yield();
    }
    // Gives the waiter time to enter its wait. The signal then arrives about 300 ms before the
    // deadline, and a wait that gave up on it would end near 100 ms, far below the 390 required.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    pthread_kill(waiter.native_handle(), SIGUSR1);
    waiter.join();
    sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_FALSE(result);
    EXPECT_GE(elapsed, 390);
}

}  // namespace
}  // namespace z2iveroded
