/*
 * Checks that std::exit(0) ends with code 0 and an empty stderr.
 */
#include <gtest/gtest.h>

#include <cstdlib>

namespace z2iveroded {
namespace {

TEST(StartUp, AProcessThatDoesNothingEndsWithoutAWord)
{
    EXPECT_EXIT(std::exit(0), ::testing::ExitedWithCode(0), "^$");
}

}  // namespace
}  // namespace z2iveroded
