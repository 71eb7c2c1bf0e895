/*
 * Exercises a process-wide clock object that keeps a stored time in milliseconds: who gets the
 * instance, when its time moves, and what happens to it at exit. Scenarios run in a child process
 * through EXPECT_EXIT, where a nonzero exit code names the check that failed and the pattern is
 * matched against the child's error output.
 */
#include "libs/base/cosmictick.h"

#include "libs/base/datetime.h"

#include <gtest/gtest.h>

#include <sys/time.h>

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace z2iveroded {
namespace {

// A holder that outlives the exit-time stop; reachable, so not a leak.
gc::Pointer<CosmicTick>* g_lateHolder = nullptr;

// Wall-clock milliseconds since the epoch, the unit in which the stored time is compared.
unsigned long systemMilli()
{
    timeval now;
    gettimeofday(&now, nullptr);
    return static_cast<unsigned long>(now.tv_sec) * 1000 + static_cast<unsigned long>(now.tv_usec) / 1000;
}

// Each scenario in a child process: the clock is process-wide and stopping
// it is final.
TEST(CosmicTick, ConcurrentFirstCallsShareOneRunningClockThatNeverReadsZero)
{
    EXPECT_EXIT(
        {
            std::vector<CosmicTick*> seen(8);
            std::vector<std::thread> threads;
            for (size_t i = 0; i < seen.size(); ++i) {
                // Each thread writes its own element and the vector never grows, so no lock is
                // needed. Only the raw pointer is kept; the temporary holder ends with the
                // statement and does not disturb the later count of 2.
                threads.emplace_back([&seen, i] { seen[i] = CosmicTick::getInstance().uget(); });
            }
            for (auto& t : threads) {
                t.join();
            }
            for (CosmicTick* tick : seen) {
                if (tick != seen[0]) {
                    std::exit(2);
                }
            }
            gc::Pointer<CosmicTick> tick = CosmicTick::getInstance();
            unsigned long before = systemMilli();
            unsigned long value = tick->getTimeMilli();
            if (value == 0 || !tick->isRunning() || value + 1000 < before) {
                // The stored time may lag the system by up to a second: with before at 5000, a
                // value of 4000 passes and 3999 fails.
                std::exit(3);
            }
            // 2 holders: the initializer and this Pointer.
            std::exit(tick->gcRef() == 2 ? 0 : 4);
        },
        ::testing::ExitedWithCode(0), "");
}

// std::exit runs no destructors of locals, so the scenario clears its own holder before the final
// exit.
TEST(CosmicTick, AdvancesWhileRunningAndFreezesOnceKilled)
{
    EXPECT_EXIT(
        {
            gc::Pointer<CosmicTick> tick = CosmicTick::getInstance();
            unsigned long first = tick->getTimeMilli();
            // Bounded wait for the stored time to move on.
            for (int i = 0; i < 100 && tick->getTimeMilli() == first; ++i) {
                // At most 100 waits of 20 ms, about two seconds.
                Thread::wait(20, nomutex);
            }
            if (tick->getTimeMilli() == first) {
                std::exit(2);
            }
            cosmicTickInitializer.killInstance();
            if (tick->isRunning()) {
                std::exit(3);
            }
            unsigned long frozen = tick->getTimeMilli();
            Thread::wait(250, nomutex);
            if (tick->getTimeMilli() != frozen || CosmicTick::getInstance().uget() != tick.uget()) {
                // After the kill, getInstance must still hand out the same stopped object and not
                // start a second clock.
                std::exit(4);
            }
            tick.clear();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(CosmicTick, AtExitReportsHoldersStopsTheThreadAndLeavesTheObjectToThem)
{
    // The one reported reference is g_lateHolder, which is allocated with new and never deleted,
    // so no destructor drops it before the exit-time stop.
    EXPECT_EXIT(
        {
            g_lateHolder = new gc::Pointer<CosmicTick>(CosmicTick::getInstance());
            std::exit(0);
        },
        ::testing::ExitedWithCode(0),
        "^bug the CosmicTick is still alive, with 1 refs, killing at least the thread\n$");
}

TEST(CosmicTick, AtExitWithoutOtherHoldersSaysNothing)
{
    // The unnamed Pointer from getInstance ends with its statement, so no outside holder is left
    // at exit and the error output must be empty.
    EXPECT_EXIT(
        {
            CosmicTick::getInstance();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "^$");
}

}  // namespace
}  // namespace z2iveroded
