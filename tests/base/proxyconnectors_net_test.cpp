// The connectors against scripted proxies on loopback: the exact bytes of
// each request, the replies that real servers do not send, and the
// attempt and reconnection rules.
#include "libs/base/base64.h"
#include "libs/base/net/errors.h"
#include "libs/base/net/httpconnectio.h"
#include "libs/base/net/noproxyio.h"
#include "libs/base/net/proxy.h"
#include "libs/base/net/proxyerrors.h"
#include "libs/base/net/socks4io.h"
#include "libs/base/net/socks5io.h"

#include "tests/base/authsources_fixture.h"
#include "tests/base/fakeproxy.h"
#include "tests/base/proxynotify.h"
#include "tests/base/socketpeers.h"
#include "tests/support/childprocess.h"
#include "tests/support/logcapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace z2iveroded {
namespace {

using z2test::FakeProxy;

// Milliseconds. Tests that wait for a silent proxy pass a shorter time, such as 200 or 300, so
// that they end quickly.
const unsigned int kWait = 5000;

// Takes two digits at a time, so "1f90" gives the bytes 0x1f and 0x90. An odd last digit is
// dropped, and a pair that does not start with a hex digit makes std::stoul throw.
std::string unhex(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        out += static_cast<char>(std::stoul(text.substr(i, 2), nullptr, 16));
    }
    return out;
}

// Passes the length along with the data, so the zero bytes inside binary NTLM messages are kept. A
// bare C string would end at the first of them.
String str(const std::string& bytes)
{
    return copy(bytes.data(), static_cast<unsigned int>(bytes.size()));
}

std::string text(const String& s)
{
    return std::string(s.array(), s.length());
}

// A connector together with the transport below it. Both members point to the same object: top
// holds it through gc::Pointer, while proxy is a plain pointer that gives access to the ProxyIO
// members and must not be used after top has let go.
struct Channel {
    gc::Pointer<IO> top;
    ProxyIO* proxy;

    // The address given here is the final target. The proxy's own address is already in the
    // connector, which dials it through the next layer.
    void connect(const char* target, unsigned int ms = kWait)
    {
        top->connect(Address(String(target)), ms, nomutex, String());
    }
    // Works only on a channel whose connector is an HttpProxyIO. For another kind the reference
    // cast throws std::bad_cast.
    HttpProxyIO& http() { return dynamic_cast<HttpProxyIO&>(*proxy); }
    // The buffer starts as n zero bytes and the result of read is not looked at, so bytes that
    // were not filled stay zero and make the caller's comparison fail.
    std::string readTunnel(int n)
    {
        std::string out(static_cast<size_t>(n), '\0');
        top->read(&out[0], n, nomutex);
        return out;
    }
};

// Builds the stack without connecting: Proxy::create picks the connector from kind and address,
// and a TCP client is set as its next layer. The credentials must be in the setting before create,
// since the connector gets them from there.
Channel channel(Proxy::Type type, const std::string& proxy, const Credentials& credentials = Credentials())
{
    Proxy setting(type, copy(proxy.c_str()));
    setting.getCredentials() = credentials;
    ProxyIO* connector = setting.create();
    Channel result{gc::Pointer<IO>(connector), connector};
    gc::Pointer<IO> transport(IO::create(IO::CLIENT, IO::TCP));
    result.top->setNext(transport);
    return result;
}

const Credentials kAlice(copy("alice"), copy("secret"), String());

// An address is needed as well as a known kind: with an empty one SOCKS4, SOCKS5 and HTTP all give
// NoProxyIO, as the unnamed kind 7 does. Address and credentials reach the connector even when it
// will not use a proxy.
TEST(ProxyCreate, ChoosesTheConnectorByKindAndAddress)
{
    struct Case {
        Proxy::Type type;
        const char* address;
        const char* className;
    } cases[] = {
        {Proxy::SOCKS4, "127.0.0.1:1080", "Socks4IO"},
        {Proxy::SOCKS5, "127.0.0.1:1080", "Socks5IO"},
        {Proxy::HTTP, "127.0.0.1:3128", "HttpConnectIO"},
        {Proxy::NONE, "127.0.0.1:3128", "NoProxyIO"},
        {static_cast<Proxy::Type>(7), "127.0.0.1:3128", "NoProxyIO"},
        {Proxy::SOCKS4, "", "NoProxyIO"},
        {Proxy::SOCKS5, "", "NoProxyIO"},
        {Proxy::HTTP, "", "NoProxyIO"},
    };
    for (const Case& c : cases) {
        Proxy setting(c.type, c.address);
        setting.getCredentials() = Credentials("u", "p", "d");
        gc::Pointer<ProxyIO> connector(setting.create());
        EXPECT_STREQ(c.className, connector->getClassName()) << c.address;
        EXPECT_EQ(c.address, text(connector->getProxy()));
        EXPECT_EQ("u", text(connector->getCredentials().getLogin()));
        EXPECT_EQ("d", text(connector->getCredentials().getDomain()));
    }
}

