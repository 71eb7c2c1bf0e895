#include "libs/curl/curlwrapper.h"

#include "tests/curl/curltest.h"
#include "tests/curl/peers.h"
#include "tests/curl/stallingpeer.h"
#include "tests/support/logcapture.h"
#include "tests/support/programtest.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace z2iveroded {
namespace {

using z2test::owned;
using z2test::StallingPeer;
using z2test::text;
using namespace std::chrono_literals;

const std::string stoppedLine = "Operation was aborted by an application callback (#42) [stopped]";

// A stop that is not seen ends the transfer by its limits within the hang
// limit of a test, with another code than the stop's.
TransferLimits hangLimits()
{
    TransferLimits limits;
    limits.connectTimeoutMs = 30000;
    limits.lowSpeedSeconds = 30;
    return limits;
}

// Counts the body bytes it takes; a test waits for the first of them.
class WatchedWriter : public StringWriter {
public:
    WatchedWriter() : StringWriter(m_unused) {}
    using StringWriter::write;
    void write(const char*, unsigned int n) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_count += n;
        m_changed.notify_all();
    }

    bool waitForBytes(std::chrono::milliseconds within)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, within, [this] { return m_count > 0; });
    }

private:
    String m_unused;
    std::mutex m_lock;
    std::condition_variable m_changed;
    unsigned long m_count = 0;
};

// A listener nobody accepts from: a connection attempt stays in its queue.
class QuietListener {
public:
    QuietListener() : m_fd(z2test::listenOnLoopback(4, m_port)) {}
    ~QuietListener() { ::close(m_fd); }
    QuietListener(const QuietListener&) = delete;
    QuietListener& operator=(const QuietListener&) = delete;

    std::string url() const { return "https://127.0.0.1:" + std::to_string(m_port) + "/"; }
    bool reached() const
    {
        pollfd queued{m_fd, POLLIN, 0};
        return ::poll(&queued, 1, 0) == 1;
    }

private:
    int m_port = 0;
    int m_fd;
};

struct StopCase {
    const char* name;
    StallingPeer::Phase phase;
    // Post data of this many bytes; none for a GET.
    std::size_t postLength;
    // The stop waits until the first body bytes have reached the writer.
    bool bodyArrives;
};

class StopDuringPhase : public ::testing::TestWithParam<StopCase> {};

TEST_P(StopDuringPhase, EndsTheTransferWhichSendsNothingMore)
{
    const StopCase& c = GetParam();
    StallingPeer peer(c.phase);
    z2test::UncheckedSession session;
    session.setLimits(hangLimits());
    z2test::LogCapture capture;
    StopSource run;
    WatchedWriter writer;
    const String post = owned(std::string(c.postLength, 'p'));
    bool done = true;
    std::thread requester([&] { done = session.request(owned(peer.url()), writer, post, run.token()); });
    const bool held = peer.waitUntilHeld(30s) && (!c.bodyArrives || writer.waitForBytes(30s));
    run.stop();
    requester.join();

    ASSERT_TRUE(held) << "the request never reached the phase";
    EXPECT_FALSE(done);
    EXPECT_EQ(std::vector<std::string>{stoppedLine}, capture.texts("CurlEasyWrapper", "request"));
    const StallingPeer::Aftermath after = peer.drain(30s);
    EXPECT_TRUE(after.closed) << "the connection stayed open";
    if (c.postLength == 0) {
        EXPECT_EQ(0u, after.bytesAfterHold);
    } else {
        // What the socket buffers held when the stop came, not the rest.
        EXPECT_LT(after.bodyBytes, c.postLength);
    }
}

INSTANTIATE_TEST_SUITE_P(
    CurlSessionStop, StopDuringPhase,
    ::testing::Values(StopCase{"TcpConnect", StallingPeer::TCP_CONNECT, 0, false},
                      StopCase{"TlsHandshake", StallingPeer::TLS_HANDSHAKE, 0, false},
                      StopCase{"WaitForTheReplyHead", StallingPeer::REPLY_HEAD, 0, false},
                      StopCase{"MiddleOfTheBody", StallingPeer::REPLY_BODY, 0, true},
                      // Far more than the socket buffers of both ends take.
                      StopCase{"SendingThePostBody", StallingPeer::POST_BODY, 32u << 20, false}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return info.param.name; });

TEST(CurlSessionStop, TokenStoppedBeforeTheRequestOpensNoConnection)
{
    QuietListener listener;
    z2test::UncheckedSession session;
    z2test::LogCapture capture;
    StopSource run;
    run.stop();
    Memory reply;
    RequestInfo info;
    EXPECT_FALSE(session.request(owned(listener.url()), reply, info, run.token()));

    EXPECT_FALSE(listener.reached());
    EXPECT_EQ(CURLE_ABORTED_BY_CALLBACK, info.m_code);
    EXPECT_EQ("Code: 42(Operation was aborted by an application callback)\nstopped", text(info.format()));
    EXPECT_EQ(std::vector<std::string>{stoppedLine}, capture.texts("CurlEasyWrapper", "request"));
}

TEST(CurlSessionStop, StoppingOneRunLeavesAnotherRunsTransferOnTheSessionAlone)
{
    StallingPeer first(StallingPeer::REPLY_HEAD);
    StallingPeer second(StallingPeer::REPLY_HEAD);
    z2test::UncheckedSession session;
    session.setLimits(hangLimits());
    StopSource runA;
    StopSource runB;
    Memory replyA;
    Memory replyB;
    RequestInfo infoA;
    RequestInfo infoB;
    bool doneA = true;
    bool doneB = false;
    std::thread a([&] { doneA = session.request(owned(first.url()), replyA, infoA, runA.token()); });
    std::thread b([&] { doneB = session.request(owned(second.url()), replyB, infoB, runB.token()); });
    const bool held = first.waitUntilHeld(30s) && second.waitUntilHeld(30s);
    runA.stop();
    a.join();
    // Answered only once A has ended: B was still waiting then.
    second.release();
    b.join();

    ASSERT_TRUE(held);
    EXPECT_FALSE(doneA);
    EXPECT_EQ(CURLE_ABORTED_BY_CALLBACK, infoA.m_code);
    EXPECT_TRUE(doneB) << text(infoB.format());
    EXPECT_EQ("done", z2test::bytes(replyB));
    EXPECT_EQ(200u, infoB.m_respHeader.getResponseCode());
}

TEST(CurlSessionStop, ALaterRunDoesNotReviveAStoppedOne)
{
    const std::string working = z2test::Peers::get().url("https", "/status/200");
    QuietListener listener;
    z2test::UncheckedSession session;
    StopSource earlier;
    const StopToken stale = earlier.token();
    earlier.stop();
    StopSource later;

    Memory reply;
    EXPECT_TRUE(session.request(owned(working), reply, later.token()));
    RequestInfo info;
    EXPECT_FALSE(session.request(owned(listener.url()), reply, info, stale));
    EXPECT_EQ(CURLE_ABORTED_BY_CALLBACK, info.m_code);
    EXPECT_FALSE(listener.reached());
    EXPECT_TRUE(session.request(owned(working), reply, later.token()));
}

}  // namespace
}  // namespace z2iveroded
