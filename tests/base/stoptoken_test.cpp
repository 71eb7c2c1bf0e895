#include "libs/base/stoptoken.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace z2iveroded {
namespace {

// Far beyond any wait below: only a hang reaches it.
const std::uint64_t hangLimitMs = 30000;

TEST(StopTokenTest, ATokenSeesOnlyTheStopOfItsOwnSource)
{
    StopSource first;
    const StopToken before = first.token();
    EXPECT_FALSE(before.stopped());
    first.stop();
    first.stop();
    EXPECT_TRUE(before.stopped());
    EXPECT_TRUE(first.token().stopped());
    EXPECT_TRUE(first.stopped());

    // The next run's source starts afresh and cannot revive the first.
    StopSource second;
    EXPECT_FALSE(second.token().stopped());
    EXPECT_TRUE(before.stopped());
    EXPECT_FALSE(StopToken().stopped());
}

TEST(StopTokenTest, WaitForEndsAtTheStopOrAfterItsTime)
{
    StopSource source;
    const StopToken token = source.token();
    EXPECT_FALSE(token.waitFor(1));
    EXPECT_FALSE(StopToken().waitFor(0));

    std::promise<void> waiting;
    auto waited = std::async(std::launch::async, [&] {
        waiting.set_value();
        return token.waitFor(hangLimitMs);
    });
    waiting.get_future().wait();
    source.stop();
    ASSERT_EQ(waited.wait_for(std::chrono::milliseconds(hangLimitMs)), std::future_status::ready);
    EXPECT_TRUE(waited.get());
    EXPECT_TRUE(token.waitFor(hangLimitMs));
}

TEST(StopTokenTest, ACallbackIsCalledOnceAtTheStopAndNotOnceDeregistered)
{
    StopSource source;
    int kept = 0;
    int dropped = 0;
    StopCallback keptCallback(source.token(), [&] { ++kept; });
    { StopCallback droppedCallback(source.token(), [&] { ++dropped; }); }
    EXPECT_EQ(kept, 0);
    source.stop();
    source.stop();
    EXPECT_EQ(kept, 1);
    EXPECT_EQ(dropped, 0);

    // Registered after the stop: called at once, by the registering thread.
    int late = 0;
    StopCallback lateCallback(source.token(), [&] { ++late; });
    EXPECT_EQ(late, 1);
}

TEST(StopTokenTest, DeregisteringWaitsForACallRunningOnTheStoppingThread)
{
    for (int round = 0; round < 50; ++round) {
        StopSource source;
        std::atomic<bool> inCall{false};
        std::atomic<bool> finished{false};
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        auto callback = std::make_unique<StopCallback>(source.token(), [&] {
            inCall = true;
            released.wait_for(std::chrono::milliseconds(hangLimitMs));
            finished = true;
        });
        std::thread stopper([&] { source.stop(); });
        while (!inCall) {
            std::this_thread::yield();
        }
        std::thread releaser([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            release.set_value();
        });
        callback.reset();
        // The call had returned before the callback object went.
        EXPECT_TRUE(finished);
        stopper.join();
        releaser.join();
    }
}

TEST(StopTokenTest, ACallbackMayDeregisterOthersWhileTheStopRuns)
{
    StopSource source;
    int called = 0;
    std::unique_ptr<StopCallback> pending;
    auto ran = std::make_unique<StopCallback>(source.token(), [&] { ++called; });
    // Drops one callback that has run and one still waiting for its call:
    // neither may wait on the stop that is calling it.
    StopCallback dropper(source.token(), [&] {
        ran.reset();
        pending.reset();
    });
    pending = std::make_unique<StopCallback>(source.token(), [&] { called += 100; });
    source.stop();
    EXPECT_EQ(called, 1);
}

}  // namespace
}  // namespace z2iveroded