// The channel is given the address of a second, listening server as its proxy. Its connection
// count of 0 shows that the address was ignored, not merely that the target could be reached.
TEST(ProxyConnect, NoProxyReachesTheTargetItselfIgnoringItsProxy)
{
    FakeProxy target({{FakeProxy::bytes(4, "pong")}});
    FakeProxy unused({});
    Channel c = channel(Proxy::NONE, unused.address());
    c.top->connect(Address(copy(target.address().c_str())), kWait, nomutex, String());
    c.top->write(String("ping"), nomutex);
    EXPECT_EQ("pong", c.readTunnel(4));
    EXPECT_EQ(std::vector<std::string>{"ping"}, target.requests());
    EXPECT_EQ(0, unused.connections());
}

// The connector comes straight from create, without the setNext that channel() does, so it has
// nothing to dial through.
TEST(ProxyConnect, WithoutNextLayerIsENextIO)
{
    Proxy setting(Proxy::SOCKS5, "127.0.0.1:1");
    gc::Pointer<IO> connector(setting.create());
    EXPECT_THROW(connector->connect(Address(String("127.0.0.1:2")), 100, nomutex, String()), ENextIO);
}

TEST(ProxyNotify, UnsetHookStopsTheProcessWhenRead)
{
    // A fresh process, where no test has installed the hook yet.
    EXPECT_DEATH(
        {
            if (!ProxyIO::hasNotify()) {
                // EXPECT_DEATH runs the block in a child process, so the failed assertion does not
                // end the test run. If a hook were set, the block would finish normally and the
                // macro would report a failure.
                ProxyIO::getNotify();
            }
        },
        "Assertion failed: ms_notify");
}

// SOCKS4 -------------------------------------------------------------------

TEST(Socks4, SendsTheNineByteRequestAndAcceptsOnlyGranted)
{
    // The second reply byte alone decides: 5a is granted and other values are refused. The row
    // starting with 04 is accepted too, so the first byte may be other than 0, and so may the port
    // and address that follow.
    struct Case {
        const char* reply;
        bool granted;
    } cases[] = {
        {"005a000000000000", true},
        {"045a1f90c000020a", true},
        {"005b000000000000", false},
        {"005c000000000000", false},
        {"005d000000000000", false},
        {"0000000000000000", false},
    };
    for (const Case& k : cases) {
        // The outer list of a script has one entry for each connection, the inner one the
        // exchanges on it: wait for this many bytes, then send the reply. "data" follows the 8
        // reply bytes at once, so a connector that read too much would take it from the tunnel.
        FakeProxy proxy({{FakeProxy::bytes(9, unhex(k.reply) + "data")}});
        Channel c = channel(Proxy::SOCKS4, proxy.address(), kAlice);  // credentials are not sent
        if (k.granted) {
            c.connect("192.0.2.10:8080");
            EXPECT_EQ("data", c.readTunnel(4));
        } else {
            EXPECT_THROW(c.connect("192.0.2.10:8080"), ESocks4IO) << k.reply;
        }
        EXPECT_EQ(std::vector<std::string>{unhex("04011f90c000020a00")}, proxy.requests());
    }
}

// The nine-byte request has room for an IPv4 address and a 16-bit port only. A name, an IPv6
// address, port 65536 (one above the largest) and a port given as a word must fail before
// dialling, which the count of 0 connections proves.
TEST(Socks4, RefusesTargetsItCannotCarryBeforeConnecting)
{
    FakeProxy proxy({{FakeProxy::bytes(9, "")}});
    for (const char* target : {"www.test.zone:80", "[2001:db8::1]:443", "192.0.2.10:65536", "192.0.2.10:http"}) {
        Channel c = channel(Proxy::SOCKS4, proxy.address());
        EXPECT_THROW(c.connect(target), ESocks4IO) << target;
    }
    EXPECT_EQ(0, proxy.connections());
}

// The script takes the request and sends nothing back, so only the 200 ms limit ends the wait, and
// it ends in the connector's own exception.
TEST(Socks4, SilentProxyTimesOut)
{
    FakeProxy proxy({{FakeProxy::bytes(9, "")}});
    Channel c = channel(Proxy::SOCKS4, proxy.address());
    EXPECT_THROW(c.connect("192.0.2.10:80", 200), ESocks4IO);
}

