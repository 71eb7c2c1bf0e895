#include "apps/darudazudadu/gui/quitclock.h"

#include "tests/support/eventually.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

// A run that counts its stops.
struct CountedRun {
    QuitClock::Run run()
    {
        return {[this] { ++stops; }, [this] { return ended.load(); }};
    }

    std::atomic<int> stops{0};
    std::atomic<bool> ended{false};
};

// The quit begun on another thread (a signal's) is the one the main
// thread's start finds: the run stopped once, the bound not begun again.
TEST(QuitClock, StartedOnAnotherThreadIsTheOneBoundOfTheQuit)
{
    QuitClock clock(100ms, nullptr);
    CountedRun run;
    const QuitClock::Attached attached(clock, run.run());
    EXPECT_FALSE(clock.started());
    EXPECT_EQ(clock.remaining(), 100ms);
    EXPECT_EQ(run.stops, 0);

    std::thread([&clock] { clock.start(); }).join();
    EXPECT_TRUE(clock.started());
    EXPECT_EQ(run.stops, 1);
    ASSERT_TRUE(z2test::eventually([&] { return clock.passed(); }));
    clock.start();
    EXPECT_TRUE(clock.passed()) << "a later start began the bound again";
    EXPECT_EQ(clock.remaining(), 0ms);
    EXPECT_EQ(run.stops, 1);
}

// A run given to a clock that has started already (the quit came before the
// run was there) is stopped at once.
TEST(QuitClock, StopsARunGivenOnceTheQuitHasBegun)
{
    QuitClock clock(30s, nullptr);
    clock.start();
    CountedRun run;
    const QuitClock::Attached attached(clock, run.run());
    EXPECT_EQ(run.stops, 1);
}

struct LastLook {
    const char* name;
    // The run the clock has when its bound's last resort acts; none at all.
    std::optional<bool> runEnded;
    // The run is let go before the last resort acts.
    bool runGone;
    bool clientThreadHeld;
};

void PrintTo(const LastLook& c, std::ostream* out)
{
    *out << c.name;
}

class QuitClockLastResort : public ::testing::TestWithParam<LastLook> {};

// In a child process whose main thread never comes back: the last resort
// learns, the moment it acts, whether the run's thread has ended.
TEST_P(QuitClockLastResort, LearnsWhetherTheRunsThreadHolds)
{
    const LastLook c = GetParam();
    EXPECT_EXIT(
        {
            static QuitClock clock(100ms, [](bool clientThreadHeld) { ::_exit(clientThreadHeld ? 7 : 8); });
            static CountedRun run;
            std::optional<QuitClock::Attached> attached;
            if (c.runEnded) {
                attached.emplace(clock, run.run());
            }
            clock.start();
            if (c.runEnded) {
                run.ended = *c.runEnded;
            }
            if (c.runGone) {
                attached.reset();
            }
            for (;;) {
                ::pause();
            }
        },
        ::testing::ExitedWithCode(c.clientThreadHeld ? 7 : 8), "");
}

INSTANTIATE_TEST_SUITE_P(Runs, QuitClockLastResort,
                         ::testing::Values(LastLook{"RunHeld", false, false, true},
                                           LastLook{"RunEnded", true, false, false},
                                           LastLook{"NoRun", std::nullopt, false, false},
                                           LastLook{"RunGone", false, true, false}),
                         [](const ::testing::TestParamInfo<LastLook>& info) { return std::string(info.param.name); });

}  // namespace
