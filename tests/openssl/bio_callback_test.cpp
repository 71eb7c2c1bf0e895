/*
 * Tests the bridge that turns calls on an OpenSSL BIO into calls on a C++ target object. The
 * fixture joins one bridge to a target whose answer the test sets, calls OpenSSL's BIO functions,
 * and compares the result, the BIO's retry flags and the captured log lines. Other tests call the
 * bridge with null or missing parts, stop a thread while it waits inside the target, and try the
 * separate BIO wrapper on a memory BIO. The tests free each bridge's BIO themselves.
 */
#include "libs/base/condition.h"
#include "libs/base/mutex.h"
#include "libs/base/net/errors.h"
#include "libs/base/synchronize.h"
#include "libs/base/thread.h"
#include "libs/openssl/bio_s_callback.h"
#include "libs/openssl/bio_s_callback_wrapper.h"
#include "tests/support/callthread.h"
#include "tests/support/logcapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace z2iveroded {
namespace tls {
namespace {

using z2test::LogCapture;
using Lines = std::vector<std::string>;

// A target whose next answer is chosen by the test.
class ScriptedTarget : public SCallback::Notify {
public:
    // Runs last in send, recv and close, so one function decides, by its value or by throwing, how
    // each of them ends.
    std::function<int()> answer = [] { return 0; };
    std::string written;
    int reads = 0;
    int closes = 0;

    int send(const char* data, int n) override
    {
        // Recorded before the answer runs, so an answer may use the size of written. The text
        // grows over calls, which makes that size a running total.
        written.append(data, static_cast<size_t>(n));
        return answer();
    }
    int recv(char*, int) override
    {
        ++reads;
        return answer();
    }
    void close() override
    {
        // Counted before the answer, so a close that throws is counted too.
        ++closes;
        answer();
    }
};

// One bridge BIO routed to a scripted target; the BIO is freed at the end.
class BridgeTest : public ::testing::Test {
protected:
    BridgeTest() { m_bridge.setNotify(m_target); }
    // This body runs before the members are destroyed, so bridge and target still exist while the
    // BIO is freed.
    ~BridgeTest() override { BIO_free(m_bridge.handle()); }

    BIO* bio() { return m_bridge.handle(); }