// Nothing listens on the chosen port, so the TCP layer fails. SOCKS4 lets ESocket through
// unchanged and does not call the hook, unlike the HTTP connector, which notifies and throws a
// plain IOException.
TEST(Socks4, TransportFailureReachesTheCallerWithoutNotify)
{
    z2test::CountingNotify& notify = z2test::CountingNotify::installed();
    const int port = z2test::freeLoopbackPort();
    Channel c = channel(Proxy::SOCKS4, "127.0.0.1:" + std::to_string(port));
    EXPECT_THROW(c.connect("192.0.2.10:80"), ESocket);
    EXPECT_EQ(0, notify.connectionFailed);
}

// SOCKS5 -------------------------------------------------------------------

const std::string kGreeting = unhex("05020002");
const std::string kGranted = unhex("05000001") + unhex("7f000001") + unhex("1f90");

TEST(Socks5, RequestCarriesTheTargetByItsKind)
{
    struct Case {
        const char* target;
        std::string request;
    } cases[] = {
        {"192.0.2.10:443", unhex("05010001c000020a01bb")},
        {"www.test.zone:80", unhex("050100030d") + "www.test.zone" + unhex("0050")},
        {"[2001:db8::1]:443", unhex("05010004") + unhex("20010db8000000000000000000000001") + unhex("01bb")},
        {"localhost:7", unhex("0501000309") + "localhost" + unhex("0007")},
    };
    for (const Case& k : cases) {
        // The greeting is four bytes and offers methods 00 and 02 even though this channel has no
        // credentials. The proxy picks 00, so the connection request follows directly.
        FakeProxy proxy({{FakeProxy::bytes(4, unhex("0500")), FakeProxy::bytes(k.request.size(), kGranted)}});
        Channel c = channel(Proxy::SOCKS5, proxy.address());
        c.connect(k.target);
        EXPECT_EQ((std::vector<std::string>{kGreeting, k.request}), proxy.requests()) << k.target;
    }
}

// The reply's length depends on its address type: 10 bytes for IPv4, 22 for IPv6, 16 for
// "localhost" and 7 for an empty name. Reading a fixed 10 would leave 12 bytes of the IPv6 reply
// in the tunnel, and would swallow "tun" after the empty name.
TEST(Socks5, ReadsTheWholeReplyWhateverItsAddressType)
{
    struct Case {
        const char* what;
        std::string reply;
    } cases[] = {
        {"IPv4", unhex("05000001") + unhex("7f000001") + unhex("0050")},
        {"IPv6", unhex("05000004") + unhex("00000000000000000000000000000001") + unhex("0050")},
        {"name", unhex("0500000309") + "localhost" + unhex("0050")},
        {"empty name", unhex("0500000300") + unhex("0050")},
    };
    for (const Case& k : cases) {
        FakeProxy proxy({{FakeProxy::bytes(4, unhex("0500")), FakeProxy::bytes(10, k.reply + "tunnel")}});
        Channel c = channel(Proxy::SOCKS5, proxy.address());
        c.connect("192.0.2.10:443");
        EXPECT_EQ("tunnel", c.readTunnel(6)) << k.what;
    }
}

// Method 02 adds a step before the connection request: version 01, then login and password, each
// after a length byte. "alice" with an empty password makes 1 + 1 + 5 + 1 = 8 bytes, with "secret"
// 14, which are the counts the scripts wait for. The domain is not sent.
TEST(Socks5, UserAndPasswordSubNegotiation)
{
    z2test::CountingNotify& notify = z2test::CountingNotify::installed();
    const std::string request = unhex("05010001c000020a01bb");
    {
        FakeProxy proxy({{FakeProxy::bytes(4, unhex("0502")), FakeProxy::bytes(8, unhex("0100")),
                          FakeProxy::bytes(10, kGranted)}});
        Channel c = channel(Proxy::SOCKS5, proxy.address(), Credentials("alice", "", "CORP"));
        c.connect("192.0.2.10:443");
        EXPECT_EQ((std::vector<std::string>{kGreeting, unhex("0105") + "alice" + unhex("00"), request}),
                  proxy.requests());
    }
    {
        // A status other than 0 is a refusal: connect throws and the hook is told once.
        FakeProxy proxy({{FakeProxy::bytes(4, unhex("0502")), FakeProxy::bytes(14, unhex("0101"))}});
        Channel c = channel(Proxy::SOCKS5, proxy.address(), kAlice);
        EXPECT_THROW(c.connect("192.0.2.10:443"), ESocks5IO);
        EXPECT_EQ(unhex("0105") + "alice" + unhex("06") + "secret", proxy.requests().at(1));
        EXPECT_EQ(1, notify.credentialsRefused);
    }
}

