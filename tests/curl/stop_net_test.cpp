#include "libs/curl/curlwrapper.h"

#include "tests/curl/curltest.h"
#include "tests/curl/peers.h"
#include "tests/support/logcapture.h"
#include "tests/support/privatenetwork.h"
#include "tests/support/programtest.h"
#include "tests/support/stallingpeer.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace z2iveroded {
namespace {

using z2test::owned;
using z2test::StallingPeer;
using z2test::text;
using namespace std::chrono_literals;

using CategorizedLines = std::vector<std::pair<LogCategory, std::string>>;

// A stop is no failure of the request: a TRACE line says it, no ERROR line.
const CategorizedLines stoppedLines{{LOG_TRACE, "Operation was aborted by an application callback (#42) [stopped]"}};

// The lines of CurlEasyWrapper.request, each with its category.
CategorizedLines requestLines(const z2test::LogCapture& capture)
{
    CategorizedLines found;
    for (const z2test::LogLine& line : capture.lines()) {
        if (line.className == "CurlEasyWrapper" && line.method == "request") {
            found.emplace_back(line.category, line.text);
        }
    }
    return found;
}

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
    EXPECT_EQ(stoppedLines, requestLines(capture));
    EXPECT_EQ(std::vector<std::string>{}, capture.errors());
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
    EXPECT_EQ(stoppedLines, requestLines(capture));
    EXPECT_EQ(std::vector<std::string>{}, capture.errors());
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

// The name server of a private network: takes the queries on
// 127.0.0.1:53 and answers none until told to refuse them.
class SilentNameServer {
public:
    SilentNameServer() : m_fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
    {
        const sockaddr_in address = z2test::loopbackAddress(53);
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            throw std::runtime_error("no name server on 127.0.0.1:53");
        }
    }
    ~SilentNameServer() { ::close(m_fd); }
    SilentNameServer(const SilentNameServer&) = delete;
    SilentNameServer& operator=(const SilentNameServer&) = delete;

    // Blocks until a query has come, at most within; true when one has.
    bool waitForQuery(std::chrono::milliseconds within)
    {
        pollfd query{m_fd, POLLIN, 0};
        return ::poll(&query, 1, static_cast<int>(within.count())) == 1;
    }

    // Answers every query REFUSED until done holds, so that a lookup that
    // still waits ends.
    void refuseUntil(const std::atomic<bool>& done)
    {
        while (!done) {
            unsigned char message[512];
            sockaddr_in from{};
            socklen_t length = sizeof from;
            pollfd query{m_fd, POLLIN, 0};
            if (::poll(&query, 1, 100) != 1) {
                continue;
            }
            const ssize_t n = ::recvfrom(m_fd, message, sizeof message, 0, reinterpret_cast<sockaddr*>(&from), &length);
            if (n < 4) {
                continue;
            }
            // The query echoed with QR set and RA plus RCODE 5 (REFUSED).
            message[2] |= 0x80;
            message[3] = 0x85;
            ::sendto(m_fd, message, static_cast<size_t>(n), 0, reinterpret_cast<const sockaddr*>(&from), length);
        }
    }

private:
    int m_fd;
};

// A lookup that hangs: in a private network with a mount namespace of its
// own, /etc/resolv.conf names the silent server, which waits 30 s per try.
class StopWhileResolving : public z2test::PrivateNetworkTest {
protected:
    void useSilentNameServer()
    {
        ASSERT_EQ(0, ::unshare(CLONE_NEWNS));
        ASSERT_EQ(0, ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr));
        m_home.writeFile("resolv.conf", "nameserver 127.0.0.1\noptions timeout:30 attempts:2\n");
        ASSERT_EQ(0, ::mount((m_home / "resolv.conf").c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr));
    }

    z2test::TempHome m_home;
};

TEST_F(StopWhileResolving, EndsTheRequestWithoutWaitingForTheLookup)
{
    if (ranInChild()) {
        return;
    }
    useSilentNameServer();
    SilentNameServer server;
    z2test::clearProxyEnvironment();
    z2test::LogCapture capture;
    CurlSession session;
    StopSource run;
    std::atomic<bool> returned(false);
    bool done = true;
    std::thread requester([&] {
        Memory reply;
        done = session.request("https://stalled.test/", reply, run.token());
        returned = true;
    });
    const bool held = server.waitForQuery(30s);
    run.stop();
    // The hang limit: a stop that waits for the lookup waits a minute.
    const bool ended = StallingPeer::waitFor(30s, [&] { return returned.load(); });
    server.refuseUntil(returned);
    requester.join();

    ASSERT_TRUE(held) << "no name query came";
    EXPECT_TRUE(ended) << "the stop waited for the name lookup";
    EXPECT_FALSE(done);
    EXPECT_EQ(stoppedLines, requestLines(capture));
    EXPECT_EQ(std::vector<std::string>{}, capture.errors());
}

}  // namespace
}  // namespace z2iveroded