    SCallback m_bridge;
    ScriptedTarget m_target;
};

// One row: the target's answer, the result the BIO call must give, whether the retry flags must be
// set, and whether the bridge must log the exception as uncaught.
struct Answer {
    const char* what;
    std::function<int()> answer;
    int result;
    bool retry;
    bool uncaught;
};

// What the target does, and what the bridge makes of it.
std::vector<Answer> answers()
{
    // Only the would-block exception asks for a retry. A disconnection gives the same -1 without
    // the flag and without an "uncaught" line; an exception from outside the toolkit gives -1 and
    // that line.
    return {
        {"bytes", [] { return 5; }, 5, false, false},
        {"would block", [] () -> int { throw ESocketWouldBlock("ESocketWouldBlock", __FILE__, __LINE__); }, -1, true, false},
        {"another socket error", [] () -> int { throw ESocketDisconnection("ESocketDisconnection", __FILE__, __LINE__); }, -1, false, false},
        {"a non-toolkit exception", [] () -> int { throw std::runtime_error("foreign"); }, -1, false, true},
    };
}

TEST_F(BridgeTest, ReadsMapExceptionsToRetryFlagsAndResults)
{
    std::vector<Answer> cases = answers();
    // Only reads have this case: the end of the stream gives 0, which tells it from the -1 of an
    // error.
    cases.push_back({"end of stream", [] () -> int { throw ESocketNullByteRecv("ESocketNullByteRecv", __FILE__, __LINE__); }, 0, false, false});
    for (const Answer& c : cases) {
        LogCapture capture;
        m_target.answer = c.answer;
        char buffer[8];
        // recv leaves the buffer alone, so only the count is checked: the target's 5 must come
        // back as 5.
        EXPECT_EQ(c.result, BIO_read(bio(), buffer, sizeof buffer)) << c.what;
        EXPECT_EQ(c.retry, BIO_should_retry(bio()) != 0) << c.what;
        // BIO_should_retry tells that a retry makes sense, BIO_should_read which direction the BIO
        // waits for. Both must follow the exception.
        EXPECT_EQ(c.retry, BIO_should_read(bio()) != 0) << c.what;
        EXPECT_EQ(c.uncaught ? Lines{"uncaught exception"} : Lines{}, capture.texts("BIO_CALLBACK", "call_read"))
            << c.what;
    }
}

TEST_F(BridgeTest, WritesMapExceptionsToRetryFlagsAndResults)
{
    for (const Answer& c : answers()) {
        LogCapture capture;
        m_target.answer = c.answer;
        EXPECT_EQ(c.result, BIO_write(bio(), "hello", 5)) << c.what;
        EXPECT_EQ(c.retry, BIO_should_retry(bio()) != 0) << c.what;
        EXPECT_EQ(c.retry, BIO_should_write(bio()) != 0) << c.what;
        EXPECT_EQ(c.uncaught ? Lines{"uncaught exception"} : Lines{}, capture.texts("BIO_CALLBACK", "call_write"))
            << c.what;
    }
}

TEST_F(BridgeTest, NullDataAndEmptyTexts)
{
    // Answers like a target that takes everything: 0 while nothing has been written, 5 after
    // "hello".
    m_target.answer = [this] { return static_cast<int>(m_target.written.size()); };
    // The bridge's functions are called directly here, without BIO_write and BIO_read in between,
    // so the null pointer itself reaches them. They must stop there: send would append five bytes
    // from it.
    EXPECT_EQ(0, call_write(bio(), nullptr, 5));
    EXPECT_EQ("", m_target.written);
    EXPECT_EQ(0, m_target.reads);
    EXPECT_EQ(0, call_puts(bio(), ""));
    EXPECT_EQ(0, call_read(bio(), nullptr, 5));
    EXPECT_EQ(0, m_target.reads);
    EXPECT_EQ(5, BIO_puts(bio(), "hello"));
    EXPECT_EQ("hello", m_target.written);
}

TEST_F(BridgeTest, Controls)
{
    LogCapture capture;
    EXPECT_EQ(0, BIO_ctrl_pending(bio()));
    EXPECT_EQ(0, BIO_ctrl_wpending(bio()));
    // Each of the two queries leaves its own line, and both still answer 0.
    EXPECT_EQ((Lines{"implement PENDING or WPENDING", "implement PENDING or WPENDING"}),
              capture.texts("BIO_CALLBACK", "call_ctrl"));
    EXPECT_EQ(1, BIO_flush(bio()));
    EXPECT_EQ(0, BIO_eof(bio()));
    EXPECT_EQ(BIO_NOCLOSE, BIO_get_close(bio()));
    EXPECT_EQ(1, BIO_set_close(bio(), BIO_CLOSE));
    EXPECT_EQ(BIO_CLOSE, BIO_get_close(bio()));

    // A reset reaches the target as one close().
    EXPECT_EQ(1, BIO_reset(bio()));
    EXPECT_EQ(1, m_target.closes);
    // Now close throws. The reset must still give 1 and the call still count, while the exception
    // leaves one trace that begins with its class name, hence position 0.
    m_target.answer = [] () -> int { throw ESocketDisconnection("ESocketDisconnection", __FILE__, __LINE__); };
    EXPECT_EQ(1, BIO_reset(bio())) << "what close throws stays in the bridge";
    EXPECT_EQ(2, m_target.closes);
    const Lines traces = capture.texts("Exception", "catch");
    ASSERT_EQ(1u, traces.size());
    EXPECT_EQ(0u, traces[0].find("ESocketDisconnection:")) << traces[0];
}

// A target that waits on a condition, where a forced stop of its thread
// takes effect, in each of its calls.
class WaitingTarget : public SCallback::Notify {
public:
    // Set in the thread that gets stopped and polled by the test's thread, hence atomic.
    std::atomic<bool> entered{false};

    int send(const char*, int) override { return waitForever(); }
    int recv(char*, int) override { return waitForever(); }
    void close() override { waitForever(); }

private:
    int waitForever()
    {
        TSynchronize<IMutex> guard(m_mutex);
        // Raised before the first wait, so a test that sees it knows the thread is already inside
        // the target.
        entered = true;
        // The number of waits is bounded, so that a thread that is not stopped can still leave the
        // call instead of holding the test.
        for (int i = 0; i < 300; ++i) {
            m_condition.wait(100, m_mutex);
        }
        return 0;
    }

