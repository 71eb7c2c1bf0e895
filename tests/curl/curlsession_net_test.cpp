/*
 * Sends requests through curl sessions, largely to the test peers, and checks both ends: what the
 * server saw, read back from its echo, and what the caller gets as reply, RequestInfo and log
 * lines. Cookies and TLS sessions belong to one session object, so the cases about keeping them
 * apart compare two sessions. The failing name lookup and the thread stopped by force run in child
 * processes, where a private network or an abrupt exit does not disturb the other tests.
 */
#include "libs/curl/curlwrapper.h"

#include "libs/base/condition.h"
#include "libs/base/mutex.h"
#include "libs/base/synchronize.h"

#include "tests/curl/curltest.h"
#include "tests/curl/peers.h"
#include "tests/support/callthread.h"
#include "tests/support/logcapture.h"
#include "tests/support/programtest.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace z2iveroded {
namespace {

using z2test::owned;
using z2test::Peers;
using z2test::text;

// What /echo saw: "method", "path", "query", "cookie", "user-agent",
// "content-type", "tls-resumed" and "body".
std::map<std::string, std::string> echoed(const Memory& reply)
{
    const std::string all = z2test::bytes(reply);
    std::map<std::string, std::string> fields;
    size_t start = 0;
    while (start < all.size()) {
        const size_t colon = all.find(": ", start);
        const std::string name = all.substr(start, colon - start);
        // The body is taken as all that is left, so it may hold newlines or ": " itself; a field
        // placed after it would be read as part of it.
        if (name == "body") {
            fields[name] = all.substr(colon + 2);
            break;
        }
        const size_t end = all.find('\n', colon);
        // For "method: GET\n" the colon is at 6 and the newline at 11, so the value is the 3
        // characters from 8 on, and the next field starts at 12.
        fields[name] = all.substr(colon + 2, end - colon - 2);
        start = end + 1;
    }
    return fields;
}

http::SetCookie cookie(const char* name, const char* value)
{
    http::SetCookie c;
    c.setName(name);
    c.setValue(value);
    // The domain must match the host in the peers' URLs, or libcurl would not send the cookie.
    c.setDomain("localhost");
    c.setPath("/");
    return c;
}

// Takes the body of /large and checks that byte i is i % 251.
class PatternWriter : public StringWriter {
public:
    // The base class needs a String to write to; the override below checks the bytes and drops
    // them, so a large download takes no memory here.
    PatternWriter() : StringWriter(m_unused) {}
    using StringWriter::write;
    void write(const char* data, unsigned int n) override
    {
        for (unsigned int i = 0; i < n; ++i, ++m_count) {
            // The position runs on from one call to the next, so it does not matter how the body
            // is cut up: after a first piece of 300 bytes the next must begin with 300 % 251 = 49.
            // One wrong byte leaves m_intact false for good.
            m_intact = m_intact && static_cast<unsigned char>(data[i]) == m_count % 251;
        }
    }

    unsigned long count() const { return m_count; }
    bool intact() const { return m_intact; }

private:
    String m_unused;
    unsigned long m_count = 0;
    bool m_intact = true;
};

// Googletest builds a new fixture for each test, so the log capture starts afresh with it, while
// the peers are a shared instance that outlives the test.
class CurlSessionNet : public ::testing::Test {
protected:
    // The transfer failed, and the info, the format and the ERROR line all
    // carry the same code and texts.
    void expectReportedFailure(const RequestInfo& info, int code)
    {
        EXPECT_EQ(code, info.m_code);
        // The expected text comes from the libcurl in use, so a different wording in another
        // release does not break the check.
        EXPECT_EQ(curl_easy_strerror(static_cast<CURLcode>(code)), text(info.m_errorString));
        EXPECT_FALSE(info.m_errorBuf.empty());
        EXPECT_EQ("Code: " + std::to_string(code) + "(" + text(info.m_errorString) + ")\n" + text(info.m_errorBuf),
                  text(info.format()));
        // One expected line, compared as a whole list: a failure logged twice, or a further error
        // from the same class, fails the test too.
        const std::vector<std::string> line{text(info.m_errorString) + " (#" + std::to_string(code) + ") [" +
                                            text(info.m_errorBuf) + "]"};
        EXPECT_EQ(line, m_capture.texts("CurlEasyWrapper", "request"));
        EXPECT_EQ(line, m_capture.errorTexts("CurlEasyWrapper"));
    }