// Each way to fail must end in the same exception class, whichever step it happens in. A login of
// 256 bytes cannot be sent because its length has a single byte, which holds at most 255.
TEST(Socks5, FailuresAreESocks5IO)
{
    struct Case {
        const char* what;
        std::string methodReply;
        std::string connectReply;
        Credentials credentials;
    } cases[] = {
        {"no acceptable method", unhex("05ff"), "", Credentials()},
        {"other method", unhex("0501"), "", Credentials()},
        {"method reply of version 4", unhex("0400"), "", Credentials()},
        {"connection refused", unhex("0500"), unhex("05050001") + std::string(6, '\0'), Credentials()},
        {"reply of version 4", unhex("0500"), unhex("04000001") + std::string(6, '\0'), Credentials()},
        {"unknown address type", unhex("0500"), unhex("05000009") + std::string(6, '\0'), Credentials()},
        {"login too long", unhex("0502"), "", Credentials(copy(std::string(256, 'a').c_str()), "p", "")},
        {"silence after the greeting", "", "", Credentials()},
    };
    for (const Case& k : cases) {
        FakeProxy proxy({{FakeProxy::bytes(4, k.methodReply), FakeProxy::bytes(10, k.connectReply)}});
        Channel c = channel(Proxy::SOCKS5, proxy.address(), k.credentials);
        // 300 ms matters for the row in which the proxy never answers; the default wait would only
        // make that row slower.
        EXPECT_THROW(c.connect("192.0.2.10:443", 300), ESocks5IO) << k.what;
    }
}

// HTTP CONNECT ---------------------------------------------------------------

const char kPlain[] =
    "CONNECT 192.0.2.7:443 HTTP/1.0\r\n"
    "User-Agent: Mozilla/4.0\r\n"
    "Proxy-Connection: Keep-Alive\r\n"
    "\r\n";

// The full text of a request with credentials. Tests compare it whole, so the order and spelling
// of the header lines, including the small "a" in "authorization", are part of what is checked.
std::string authorized(const std::string& value)
{
    return "CONNECT 192.0.2.7:443 HTTP/1.0\r\nUser-Agent: Mozilla/4.0\r\nProxy-Connection: Keep-Alive\r\n"
           "Proxy-authorization: " +
           value + "\r\n\r\n";
}

// Encoded with the library's own Base64, so the tests check what is encoded and where it is sent,
// not the encoding itself.
const std::string kBasicAlice = "Basic " + text(Base64::encode(String("alice:secret")));
const char kOk[] = "HTTP/1.0 200 Connection established\r\n\r\n";
// States neither a body length nor a close, so the connector sends its next request on the same
// connection unless the script closes it.
const char k407Basic[] = "HTTP/1.0 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"r\"\r\n\r\n";

// Gives each test the counting hook and a log capture. The three scheme switches are static and
// outlast a test, so the destructor turns them all on again, also after a failed assertion;
// otherwise a test that disables NTLM would change the ones after it.
class HttpConnect : public ::testing::Test {
protected:
    HttpConnect() : notify(z2test::CountingNotify::installed()) {}
    ~HttpConnect() override
    {
        HttpProxyIO::enableNtlm(true);
        HttpProxyIO::enableDigest(true);
        HttpProxyIO::enableBasic(true);
    }

    z2test::CountingNotify& notify;
    z2test::LogCapture capture;
};

TEST_F(HttpConnect, PlainRequestOpensTheTunnel)
{
    FakeProxy proxy({{FakeProxy::header(std::string(kOk) + "hello")}});
    Channel c = channel(Proxy::HTTP, proxy.address());
    c.connect("192.0.2.7:443");
    EXPECT_EQ(std::vector<std::string>{kPlain}, proxy.requests());
    // Type 0 means that no authentication was used. The others seen below are 1 for Basic, 2 for
    // Digest and 3 for NTLM.
    EXPECT_EQ(0, c.http().getType());
    EXPECT_EQ("hello", c.readTunnel(5));
    EXPECT_TRUE(capture.texts("HttpProxyIO", "connect").empty());
}

