#include "libs/base/check.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

namespace z2iveroded {
namespace {

const int checkLine = __LINE__ + 3;
void requirePositive(int n)
{
    stopUnless(n > 0, "n > 0");
}

TEST(CheckDeathTest, FailedCheckAbortsWithALineNamingIt)
{
    requirePositive(1);
    const std::string line =
        "^Assertion failed: n > 0 \\(requirePositive, check_test.cpp:" + std::to_string(checkLine) + "\\)\n$";
    EXPECT_EXIT(requirePositive(0), ::testing::KilledBySignal(SIGABRT), line);
}

// The line has a fixed buffer: a text longer than it is cut, and the line
// still ends where it should.
TEST(CheckDeathTest, OverlongTextIsCutAndTheLineStillEnds)
{
    const std::string text(2000, 'x');
    EXPECT_EXIT(stopUnless(false, text.c_str()), ::testing::KilledBySignal(SIGABRT),
                "^Assertion failed: x{400,}\n$");
}

}  // namespace
}  // namespace z2iveroded