    Peers& m_peers = Peers::get();
    z2test::LogCapture m_capture;
};

TEST_F(CurlSessionNet, GetCarriesUserAgentQueryAndInjectedCookie)
{
    z2test::UncheckedSession session;
    session.setUserAgent("z2-client/1.0");
    session.setCookie(cookie("Nuvora-Id", "v1"));
    Memory reply;
    RequestInfo info;
    ASSERT_TRUE(session.request(owned(m_peers.url("https", "/echo?clientversion=3&x=%20")), reply, info));

    const auto seen = echoed(reply);
    EXPECT_EQ("GET", seen.at("method"));
    // The escape has to arrive as it was written: neither decoded to a space nor escaped again to
    // %2520.
    EXPECT_EQ("clientversion=3&x=%20", seen.at("query"));
    EXPECT_EQ("z2-client/1.0", seen.at("user-agent"));
    EXPECT_EQ("Nuvora-Id=v1", seen.at("cookie"));
    EXPECT_EQ(200u, info.m_respHeader.getResponseCode());
    // On success the format has no second line for the error buffer, and request() logs nothing.
    EXPECT_EQ("Code: 0(No error)", text(info.format()));
    EXPECT_TRUE(m_capture.texts("CurlEasyWrapper", "request").empty());
}

TEST_F(CurlSessionNet, CookiesStayInTheSessionThatGotThem)
{
    z2test::UncheckedSession first;
    z2test::UncheckedSession second;
    first.setCookie(cookie("injected", "1"));
    // This reply hands out the cookie served=2, which the next request of the same session has to
    // send back beside the injected one.
    Memory ignored;
    ASSERT_TRUE(first.request(owned(m_peers.url("https", "/cookie?served=2")), ignored));

    Memory fromFirst;
    Memory fromSecond;
    ASSERT_TRUE(first.request(owned(m_peers.url("https", "/echo")), fromFirst));
    ASSERT_TRUE(second.request(owned(m_peers.url("https", "/echo")), fromSecond));
    EXPECT_EQ("injected=1; served=2", echoed(fromFirst).at("cookie"));
    EXPECT_EQ("", echoed(fromSecond).at("cookie"));
}

TEST_F(CurlSessionNet, LaterRequestsResumeTheSessionsTlsSession)
{
    z2test::UncheckedSession first;
    z2test::UncheckedSession second;
    const String url = owned(m_peers.url("https", "/echo"));
    std::vector<std::string> resumed;
    // The order carries the meaning: the first request of a session has no TLS session to resume,
    // the next two do, and the second session must start anew although the first has just talked
    // to the same server.
    for (CurlSession* session : {&first, &first, &first, &second}) {
        Memory reply;
        ASSERT_TRUE(session->request(url, reply));
        resumed.push_back(echoed(reply).at("tls-resumed"));
    }
    EXPECT_EQ((std::vector<std::string>{"no", "yes", "yes", "no"}), resumed);
}

TEST_F(CurlSessionNet, PostDataUpToItsFirstZeroByteMakesAPost)
{
    struct Case {
        const char* description;
        std::string post;
        const char* method;
        const char* body;
    };
    const Case cases[] = {
        {"form data", "a=1&b=2", "POST", "a=1&b=2"},
        {"empty", "", "GET", ""},
        {"zero first", std::string("\0x", 2), "GET", ""},
        {"zero inside", std::string("ab\0cd", 5), "POST", "ab"},
    };
    z2test::UncheckedSession session;
    for (const Case& c : cases) {
        Memory reply;
        // The post data is copied with its full size, so the zero byte does reach the session: of
        // the 5 bytes "ab\0cd" the server gets "ab". With the zero in front nothing is left to
        // post, and the request becomes a GET.
        ASSERT_TRUE(session.request(owned(m_peers.url("https", "/echo")), reply, owned(c.post))) << c.description;
        const auto seen = echoed(reply);
        EXPECT_EQ(c.method, seen.at("method")) << c.description;
        EXPECT_EQ(c.body, seen.at("body")) << c.description;
    }
}

TEST_F(CurlSessionNet, HttpStatusIsReadFromTheLastResponseNotJudged)
{
    struct Case {
        const char* path;
        unsigned int code;
    };
    const Case cases[] = {
        {"/status/404", 404},
        {"/status/500", 500},
        {"/early", 201},     // after an interim 103
        {"/redirect", 302},  // not followed
    };
    z2test::UncheckedSession session;
    for (const Case& c : cases) {
        Memory reply;
        RequestInfo info;
        // True means that the transfer itself succeeded. A 404 or 500 counts as success with code
        // 0, so callers have to look at the response code themselves.
        EXPECT_TRUE(session.request(owned(m_peers.url("https", c.path)), reply, info)) << c.path;
        EXPECT_EQ(0, info.m_code) << c.path;
        EXPECT_EQ(c.code, info.m_respHeader.getResponseCode()) << c.path;
    }
}

TEST_F(CurlSessionNet, Http2StatusLinesStartTheResponseHeader)
{
    const std::string base = "https://localhost:" + std::to_string(m_peers.http2Port());
    z2test::UncheckedSession session;

    Memory found;
    RequestInfo info;
    ASSERT_TRUE(session.request(owned(base + "/small.txt"), found, info)) << text(info.format());
    EXPECT_EQ("small\n", z2test::bytes(found));
    // Searching backwards from position 0 can match just at the start, so 0 means that the header
    // begins with this text; anything else gives npos.
    EXPECT_EQ(0u, text(info.m_respHeader.toString()).rfind("HTTP/2 200", 0));
    EXPECT_EQ(200u, info.m_respHeader.getResponseCode());

    Memory missing;
    // The same info is passed again, so the 404 has to replace the 200 of the request before.
    ASSERT_TRUE(session.request(owned(base + "/missing.txt"), missing, info));
    EXPECT_EQ(404u, info.m_respHeader.getResponseCode());
}

TEST_F(CurlSessionNet, CertificateChecksFollowVerifySSLForEachRequest)
{
    const std::string good = m_peers.url("https", "/status/200");
    const std::string wrongName = "https://127.0.0.1:" + std::to_string(m_peers.port("wrongname")) + "/status/200";
    struct Case {
        const std::string& url;
        bool verify;
        int code;
        const char* detail;
    };
    // One session takes the rows in order, so checked and unchecked requests alternate. The last
    // row repeats the first after unchecked successes: neither a connection left open nor an
    // earlier setting may let it pass.
    const Case cases[] = {
        {good, true, CURLE_PEER_FAILED_VERIFICATION, "SSL certificate problem: self-signed certificate"},
        {good, false, CURLE_OK, ""},
        {wrongName, true, CURLE_PEER_FAILED_VERIFICATION, "SSL certificate problem: self-signed certificate"},
        // Without the host-name check too, or the wrong name would fail it.
        {wrongName, false, CURLE_OK, ""},
        {good, true, CURLE_PEER_FAILED_VERIFICATION, "SSL certificate problem: self-signed certificate"},
    };
    z2test::PolicySession session;
    for (const Case& c : cases) {
        // Set anew for each row. The lambda refers to c, which holds as long as the request is
        // made within the same turn of the loop.
        session.verify = [&c](const std::string&) { return c.verify; };
        Memory reply;
        RequestInfo info;
        EXPECT_EQ(c.code == CURLE_OK, session.request(owned(c.url), reply, info)) << c.url << " " << c.verify;
        EXPECT_EQ(c.code, info.m_code) << c.url << " " << c.verify;
        EXPECT_EQ(c.detail, text(info.m_errorBuf)) << c.url << " " << c.verify;
    }
}

TEST_F(CurlSessionNet, ClosedPortIsReportedAsCode7)
{
    z2test::UncheckedSession session;
    Memory reply;
    RequestInfo info;
    // Nothing may start listening on this port before the request is made, or the connection would
    // succeed.
    const int port = z2test::freeLoopbackPort();
    EXPECT_FALSE(session.request(owned("https://127.0.0.1:" + std::to_string(port) + "/"), reply, info));
    expectReportedFailure(info, CURLE_COULDNT_CONNECT);
}

TEST_F(CurlSessionNet, BodyCutShortIsReportedAsCode18AndKeepsWhatCame)
{
    z2test::UncheckedSession session;
    Memory reply;
    RequestInfo info;
    EXPECT_FALSE(session.request(owned(m_peers.url("https", "/cut")), reply, info));
    expectReportedFailure(info, CURLE_PARTIAL_FILE);
    // The part that came before the cut stays in the reply, and the status still reads 200. The
    // false result and the code are what tell a caller that the body is incomplete.
    EXPECT_EQ(1000u, reply.size());
    EXPECT_EQ(200u, info.m_respHeader.getResponseCode());
}

TEST_F(CurlSessionNet, ReusedInfoKeepsNothingOfTheEarlierRequest)
{
    z2test::UncheckedSession session;
    Memory reply;
    RequestInfo info;
    ASSERT_TRUE(session.request(owned(m_peers.url("https", "/status/404")), reply, info));
    // No response arrives on a closed port, so no new header overwrites the old one: the 404
    // disappears only if the request clears the info itself.
    EXPECT_FALSE(
        session.request(owned("https://127.0.0.1:" + std::to_string(z2test::freeLoopbackPort()) + "/"), reply, info));
    EXPECT_EQ(CURLE_COULDNT_CONNECT, info.m_code);
    EXPECT_EQ("", text(info.m_respHeader.toString()));
}

TEST_F(CurlSessionNet, DownloadToAWriterIsStreamedWithoutACap)
{
    // 20 * 2^20 = 20971520 bytes, which the writer takes piece by piece; the count shows that none
    // is missing and the pattern that none is out of place.
    const unsigned long size = 20ul << 20;
    z2test::UncheckedSession session;
    PatternWriter writer;
    RequestInfo info;
    ASSERT_TRUE(session.request(owned(m_peers.url("https", "/large?bytes=" + std::to_string(size))), writer, info));
    EXPECT_EQ(size, writer.count());
    EXPECT_TRUE(writer.intact());
}

TEST_F(CurlSessionNet, ReplyIntoMemoryStopsAtTheSinkLimit)
{
    // One byte over the limit is the smallest reply that must be refused.
    const unsigned int size = MemorySink::defaultLimit + 1;
    z2test::UncheckedSession session;
    Memory reply;
    RequestInfo info;
    EXPECT_FALSE(session.request(owned(m_peers.url("https", "/large?bytes=" + std::to_string(size))), reply, info));
    // libcurl gives this code when the write callback does not accept the data, so the transfer
    // ends there instead of running on with the rest thrown away.
    EXPECT_EQ(CURLE_WRITE_ERROR, info.m_code);
    EXPECT_LE(reply.size(), MemorySink::defaultLimit);
    EXPECT_EQ(std::vector<std::string>{"reply longer than " + std::to_string(MemorySink::defaultLimit) + " bytes"},
              m_capture.texts("CurlEasyWrapper", "writeToMemory"));
}

// The lookup must fail without asking the machine's resolver: the case runs
// again in a private network namespace, where no resolver is reachable.
TEST(CurlSessionPrivateNetwork, UnresolvableHostIsReportedAsCode6)
{
    // The variable tells the two runs apart: without it the test starts itself again inside the
    // namespace and reports that run's result; with it the real check below is made.
    if (std::getenv("Z2_PRIVATE_NETWORK") == nullptr) {
        // Tried out first with a harmless command, so a machine that forbids such namespaces skips
        // the test rather than failing it.
        if (std::system("unshare -r -n true >/dev/null 2>&1") != 0) {
            GTEST_SKIP() << "no private network namespace (unshare -r -n) on this machine";
        }
        char self[4096];
        // readlink() does not end the path with a zero byte, so one byte of the buffer is kept
        // back for it.
        const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        ASSERT_GT(n, 0);
        self[n] = '\0';
        z2test::TempHome home;
        // The filter repeats this test's name and has to be changed along with it, or the inner
        // run would not find the test.
        const std::string command = "Z2_PRIVATE_NETWORK=1 unshare -r -n '" + std::string(self) +
                                    "' --gtest_filter=CurlSessionPrivateNetwork.UnresolvableHostIsReportedAsCode6 >'" +
                                    (home / "out.txt") + "' 2>&1";
        EXPECT_EQ(0, std::system(command.c_str())) << home.readFile("out.txt");
        return;
    }
    // With a proxy set, libcurl would look up the proxy instead of this host, and the error would
    // be a different one.
    z2test::clearProxyEnvironment();
    z2test::LogCapture capture;
    // A plain session will do: the lookup fails before there is a connection, so no certificate is
    // looked at.
    CurlSession session;
    Memory reply;
    RequestInfo info;
    EXPECT_FALSE(session.request("https://unresolvable.invalid/", reply, info));
    EXPECT_EQ(CURLE_COULDNT_RESOLVE_HOST, info.m_code);
    EXPECT_EQ("Code: 6(Couldn't resolve host name)\nCould not resolve host: unresolvable.invalid", text(info.format()));
    EXPECT_EQ(std::vector<std::string>{"Couldn't resolve host name (#6) [Could not resolve host: unresolvable.invalid]"},
              capture.texts("CurlEasyWrapper", "request"));
}

}  // namespace
}  // namespace z2iveroded