// Basic is listed first in the offers, yet NTLM is taken, so strength decides and not the order of
// the lines. With NTLM switched off the same offers lead to Basic.
TEST_F(HttpConnect, OffersAreAnsweredByTheStrongestAllowedScheme)
{
    const std::string offers = "HTTP/1.1 407 Proxy Authentication Required\r\n"
                               "Proxy-Authenticate: Basic realm=\"r\"\r\n"
                               "Proxy-Authenticate: NTLM\r\n\r\n";
    {
        FakeProxy proxy({{FakeProxy::header(offers), FakeProxy::header(kOk)}});
        Channel c = channel(Proxy::HTTP, proxy.address(), kAlice);
        c.connect("192.0.2.7:443");
        EXPECT_EQ(authorized("NTLM TlRMTVNTUAABAAAAB4IIogAAAAAAAAAAAAAAAAAAAAAAAAAAAAAADw=="),
                  proxy.requests().at(1));
        EXPECT_EQ(3, c.http().getType());
        // NTLM leaves no value to reuse, while Basic below keeps the one it sent.
        EXPECT_EQ("", text(c.http().getAuthenticate()));
    }
    HttpProxyIO::enableNtlm(false);
    {
        // Hides the fixture's capture, so that the exact lists below hold only the lines of this
        // exchange and not those of the NTLM one above.
        z2test::LogCapture capture;
        FakeProxy proxy({{FakeProxy::header(offers), FakeProxy::header(kOk)}});
        Channel c = channel(Proxy::HTTP, proxy.address(), kAlice);
        c.connect("192.0.2.7:443");
        EXPECT_EQ(authorized(kBasicAlice), proxy.requests().at(1));
        EXPECT_EQ(1, c.http().getType());
        EXPECT_EQ(kBasicAlice, text(c.http().getAuthenticate()));
        EXPECT_EQ(std::vector<std::string>{"RESPONSE 407: Proxy Authentication Required"},
                  capture.texts("HttpProxyIO", "connect"));
        // The refusal is logged under "connect", but the answer to the request with credentials
        // under the scheme's own name.
        EXPECT_EQ((std::vector<std::string>{"", "RESPONSE : 200"}), capture.texts("HttpProxyIO", "basic"));
    }
}

// None of these replies may open a tunnel or cause a second connection, although credentials are
// at hand. 1048577 is one byte over 1 MiB, and the length that does not fit 64 bits must fail and
// not wrap round to a small number. The 300 ms bound serves the silent row.
TEST_F(HttpConnect, RepliesThatFailTheExchange)
{
    struct Case {
        const char* what;
        std::string reply;
    } cases[] = {
        {"no blank after the colon", "HTTP/1.0 407 Denied\r\nProxy-Authenticate:Basic realm=\"r\"\r\n\r\n"},
        {"scheme not offered", "HTTP/1.0 407 Denied\r\nProxy-Authenticate: Negotiate\r\n\r\n"},
        {"reply without a blank", "HTTP/1.0\r\n\r\n"},
        {"other status", "HTTP/1.0 403 Forbidden\r\n\r\n"},
        {"redirection not followed", "HTTP/1.0 307 Moved\r\nLocation: http://192.0.2.8/\r\n\r\n"},
        {"silence", ""},
        {"length beyond 1 MiB", "HTTP/1.0 200 OK\r\nContent-Length: 1048577\r\n\r\n"},
        {"length beyond 64 bits", "HTTP/1.0 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n"},
    };
    for (const Case& k : cases) {
        FakeProxy proxy({{FakeProxy::header(k.reply)}});
        Channel c = channel(Proxy::HTTP, proxy.address(), kAlice);
        EXPECT_THROW(c.connect("192.0.2.7:443", 300), EHttpProxyIO) << k.what;
        EXPECT_EQ(1, proxy.connections()) << k.what;
    }
}

// The header name is found in capitals too. The expected line has two blanks before the address,
// and the redirection still ends in an exception.
TEST_F(HttpConnect, RedirectionIsLoggedWithItsLocation)
{
    FakeProxy proxy({{FakeProxy::header("HTTP/1.0 302 Found\r\nLOCATION: http://192.0.2.8/x\r\n\r\n")}});
    Channel c = channel(Proxy::HTTP, proxy.address());
    EXPECT_THROW(c.connect("192.0.2.7:443"), EHttpProxyIO);
    EXPECT_EQ(std::vector<std::string>{"RESPONSE : 302. Location:  http://192.0.2.8/x"},
              capture.texts("HttpProxyIO", "connect"));
}

