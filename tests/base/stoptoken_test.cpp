#include "libs/base/stoptoken.h"

#include "libs/base/sanitizers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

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

// The deregistrations that began to wait for their call running on another
// thread, seen through the state's seam while the object lives.
class AwaitedCalls {
public:
    AwaitedCalls()
    {
        ms_current = this;
        detail::stopCallbackAwaitsCall = &AwaitedCalls::awaits;
    }
    ~AwaitedCalls()
    {
        detail::stopCallbackAwaitsCall = nullptr;
        ms_current = nullptr;
    }
    AwaitedCalls(const AwaitedCalls&) = delete;
    AwaitedCalls& operator=(const AwaitedCalls&) = delete;

    // Blocks until a deregistration waits or giveUp() (at most the hang
    // limit); true when one waits.
    bool waitForOne()
    {
        std::unique_lock<std::mutex> guard(m_lock);
        m_changed.wait_for(guard, std::chrono::milliseconds(hangLimitMs), [this] { return m_count > 0 || m_gaveUp; });
        return m_count > 0;
    }
    void giveUp()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_gaveUp = true;
        m_changed.notify_all();
    }
    int count()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_count;
    }

private:
    static void awaits()
    {
        std::lock_guard<std::mutex> guard(ms_current->m_lock);
        ++ms_current->m_count;
        ms_current->m_changed.notify_all();
    }

    static AwaitedCalls* ms_current;
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_count = 0;
    bool m_gaveUp = false;
};

AwaitedCalls* AwaitedCalls::ms_current = nullptr;

// The callback is destroyed while its call runs on the stopping thread; the
// call goes on only once the destructor waits for it, so a destructor that
// did not wait would return before the call had.
TEST(StopTokenTest, DeregisteringWaitsForACallRunningOnTheStoppingThread)
{
    AwaitedCalls awaited;
    StopSource source;
    std::promise<void> called;
    std::atomic<bool> finished{false};
    auto callback = std::make_unique<StopCallback>(source.token(), [&] {
        called.set_value();
        awaited.waitForOne();
        finished = true;
    });
    std::thread stopper([&] { source.stop(); });
    called.get_future().wait();
    callback.reset();
    EXPECT_TRUE(finished) << "the call had returned before the callback object went";
    EXPECT_EQ(1, awaited.count());
    awaited.giveUp();
    stopper.join();
}

// Default tokens all share one state that never stops: making them
// allocates nothing.
TEST(StopTokenTest, DefaultTokensAllocateNothing)
{
#if !Z2_SANITIZER_ALLOCATOR
    GTEST_SKIP() << "the allocator's count comes from a sanitizer";
#else
    const StopToken first;  // the shared state, made on first use
    constexpr std::size_t count = 10000;
    std::vector<StopToken> tokens;
    tokens.reserve(count);
    const std::size_t before = __sanitizer_get_current_allocated_bytes();
    for (std::size_t i = 0; i < count; ++i) {
        tokens.emplace_back();
    }
    const std::size_t after = __sanitizer_get_current_allocated_bytes();
    // A state of their own would take far more than 16 bytes a token; the
    // margin is for what other threads allocate meanwhile.
    EXPECT_LT(after, before + count * 16);
    EXPECT_FALSE(tokens.back().stopped());
#endif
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