namespace z2iveroded {
namespace {

// A writer that waits in its first write, at a cancellation point, until
// its thread is stopped by force (or 30 s have passed).
class WaitingWriter : public StringWriter {
public:
    WaitingWriter() : StringWriter(m_unused) {}
    using StringWriter::write;
    void write(const char*, unsigned int) override
    {
        TSynchronize<IMutex> guard(m_mutex);
        // Set before the wait begins and polled by the test without the mutex, hence the atomic.
        entered = true;
        // Nothing signals the condition, so the waits run out one by one: 300 times 100 ms make
        // the 30 s. That limit keeps the thread from hanging for good if the stop does not work.
        for (int i = 0; i < 300; ++i) {
            m_condition.wait(100, m_mutex);
        }
    }

    std::atomic<bool> entered{false};

private:
    String m_unused;
    Mutex m_mutex;
    Condition m_condition;
};

// The forced stop unwinds from the writer through the session's callback
// and libcurl's frames: the callback's catch-all must let it go on, or the
// C library aborts the process ("exception not rethrown"). In a child that
// ends without the exit-time leak check: libcurl's state of the abandoned
// transfer is lost by design, as anything a stopped thread held unguarded.
TEST_F(CurlSessionNet, AThreadStoppedByForceInTheWriterUnwindsThroughTheSession)
{
    // A body of any length above zero would do, since the writer stops in its first write.
    const std::string url = m_peers.url("https", "/large?bytes=65536");
    EXPECT_EXIT(
        {
            z2test::UncheckedSession session;
            WaitingWriter writer;
            z2test::CallThread requester([&] { session.request(owned(url), writer); });
            requester.run(false);
            for (int i = 0; i < 3000 && !writer.entered; ++i) {
                // At most 3000 times 10 ms, or 30 s, for the transfer to reach the writer.
                // Stopping the thread earlier would not test the way through the callback.
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (!writer.entered) {
                // The exit code tells how the child ended: 2 when the writer was not reached, 3
                // when the thread still runs or its call returned normally, 0 when it was stopped
                // midway. An abort ends the child by a signal and so fails the test as well.
                std::_Exit(2);
            }
            requester.killThread();
            std::_Exit(requester.isRunning() || requester.returned ? 3 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace z2iveroded