// The refusal both announces the close and carries it out, through the true passed to header().
// The connector must then dial again and go on with the scheme it chose, so each row counts two
// connections.
TEST_F(HttpConnect, ProxyClosingAfterItsRefusalIsReachedAgainOnANewConnection)
{
    struct Case {
        const char* offer;
        const char* logged;
        int type;
    } cases[] = {
        {"Basic realm=\"r\"", "BASIC", 1},
        {"Digest realm=\"r\", nonce=\"n\", qop=\"auth\"", "DIGEST", 2},
        {"NTLM", "NTLM", 3},
    };
    for (const Case& k : cases) {
        z2test::LogCapture lines;
        const std::string refusal =
            std::string("HTTP/1.0 407 Denied\r\nProxy-Authenticate: ") + k.offer + "\r\nConnection: close\r\n\r\n";
        const std::string challenge = "HTTP/1.0 407 Denied\r\nProxy-Authenticate: NTLM " +
                                      text(Base64::encode(str(unhex("4e544c4d5353500002000000000000000000000005820200"
                                                                       "0123456789abcdef0000000000000000")))) +
                                      "\r\n\r\n";
        FakeProxy::Script script = {{FakeProxy::header(refusal, true)}, {FakeProxy::header(kOk)}};
        // NTLM needs one more exchange than the others: its first message is answered with a
        // challenge and only the next one is granted. Both belong on the second connection, as an
        // NTLM handshake is tied to one connection.
        if (k.type == 3) {
            script[1] = {FakeProxy::header(challenge), FakeProxy::header(kOk)};
        }
        FakeProxy proxy(script);
        Channel c = channel(Proxy::HTTP, proxy.address(), kAlice);
        c.connect("192.0.2.7:443");
        EXPECT_EQ(k.type, c.http().getType()) << k.logged;
        EXPECT_EQ(2, proxy.connections()) << k.logged;
        const std::vector<std::string> connectLines = lines.texts("HttpProxyIO", "connect");
        // Searched for and not compared as a whole list, since only the line naming the scheme
        // matters here.
        EXPECT_NE(connectLines.end(), std::find(connectLines.begin(), connectLines.end(), k.logged)) << k.logged;
    }
}

// The first connection sees the plain request and one with credentials. After that refusal the
// connector dials once more, repeats the credentials and gives up when they are refused again.
// That makes three requests, of which two carried credentials, hence two notifications, and the
// type falls back to 0.
TEST_F(HttpConnect, WrongCredentialsAreRefusedTwiceThenFail)
{
    FakeProxy proxy({{FakeProxy::header(k407Basic), FakeProxy::header(k407Basic)}, {FakeProxy::header(k407Basic)}});
    Channel c = channel(Proxy::HTTP, proxy.address(), kAlice);
    EXPECT_THROW(c.connect("192.0.2.7:443"), EHttpProxyIO);
    EXPECT_EQ(2, notify.credentialsRefused);
    EXPECT_EQ(0, c.http().getType());
    EXPECT_EQ((std::vector<std::string>{kPlain, authorized(kBasicAlice), authorized(kBasicAlice)}), proxy.requests());
}

// The 50 body bytes arrive ahead of the next reply on the same connection. Left unread, they would
// be taken for the start of that reply, and the 200 would not be recognised.
TEST_F(HttpConnect, BodyOfTheRefusalIsConsumedBeforeTheNextRequest)
{
    const std::string refusal =
        "HTTP/1.1 407 Denied\r\nProxy-Authenticate: Basic realm=\"r\"\r\nContent-Length: 50\r\n\r\n" +
        std::string(50, 'b');
    FakeProxy proxy({{FakeProxy::header(refusal), FakeProxy::header(kOk)}});
    Channel c = channel(Proxy::HTTP, proxy.address(), kAlice);
    c.connect("192.0.2.7:443");
    EXPECT_EQ(1, proxy.connections());
    EXPECT_EQ(1, c.http().getType());
}

// The length is read despite the small letters, the blank before the colon and the two after it.
// "after" comes through only if exactly 100000 bytes are dropped: one fewer would leave an "x" in
// front, one more would lose the "a".
TEST_F(HttpConnect, BodyLargerThanOneBlockIsDiscardedWhole)
{
    const std::string body(100000, 'x');
    FakeProxy proxy({{FakeProxy::header("HTTP/1.0 200 OK\r\ncontent-length :  100000\r\n\r\n" + body + "after")}});
    Channel c = channel(Proxy::HTTP, proxy.address());
    c.connect("192.0.2.7:443");
    EXPECT_EQ("after", c.readTunnel(5));
}

// NTLM is offered first but switched off, so Digest is used. The offer names no algorithm and the
// value still says MD5; its uri is the target, not the proxy. Only the text up to the response is
// compared, then the kept value must equal the one sent.
TEST_F(HttpConnect, DigestValueIsKeptAfterSuccess)
{
    z2test::FixedAuthSources fixed(0, 1234, 0);
    HttpProxyIO::enableNtlm(false);
    FakeProxy proxy({{FakeProxy::header("HTTP/1.0 407 Denied\r\nProxy-Authenticate: NTLM\r\n"
                                        "Proxy-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n\r\n"),
                      FakeProxy::header(kOk)}});
    Channel c = channel(Proxy::HTTP, proxy.address(), kAlice);
    c.connect("192.0.2.7:443");
    EXPECT_EQ(2, c.http().getType());
    const std::string value = text(c.http().getAuthenticate());
    EXPECT_EQ(0u, value.find("Digest username=\"alice\", realm=\"r\", nonce=\"n\", uri=\"192.0.2.7:443\", "
                             "algorithm=\"MD5\", response=\""))
        << value;
    EXPECT_EQ(authorized(value), proxy.requests().at(1));
}

