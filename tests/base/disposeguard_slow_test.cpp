/*
 * Ends a child process while the global guard still counts one reference, and checks the two lines
 * logged at exit and that the exit code stays 0 after the wait.
 */
#include "libs/base/disposeguard.h"

#include "tests/support/stderrsink.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace z2iveroded {
namespace {

TEST(DisposeGuardAtExit, WaitsTenSecondsForAnObjectNeverReleasedThenGoesOn)
{
    EXPECT_EXIT(
        {
            z2test::logToStderr();
            gc::disposeGuard.incr();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0),
        "^TRACE DisposeGuard.~DisposeGuard wait for1 refs for 10 seconds\n"
        "ERROR DisposeGuard.~DisposeGuard 1 refs still active, continuing anyway\n$");
}

}  // namespace
}  // namespace z2iveroded
