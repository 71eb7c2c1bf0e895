/*
 * Sends HTTPS requests through real loopback proxies and checks both ends: the answer the caller
 * sees, and what the proxies wrote to their journal about targets and credentials. A test first
 * sets a proxy on the session, then makes the request, then reads the journal. The proxies live as
 * long as the test process and share one journal file, so it has to be emptied before each stretch
 * that is to be counted.
 */
#include "libs/curl/curlwrapper.h"

#include "tests/curl/curltest.h"
#include "tests/curl/peers.h"
#include "tests/support/programtest.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace z2iveroded {
namespace {

using z2test::owned;
using z2test::Peers;
using z2test::text;

class ProxyNet : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_peers.clearJournal();
        // Answers false for every URL, so the outcomes here do not hang on the HTTPS peer's
        // certificate.
        m_session.verify = [](const std::string&) { return false; };
    }

    // Replaces the session's proxy as a whole, credentials included, so nothing of an earlier case
    // stays behind. It takes effect with the next request.
    void useProxy(Proxy::Type type, const std::string& address, const char* login, const char* password)
    {
        m_session.proxy = Proxy(type, owned(address));
        m_session.proxy.getCredentials().setLogin(login);
        m_session.proxy.getCredentials().setPassword(password);
    }

    // Host and port without a scheme, because the journal shows a CONNECT target in that form:
    // target("") is the bare "localhost:<port>", and a path makes it the rest of a URL.
    std::string target(const std::string& path) const
    {
        return "localhost:" + std::to_string(m_peers.port("https")) + path;
    }

    // The first test to get here starts the peers, before SetUp runs; if peers.py does not report
    // ready, the constructor throws.
    Peers& m_peers = Peers::get();
    z2test::PolicySession m_session;
};

TEST_F(ProxyNet, ConnectProxyGetsBasicCredentialsAfterItsChallenge)
{
    useProxy(Proxy::HTTP, m_peers.proxyAddress("connect"), Peers::proxyUser, Peers::proxyPassword);
    Memory reply;
    RequestInfo info;
    ASSERT_TRUE(m_session.request(owned("https://" + target("/status/404")), reply, info));

    // The tunnel's "200 Connection established" is not the answer.
    EXPECT_EQ(404u, info.m_respHeader.getResponseCode());
    // The first CONNECT carries no credentials; they follow only after the proxy has asked. The
    // encoded text belongs to Peers::proxyUser and Peers::proxyPassword and must change with them.
    EXPECT_EQ((std::vector<std::string>{"CONNECT " + target("") + " auth=-",
                                        "CONNECT " + target("") + " auth=Basic dXNlcjpzZWNyZXQ="}),
              m_peers.journal());
}

TEST_F(ProxyNet, ConnectProxyToAnHttp2Server)
{
    useProxy(Proxy::HTTP, m_peers.proxyAddress("connect"), Peers::proxyUser, Peers::proxyPassword);
    Memory reply;
    RequestInfo info;
    // Nothing puts missing.txt into the served directory here, hence the 404. Asking for the port
    // starts nghttpd if it is not running yet.
    const std::string url = "https://localhost:" + std::to_string(m_peers.http2Port()) + "/missing.txt";
    ASSERT_TRUE(m_session.request(owned(url), reply, info)) << text(info.format());
    EXPECT_EQ(0u, text(info.m_respHeader.toString()).rfind("HTTP/2 404", 0)) << text(info.m_respHeader.toString());
    EXPECT_EQ(404u, info.m_respHeader.getResponseCode());
}