    Mutex m_mutex;
    Condition m_condition;
};

// A thread stopped by force while the bridge waits in its target unwinds
// through the bridge and OpenSSL's frames: the bridge's catch-all must let
// that unwinding go on (the C library stops the process when it is caught
// and not rethrown).
TEST(BridgeStopTest, ForcedStopInsideTheTargetUnwindsThroughTheBridge)
{
    struct Call {
        const char* name;
        void (*call)(BIO*);
    };
    // The three calls lead to send, recv and close of the target. The lambdas capture nothing, so
    // they convert to the plain function pointers of Call.
    const Call calls[] = {
        {"write", [](BIO* bio) { BIO_write(bio, "x", 1); }},
        {"read",
         [](BIO* bio) {
             char byte;
             BIO_read(bio, &byte, 1);
         }},
        {"reset", [](BIO* bio) { BIO_reset(bio); }},
    };
    for (const Call& c : calls) {
        // New for each call: entered must start as false, and the last thread was torn out in the
        // middle of its bridge.
        WaitingTarget target;
        SCallback bridge;
        bridge.setNotify(target);
        z2test::CallThread caller([&] { c.call(bridge.handle()); });
        caller.run(false);
        // Waits up to 3000 times 10 ms, 30 seconds. A stop before the thread has entered the
        // target would not show how the bridge takes the unwinding.
        for (int i = 0; i < 3000 && !target.entered; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(target.entered) << c.name;
        caller.killThread();
        EXPECT_FALSE(caller.isRunning()) << c.name;
        EXPECT_FALSE(caller.returned) << c.name;
        BIO_free(bridge.handle());
    }
}

TEST(BridgeMethodTest, MethodAndUnsetParts)
{
    // Made from the method alone, this BIO has no callback record yet: write, read and flush
    // answer 0.
    BIO* bare = BIO_new(BIO_s_callback());
    ASSERT_NE(nullptr, bare);
    EXPECT_EQ(BIO_TYPE_CALLBACK, BIO_method_type(bare));
    EXPECT_STREQ("callback method", BIO_method_name(bare));
    char buffer[4];
    EXPECT_EQ(0, BIO_write(bare, "x", 1)) << "no record";
    EXPECT_EQ(0, BIO_read(bare, buffer, 4));
    EXPECT_EQ(0, BIO_flush(bare));

    // Now there is a record, but all its functions are null. Write and read change from 0 to -1,
    // while reset gives 1, as there is nothing to close.
    BIO_s_callback_set_data(bare, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(-1, BIO_write(bare, "x", 1)) << "no write function";
    EXPECT_EQ(-1, BIO_read(bare, buffer, 4));
    EXPECT_EQ(1, BIO_reset(bare)) << "no close function";
    BIO_free(bare);
    // Both calls must accept a null BIO.
    BIO_s_callback_set_data(nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(0, call_free(nullptr));

    // This bridge never got a target: data calls give 0, as without a record, and reset still
    // succeeds.
    SCallback withoutTarget;
    EXPECT_EQ(0, BIO_write(withoutTarget.handle(), "x", 1));
    EXPECT_EQ(0, BIO_read(withoutTarget.handle(), buffer, 4));
    EXPECT_EQ(1, BIO_reset(withoutTarget.handle()));
    BIO_free(withoutTarget.handle());
}

// Counts OpenSSL's BIO events.
class EventCounter : public IO::Callback {
public:
    std::vector<int> operations;
    long notify(IO& bio, int oper, const char*, int, long, long ret) override
    {
        EXPECT_FALSE(bio.isNull());
        operations.push_back(oper);
        // OpenSSL takes this value as the result of the operation, so it is passed on unchanged.
        // Before the operation, a value of 0 or less would stop it.
        return ret;
    }
};

TEST(BioWrapperTest, CopiesShareTheBioAndEventsReachTheCallback)
{
    IO::Method memory(const_cast<BIO_METHOD*>(BIO_s_mem()));
    IO io(memory);
    ASSERT_FALSE(io.isNull());
    IO copy = io;
    EXPECT_EQ(io.handle(), copy.handle());
    EXPECT_TRUE(IO().isNull());

    EventCounter counter;
    // Set through io, while the write below goes through copy: the events arrive because both hold
    // the same BIO.
    io.setCallback(counter);
    EXPECT_EQ(3, BIO_write(copy.handle(), "abc", 3));
    // One write calls back twice, before the operation and after it, the second time with
    // BIO_CB_RETURN added.
    EXPECT_EQ((std::vector<int>{BIO_CB_WRITE, BIO_CB_WRITE | BIO_CB_RETURN}), counter.operations);

    io.setRetryRead();
    EXPECT_TRUE(BIO_should_read(io.handle()));
    io.clearRetryFlags();
    EXPECT_FALSE(BIO_should_retry(io.handle()));
    io.setRetryWrite();
    EXPECT_TRUE(BIO_should_write(io.handle()));
    // isNull cannot tell afterwards whether the BIO still exists, neither for io nor for copy,
    // which holds the same pointer.
    io.destroy();
    EXPECT_FALSE(io.isNull()) << "the pointer stays as it was";
}

}  // namespace
}  // namespace tls
}  // namespace z2iveroded
