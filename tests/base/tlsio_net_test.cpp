// The two "ssl" layers from the registry on loopback: a TLS server layer
// over a listening socket channel and a TLS client layer over a connecting
// one.
#include "libs/base/net/errors.h"
#include "libs/base/tls/tlsio.h"
#include "libs/base/tls/tlsserverio.h"
#include "tests/openssl/pki.h"
#include "tests/support/childprocess.h"
#include "tests/support/receiveuntilclosed.h"

#include <gtest/gtest.h>

#include <future>
#include <string>

using namespace z2iveroded;

namespace {

// Connects the TLS server and client layers over real loopback TCP, and runs the client layer
// against the openssl program's own server. The fixture makes a CA and a certificate for
// localhost, prepares the settings of both sides and leaves a server layer listening;
// connectClient builds a client layer and connects it there. A layer is put together in a fixed
// order: the socket goes beneath it, then come the TLS settings, and only then does it listen or
// connect. Both ends must be active at once, because the client's connect includes the handshake.
class TlsLoopbackTest : public z2test::PkiTest {
protected:
    void SetUp() override
    {
        PkiTest::SetUp();
        makeCa("ca", "/CN=Test CA");
        makeLeaf("server", "ca", "/CN=localhost");
        makePkcs12("server.p12", "server", "leaf", "pw");
        m_serverData.setCertFile(copy(path("server.p12").c_str()));
        // The password that makePkcs12 was given above; the key in the file cannot be opened with
        // another.
        m_serverData.setPassword("pw");
        // The client settings name no certificate, so the server must not insist on verifying one.
        m_serverData.setVerifyCert(false);
        m_serverData.configure(false);
        m_clientData.setCaFile(copy(path("ca.pem").c_str()));
        // Has to agree with the name in the server certificate, since the host name match is
        // turned on below.
        m_clientData.setPeerName("localhost");
        m_clientData.setVerifyCertHostNameMatch(true);
        m_clientData.configureNoError();

        m_listener = IO::create("ssl", IO::SERVER);
        gc::Pointer<IO> socket(IO::create(IO::SERVER, IO::TCP));
        m_listener->setNext(socket);
        // The cast relies on the registry giving a TlsServerIO for "ssl" with IO::SERVER, which
        // the first test checks.
        static_cast<TlsServerIO&>(*m_listener).setTlsData(m_serverData);
        // Port 0 lets the system pick a free one, so parallel runs do not collide; connectClient
        // asks the listener for the real address.
        m_listener->listen(Address(String("127.0.0.1"), String("0")), true, 8, String());
    }

    // Blocks until the handshake is done and the certificate checked, so the server side has to be
    // served by another thread meanwhile.
    gc::Pointer<IO> connectClient()
    {
        gc::Pointer<IO> client(IO::create("ssl", IO::CLIENT));
        gc::Pointer<IO> socket(IO::create(IO::CLIENT, IO::TCP));
        client->setNext(socket);
        static_cast<TlsIO&>(*client).setTlsData(m_clientData);
        client->create();
        client->connect(m_listener->getLocalHost(), 5000, nomutex, String());
        return client;
    }

    TlsData m_serverData;
    TlsData m_clientData;
    gc::Pointer<IO> m_listener;
};

}  // namespace

TEST_F(TlsLoopbackTest, TheRegistryGivesBothLayersUnderOneName)
{
    EXPECT_STREQ("TlsServerIO", m_listener->getClassName());
    EXPECT_STREQ("TlsIO", gc::Pointer<IO>(IO::create("ssl", IO::CLIENT))->getClassName());
}

TEST_F(TlsLoopbackTest, AnAcceptedConnectionIsATlsServerForAConnectingClient)
{
    // On a second thread, because connect waits for the server's half of the handshake, which this
    // thread performs only in its first write below.
    std::future<gc::Pointer<IO>> client = std::async(std::launch::async, [this] { return connectClient(); });
    gc::Pointer<IO> accepted(m_listener->accept(5000, nomutex));
    ASSERT_TRUE(accepted.valid());
    // The listener is a TlsServerIO, but what it hands out is an ordinary TlsIO acting as server.
    EXPECT_STREQ("TlsIO", accepted->getClassName());
    accepted->write(String("world"), nomutex);  // handshakes as server first
    // Also rethrows here whatever connect threw on its thread.
    gc::Pointer<IO> ours = client.get();
    EXPECT_EQ(String("world"), ours->read(5, nomutex));
    ours->write(String("hello"), nomutex);
    EXPECT_EQ(String("hello"), accepted->read(5, nomutex));
    // Taken from the subject of the server's certificate, "/CN=localhost".
    EXPECT_EQ(String("localhost"), ours->getAttribute("cn"));
}

TEST_F(TlsLoopbackTest, NoConnectionWithinTheWaitGivesNull)
{
    // Running out of time is no error: accept returns null, so callers must test the pointer
    // before using it.
    EXPECT_EQ(nullptr, m_listener->accept(100, nomutex));
}

TEST_F(TlsLoopbackTest, OurClientAgainstOpensslServerInBothProtocolVersions)
{
    struct Case {
        const char* protocol;
        const char* peerName;
        bool accepted;
    };
    // The last row keeps the server as it is and changes only the expected name, so a refusal can
    // come from the name check alone.
    const Case cases[] = {
        {"-tls1_2", "localhost", true},
        {"-tls1_3", "localhost", true},
        {"-tls1_3", "elsewhere", false},
    };
    for (const Case& c : cases) {
        const z2test::PortServer server = z2test::startOnFreePort(
            [&](int port) {
                return std::vector<std::string>{"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port),
                                                "-cert", path("server.pem"), "-key", path("leaf.key"), c.protocol,
                                                "-www"};
            },
            path("s_server.log"), std::chrono::seconds(10));
        const int port = server.port;
        // Set after the settings were configured in SetUp and still effective, as the refused case
        // shows.
        m_clientData.setPeerName(c.peerName);
        gc::Pointer<IO> client(IO::create("ssl", IO::CLIENT));
        gc::Pointer<IO> socket(IO::create(IO::CLIENT, IO::TCP));
        client->setNext(socket);
        static_cast<TlsIO&>(*client).setTlsData(m_clientData);
        client->create();
        const Address address(String("127.0.0.1"), copy(std::to_string(port).c_str()));
        if (!c.accepted) {
            // The mismatch surfaces in connect itself, before the caller can send anything.
            EXPECT_THROW(client->connect(address, 5000, nomutex, String()), ETlsIO) << c.peerName;
            continue;
        }
        client->connect(address, 5000, nomutex, String());
        // With "-www" the server answers a request with a status page and then closes, which is
        // what ends the read below.
        client->write(String("GET / HTTP/1.0\r\n\r\n"), nomutex);
        const std::string reply = z2test::receiveUntilClosed(*client);
        EXPECT_EQ(0u, reply.find("HTTP/1.0 200 ok")) << c.protocol;
        const String version = static_cast<TlsIO&>(*client).getCipher().getVersion();
        // Checks the version actually negotiated, so "-tls1_2" must give "TLSv1.2" and both other
        // rows could only give "TLSv1.3".
        EXPECT_EQ(std::string(c.protocol) == "-tls1_2" ? "TLSv1.2" : "TLSv1.3", std::string(version.str()));
    }
}