TEST_F(ProxyNet, SocksProxiesGetTheLoginAndTheLoopbackTarget)
{
    struct Case {
        Proxy::Type type;
        const char* peer;
        // Only the start and the end of the line are compared, so the list of SOCKS5 methods
        // libcurl offers stays open.
        const char* journalStart;
        const char* journalEnd;
    };
    const std::string port = std::to_string(m_peers.port("https"));
    // SOCKS4 has a field for the user but none for a password, so its line shows just the user. In
    // both lines the name localhost has become 127.0.0.1.
    const Case cases[] = {
        {Proxy::SOCKS5, "socks5", "SOCKS5 methods=", " user=user password=secret connect=127.0.0.1:"},
        {Proxy::SOCKS4, "socks4", "SOCKS4", " user=user connect=127.0.0.1:"},
    };
    for (const Case& c : cases) {
        m_peers.clearJournal();
        useProxy(c.type, m_peers.proxyAddress(c.peer), Peers::proxyUser, Peers::proxyPassword);
        Memory reply;
        RequestInfo info;
        ASSERT_TRUE(m_session.request(owned("https://" + target("/status/202")), reply, info)) << c.peer;
        EXPECT_EQ(202u, info.m_respHeader.getResponseCode()) << c.peer;
        const std::vector<std::string> journal = m_peers.journal();
        ASSERT_EQ(1u, journal.size()) << c.peer;
        EXPECT_EQ(0u, journal[0].rfind(c.journalStart, 0)) << journal[0];
        EXPECT_NE(std::string::npos, journal[0].find(c.journalEnd + port)) << journal[0];
    }
}

TEST_F(ProxyNet, Socks5WithAWrongPasswordFailsAsAProxyError)
{
    useProxy(Proxy::SOCKS5, m_peers.proxyAddress("socks5"), Peers::proxyUser, "wrong");
    Memory reply;
    RequestInfo info;
    EXPECT_FALSE(m_session.request(owned("https://" + target("/status/200")), reply, info));
    EXPECT_EQ(CURLE_PROXY, info.m_code);
    // One line means that the refused login was not tried again; it also guards the index below.
    ASSERT_EQ(1u, m_peers.journal().size());
    EXPECT_NE(std::string::npos, m_peers.journal()[0].find("user=user password=wrong refused"));
}

// Kind NONE leaves libcurl at its default, which takes a proxy from the
// environment: that proxy sees the request, but never the credentials that
// came with the NONE.
TEST_F(ProxyNet, KindNoneGivesLibcurlNeitherProxyNorCredentials)
{
    useProxy(Proxy::NONE, m_peers.proxyAddress("socks5"), Peers::proxyUser, Peers::proxyPassword);
    Memory reply;
    RequestInfo info;
    {
        // Set for this block alone: the variable must be gone before the second request, which is
        // to go direct.
        z2test::ScopedEnv environment("https_proxy", ("http://" + m_peers.proxyAddress("connect")).c_str());
        EXPECT_FALSE(m_session.request(owned("https://" + target("/status/200")), reply, info));
    }
    // The proxy's 407 stays as the last header, and the single CONNECT without credentials shows
    // that libcurl had none to answer it with.
    EXPECT_EQ(407u, info.m_respHeader.getResponseCode());
    EXPECT_EQ(std::vector<std::string>{"CONNECT " + target("") + " auth=-"}, m_peers.journal());

    m_peers.clearJournal();
    ASSERT_TRUE(m_session.request(owned("https://" + target("/status/200")), reply, info));
    EXPECT_EQ(200u, info.m_respHeader.getResponseCode());
    // The same session now succeeds with an empty journal, so the SOCKS address that came with the
    // NONE was not used either.
    EXPECT_TRUE(m_peers.journal().empty());
}

TEST_F(ProxyNet, ThroughTinyproxy)
{
    // tinyproxy's configuration lists the ports CONNECT may reach, so asking for its port starts
    // nghttpd as well.
    useProxy(Proxy::HTTP, "127.0.0.1:" + std::to_string(m_peers.tinyproxyPort()), "", "");
    struct Case {
        std::string url;
        const char* statusLine;
        unsigned int code;
    };
    const Case cases[] = {
        {"https://localhost:" + std::to_string(m_peers.http2Port()) + "/small.txt", "HTTP/2 200", 200},
        {"https://" + target("/status/404"), "HTTP/1.1 404", 404},
    };
    for (const Case& c : cases) {
        Memory reply;
        RequestInfo info;
        ASSERT_TRUE(m_session.request(owned(c.url), reply, info)) << c.url;
        // The kept status line must be the server's, HTTP/2 or HTTP/1.1 by case, not tinyproxy's
        // answer to the CONNECT.
        EXPECT_EQ(0u, text(info.m_respHeader.toString()).rfind(c.statusLine, 0)) << c.url;
        EXPECT_EQ(c.code, info.m_respHeader.getResponseCode()) << c.url;
    }
}

}  // namespace
}  // namespace z2iveroded