// The whole handshake runs on one connection: plain request, first NTLM message, then the answer
// to the challenge. The challenge line has small letters, a doubled colon and a trailing blank,
// and must be read all the same.
TEST_F(HttpConnect, NtlmSecondLegCarriesTheTypeThreeMessage)
{
    z2test::FixedAuthSources fixed(0x55, 0, 0);
    const std::string type2 = unhex("4e544c4d53535000020000000000000000000000058288a2" "0123456789abcdef" "0000000000000000");
    FakeProxy ntlmProxy({{FakeProxy::header("HTTP/1.1 407 Denied\r\nProxy-Authenticate: NTLM\r\n\r\n"),
                          FakeProxy::header("HTTP/1.1 407 Denied\r\nproxy-authenticate :: ntlm " +
                                            text(Base64::encode(str(type2))) + " \r\n\r\n"),
                          FakeProxy::header(kOk)}});
    Channel c = channel(Proxy::HTTP, ntlmProxy.address(), Credentials("alice", "secret", "CORP"));
    c.connect("192.0.2.7:443");
    const std::string request = ntlmProxy.requests().at(2);
    const std::string prefix = "Proxy-authorization: NTLM ";
    const size_t at = request.find(prefix);
    ASSERT_NE(std::string::npos, at);
    const size_t end = request.find("\r\n", at);
    const Memory type3 = Base64::decode(String(request.substr(at + prefix.size(), end - at - prefix.size()).c_str()).clone());
    // Guards the reads below: byte 8 holds the message type, and in this message the payload
    // starts at offset 72.
    ASSERT_GT(type3.size(), 72u);
    EXPECT_EQ(3, type3[8]);
    // The workstation is the target's host text.
    const std::string payload(reinterpret_cast<const char*>(type3.array()) + 72, type3.size() - 72);
    EXPECT_EQ(0u, payload.find(std::string("C\0O\0R\0P\0a\0l\0i\0c\0e\0" "1\0009\0002\0.\0000\0.\0002\0.\0007\0", 36)));
}

// The proxy answers the first NTLM message with the bare scheme name and no challenge, so there is
// nothing to compute a reply from. The second connection in the script would succeed, so the count
// of 1 shows that it was not tried.
TEST_F(HttpConnect, BareNtlmChallengeFailsAtOnceWithoutReconnecting)
{
    FakeProxy proxy({{FakeProxy::header("HTTP/1.1 407 Denied\r\nProxy-Authenticate: NTLM\r\n\r\n"),
                      FakeProxy::header("HTTP/1.1 407 Denied\r\nProxy-Authenticate: NTLM\r\n\r\n")},
                     {FakeProxy::header(kOk)}});
    Channel c = channel(Proxy::HTTP, proxy.address(), kAlice);
    EXPECT_THROW(c.connect("192.0.2.7:443"), ENTLM);
    EXPECT_EQ(1, proxy.connections());
}

