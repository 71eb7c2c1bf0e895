/*
 * Checks the counting semaphore, both its units and its handling of the lock a caller passes to
 * wait(). A wait given a lock frees it while blocked and holds it again on return; nomutex stands
 * for a caller with no lock. The threaded cases let a waiter and a releaser meet on one such lock.
 */
#include "libs/base/mutex.h"
#include "libs/base/semaphore.h"
#include "libs/base/synchronize.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace z2iveroded {
namespace {

TEST(SemaphoreTest, CountsUnitsAndTimesOutWithoutTakingOne)
{
    Semaphore semaphore(2);
    semaphore.wait(nomutex);
    EXPECT_TRUE(semaphore.wait(0, nomutex));
    // Both starting units are gone, so these waits fail. Were a failed wait to take a unit, the
    // two releases below would not allow two successes.
    EXPECT_FALSE(semaphore.wait(50, nomutex));
    EXPECT_FALSE(semaphore.wait(0, nomutex));
    semaphore.release();
    semaphore.release();
    EXPECT_TRUE(semaphore.wait(0, nomutex));
    EXPECT_TRUE(semaphore.wait(0, nomutex));
    EXPECT_FALSE(semaphore.wait(0, nomutex));
}

TEST(SemaphoreTest, BlockedWaitFreesTheCallersLockUntilARelease)
{
    Semaphore semaphore;
    Mutex lock;
    std::atomic<bool> done{false};
    std::atomic<bool> entering{false};
    std::thread waiter([&] {
        TSynchronize<IMutex> guard(lock);
        entering = true;
        semaphore.wait(lock);
        done = true;
        EXPECT_TRUE(lock.tryLock());  // held again (recursively)
        lock.unlock();
    });
    for (int i = 0; i < 1000 && !done; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // entering is set with the lock held, so once it is seen, tryLock() can succeed here after
        // wait() has let the lock go.
        if (entering && lock.tryLock()) {  // the waiter blocks with the lock released
            semaphore.release();
            lock.unlock();
            break;
        }
    }
    waiter.join();
    EXPECT_TRUE(done);
}

// The exit-time wait's pattern: the waiter passes the lock under which the
// other side calls release(). Timed waits expiring while release() runs
// must never deadlock.
TEST(SemaphoreTest, TimedWaitRacingAReleaseUnderTheCallersLockNeverDeadlocks)
{
    Semaphore semaphore;
    Mutex lock;
    std::atomic<bool> stop{false};
    auto work = std::async(std::launch::async, [&] {
        std::thread releaser([&] {
            while (!stop) {
                TSynchronize<IMutex> guard(lock);
                semaphore.release();
            }
        });
        for (int i = 0; i < 2000; ++i) {
            TSynchronize<IMutex> guard(lock);
            // A zero time-out makes expiry and release() meet as often as possible; the result
            // does not matter here.
            semaphore.wait(0, lock);
        }
        stop = true;
        releaser.join();
    });
    ASSERT_EQ(std::future_status::ready, work.wait_for(std::chrono::seconds(60)))
        << "semaphore deadlocked";
}

}  // namespace
}  // namespace z2iveroded
