// The host checker's period between two cycles.
#include "apps/darudazudadu/hostcheckerclient.h"

#include <gtest/gtest.h>

#include <cstdint>

using namespace z2iveroded;

namespace {

TEST(HostCheckPeriod, IsTheGatewaysSecondsInMillisecondsWithoutOverflow)
{
    // Zero seconds must still give 1000 ms, like one second. 536870912 is 2^29, so multiplying it
    // by 1000 in 32 bits would wrap to exactly 0.
    const struct {
        unsigned int seconds;
        std::uint64_t ms;
    } cases[] = {
        {0, 1000}, {1, 1000}, {30, 30000}, {536870912, 536870912000ULL}, {4294967295U, 4294967295000ULL},
    };
    for (const auto& c : cases) {
        // The streamed seconds name the failing row, since the loop goes on after a mismatch.
        EXPECT_EQ(c.ms, DarudaZudaduHostchecker::periodMs(c.seconds)) << c.seconds;
    }
}

}  // namespace
