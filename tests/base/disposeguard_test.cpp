/*
 * Checks a reference counter whose wait lasts while references are outstanding, on local guards
 * inside the test process and on the global one in a child process that exits.
 */
#include "libs/base/disposeguard.h"

#include "libs/base/thread.h"

#include "tests/support/logcapture.h"
#include "tests/support/stderrsink.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace z2iveroded {
namespace {

TEST(DisposeGuard, WithNothingOutstandingWaitReturnsAtOnceWithoutALine)
{
    z2test::LogCapture capture;
    gc::DisposeGuard guard;
    guard.incr();
    guard.decr();
    guard.wait();
    EXPECT_TRUE(capture.lines().empty());
}

TEST(DisposeGuard, WaitEndsWhenTheLastObjectIsReleasedElsewhere)
{
    z2test::LogCapture capture;
    gc::DisposeGuard guard;
    guard.incr();
    guard.incr();
    // Two taken and one given back leave 1, the number in the expected line; the releaser's 200 ms
    // delay lets wait() find that one still held.
    guard.decr();
    std::thread releaser([&guard] {
        Thread::wait(200, nomutex);
        guard.decr();
    });
    guard.wait();
    releaser.join();
    EXPECT_EQ(std::vector<std::string>{"wait for1 refs for 10 seconds"},
              capture.texts("DisposeGuard", "~DisposeGuard"));
}

TEST(DisposeGuard, AtExitWithNothingOutstandingTheProcessEndsSilently)
{
    EXPECT_EXIT(
        {
            z2test::logToStderr();
            gc::disposeGuard.incr();
            gc::disposeGuard.decr();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "^$");
}

}  // namespace
}  // namespace z2iveroded