// A reply header is read up to its blank line within 1 MiB: one that has
// not ended there fails the step, so the rest of it never reaches the
// tunnel; one that has ended opens the tunnel, whose first bytes are the
// remote end's, however many short lines it had.
TEST_F(HttpConnect, AReplyHeaderWithoutItsEndWithinTheLimitFailsTheStep)
{
    const std::string status = "HTTP/1.0 200 OK\r\n";
    // 100000 lines of 6 bytes make 600000, well below 1 MiB, so this header tests the number of
    // lines and not the size.
    std::string shortLines = status;
    for (int i = 0; i < 100000; ++i) {
        shortLines += "X: y\r\n";
    }
    struct Case {
        const char* name;
        std::string header;
        bool opens;
    };
    // The sizes sit on both sides of the limit. "HTTP/1.0 200 " has 13 characters, so the first
    // header is 0x100001 bytes. In the second, 7 stands for "X: " and the four closing bytes,
    // which makes exactly 0x100000.
    const Case cases[] = {
        {"1 MiB and one byte without its end", "HTTP/1.0 200 " + std::string(0x100000 + 1 - 13, 'a'), false},
        {"1 MiB with its end", status + "X: " + std::string(0x100000 - status.size() - 7, 'a') + "\r\n\r\n", true},
        {"100,000 short lines with its end", shortLines + "\r\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        z2test::LogCapture lines;
        FakeProxy proxy({{FakeProxy::header(c.header + "the remote end's")}});
        Channel tunnel = channel(Proxy::HTTP, proxy.address());
        // The wait only bounds a hang: a header of a MiB is read in small pieces.
        if (!c.opens) {
            EXPECT_THROW(tunnel.connect("192.0.2.7:443", 30000), EHttpProxyIO);
            EXPECT_EQ(std::vector<std::string>{"reply header without its end within 1048576 bytes"},
                      lines.texts("HttpProxyIO", "connect"));
            continue;
        }
        tunnel.connect("192.0.2.7:443", 30000);
        EXPECT_EQ(0, tunnel.http().getType());
        EXPECT_EQ("the remote end's", tunnel.readTunnel(16));
    }
}

// ESocket is caught first because the IOException handler would take it as well and hide the
// difference. The caller must get an IOException that is not an ESocket, after one call of the
// hook.
TEST_F(HttpConnect, FailedConnectionToTheProxyIsNotifiedAsAPlainIOException)
{
    const int port = z2test::freeLoopbackPort();
    Channel c = channel(Proxy::HTTP, "127.0.0.1:" + std::to_string(port));
    try {
        c.connect("192.0.2.7:443");
        ADD_FAILURE() << "connected";
    } catch (const ESocket&) {
        ADD_FAILURE() << "the socket exception's class was kept";
    } catch (const IOException&) {
    }
    EXPECT_EQ(1, notify.connectionFailed);
}

TEST_F(HttpConnect, FailedReconnectionIsNotified)
{
    // The proxy closes after its refusal and listens no more.
    FakeProxy proxy({{FakeProxy::header(k407Basic, true)}});
    Channel c = channel(Proxy::HTTP, proxy.address(), kAlice);
    EXPECT_THROW(c.connect("192.0.2.7:443"), IOException);
    EXPECT_EQ(1, notify.connectionFailed);
    const std::vector<std::string> connectLines = capture.texts("HttpProxyIO", "connect");
    // The scheme was already chosen when the reconnection failed, so its name is in the log
    // although the request with credentials never got through.
    EXPECT_NE(connectLines.end(), std::find(connectLines.begin(), connectLines.end(), "BASIC"));
}

// Each connector ---------------------------------------------------------

template <class Connector>
bool thrownBy(const IOException& e)
{
    // The pointer form of the cast gives null for another class instead of throwing. Each instance
    // is a plain function, so a table row can hold a pointer to the one for its exception class.
    return dynamic_cast<const Connector*>(&e) != nullptr;
}

// A proxy that sends part of a reply and falls silent: the time-out bounds
// the whole reply, so connect ends soon after it with the connector's own
// exception. The transport's receive time-out would end it otherwise, later
// and with another exception.
TEST(ProxyReplyTime, APartOfAReplyThenSilenceEndsWithinTheTimeOut)
{
    struct Case {
        const char* what;
        Proxy::Type type;
        FakeProxy::Script script;
        bool (*fromTheConnector)(const IOException&);
    };
    // Each reply stops in the middle of a different step. For example, the last row sends 6 of the
    // 10 bytes of kGranted: the header and half of the address.
    const Case cases[] = {
        {"HTTP header", Proxy::HTTP, {{FakeProxy::header("HTTP/1.0 200 Connection est")}},
         thrownBy<EHttpProxyIO>},
        {"HTTP body", Proxy::HTTP, {{FakeProxy::header("HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nabc")}},
         thrownBy<EHttpProxyIO>},
        {"SOCKS4 reply", Proxy::SOCKS4, {{FakeProxy::bytes(9, unhex("005a"))}}, thrownBy<ESocks4IO>},
        {"SOCKS5 method", Proxy::SOCKS5, {{FakeProxy::bytes(4, unhex("05"))}}, thrownBy<ESocks5IO>},
        {"SOCKS5 authentication", Proxy::SOCKS5,
         {{FakeProxy::bytes(4, unhex("0502")), FakeProxy::bytes(14, unhex("01"))}}, thrownBy<ESocks5IO>},
        {"SOCKS5 connection", Proxy::SOCKS5,
         {{FakeProxy::bytes(4, unhex("0500")), FakeProxy::bytes(10, kGranted.substr(0, 6))}},
         thrownBy<ESocks5IO>},
    };
    const unsigned int timeOut = 300;
    for (const Case& k : cases) {
        FakeProxy proxy(k.script);
        Channel c = channel(k.type, proxy.address(), kAlice);
        // Set far above the 300 ms given to connect, so that the two limits can be told apart by
        // time as well as by exception.
        c.top->recvtimeout(5000);
        const auto start = std::chrono::steady_clock::now();
        try {
            c.connect("192.0.2.10:80", timeOut);
            ADD_FAILURE() << k.what << ": connected";
        } catch (const IOException& e) {
            EXPECT_TRUE(k.fromTheConnector(e)) << k.what << ": " << text(e.toString());
        }
        // The limit is 0.3 + 1 = 1.3 seconds: room for a slow machine, yet far less than the
        // transport's 5 seconds.
        EXPECT_LT(z2test::secondsSince(start), timeOut / 1000.0 + 1) << k.what;
    }
}

}  // namespace
}  // namespace z2iveroded
