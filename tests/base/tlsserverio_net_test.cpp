// The TLS server layer on loopback against peers it does not know: openssl
// s_client directly and through its HTTP CONNECT option, and our client
// layer through a real squid tunnel; and a connection whose set-up fails
// costs only itself, the next client is still accepted.
#include "libs/base/net/errors.h"
#include "libs/base/net/proxy.h"
#include "libs/base/net/proxyio.h"
#include "libs/base/tls/tlsio.h"
#include "libs/base/tls/tlsserverio.h"
#include "tests/base/proxyservers.h"
#include "tests/openssl/pki.h"
#include "tests/support/childprocess.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

using namespace z2iveroded;

namespace {

const unsigned int kWait = 10000;
const std::chrono::seconds kChildWait(10);

class TlsServerTest : public z2test::PkiTest {
protected:
    void SetUp() override
    {
        PkiTest::SetUp();
        makeCa("ca", "/CN=Test CA");
        makeCa("other", "/CN=Other CA");
        makeLeaf("server", "ca", "/CN=localhost");
        makePkcs12("server.p12", "server", "leaf", "pw");
        m_serverData.setCertFile(copy(path("server.p12").c_str()));
        m_serverData.setPassword("pw");
        m_serverData.setVerifyCert(false);
        m_serverData.configure(false);
        m_clientData.setCaFile(copy(path("ca.pem").c_str()));
        m_clientData.setPeerName("localhost");
        m_clientData.setVerifyCertHostNameMatch(true);
        m_clientData.configureNoError();
        listen(IO::create("ssl", IO::SERVER));
    }

    // Puts server over a listening TCP channel on 127.0.0.1.
    void listen(IO* server)
    {
        m_listener = server;
        gc::Pointer<IO> socket(IO::create(IO::SERVER, IO::TCP));
        m_listener->setNext(socket);
        static_cast<TlsServerIO&>(*m_listener).setTlsData(m_serverData);
        m_listener->listen(Address(String("127.0.0.1"), String("0")), true, 8, String());
    }

    std::string port() const { return std::string(m_listener->getLocalHost().getPort().str()); }

    // Our TLS client over connector (a TCP channel or a proxy connector
    // holding one), connected to the listener.
    gc::Pointer<IO> connectClient(gc::Pointer<IO> connector)
    {
        gc::Pointer<IO> client(IO::create("ssl", IO::CLIENT));
        client->setNext(connector);
        static_cast<TlsIO&>(*client).setTlsData(m_clientData);
        client->create();
        client->connect(m_listener->getLocalHost(), kWait, nomutex, String());
        return client;
    }

    gc::Pointer<IO> connectClient() { return connectClient(gc::Pointer<IO>(IO::create(IO::CLIENT, IO::TCP))); }

    // The next accepted layer; its handshake runs on its first use.
    gc::Pointer<IO> accept()
    {
        gc::Pointer<IO> accepted(m_listener->accept(kWait, nomutex));
        EXPECT_TRUE(accepted.valid());
        return accepted;
    }

    static std::string versionOf(const gc::Pointer<IO>& layer)
    {
        return std::string(static_cast<const TlsIO&>(*layer).getCipher().getVersion().str());
    }

    TlsData m_serverData;
    TlsData m_clientData;
    gc::Pointer<IO> m_listener;
};

// openssl s_client against the listener, verifying its certificate with
// caFile; directly, or through its HTTP CONNECT option with the listener as
// the proxy. Its standard output carries only what the server sends, its
// summary goes to log.
std::vector<std::string> sClient(const std::string& port, const std::string& protocol, const std::string& caFile,
                                 bool throughConnect)
{
    const std::string listener = "127.0.0.1:" + port;
    std::vector<std::string> argv = {"openssl", "s_client", protocol, "-brief", "-CAfile", caFile,
                                     "-verify_return_error", "-verify_hostname", "localhost"};
    const std::vector<std::string> address =
        throughConnect ? std::vector<std::string>{"-connect", "localhost:443", "-proxy", listener}
                       : std::vector<std::string>{"-connect", listener, "-servername", "localhost"};
    argv.insert(argv.end(), address.begin(), address.end());
    return argv;
}

}  // namespace

TEST_F(TlsServerTest, OpensslClientTalksToUsDirectlyAndThroughItsConnectRequest)
{
    struct Case {
        const char* protocol;
        const char* version;
        bool throughConnect;
    };
    const Case cases[] = {
        {"-tls1_2", "TLSv1.2", false},
        {"-tls1_3", "TLSv1.3", false},
        {"-tls1_2", "TLSv1.2", true},
        {"-tls1_3", "TLSv1.3", true},
    };
    for (const Case& c : cases) {
        const std::string name = std::string(c.protocol) + (c.throughConnect ? "-connect" : "-direct");
        SCOPED_TRACE(name);
        z2test::ChildProcess client(sClient(port(), c.protocol, path("ca.pem"), c.throughConnect),
                                    path("s_client" + name + ".log"), z2test::ChildProcess::PIPE_OUTPUT,
                                    z2test::ChildProcess::FED_INPUT);
        gc::Pointer<IO> accepted = accept();
        ASSERT_TRUE(accepted.valid());
        ASSERT_TRUE(client.writeInput("hello from s_client\n"));
        // select gives the handshake the whole wait; a blocking read's
        // first select gives it only 100 ms.
        ASSERT_TRUE(accepted->select(kWait, nomutex));
        EXPECT_EQ(String("hello from s_client\n"), accepted->read(20, nomutex));
        accepted->write(String("hello from the server\n"), nomutex);
        EXPECT_EQ("hello from the server", client.readLine(kChildWait));
        EXPECT_EQ(c.version, versionOf(accepted));
        accepted->close();
    }
}

TEST_F(TlsServerTest, OpensslClientThatDoesNotTrustOurCertificateNeverReachesUs)
{
    z2test::ChildProcess client(sClient(port(), "-tls1_3", path("other.pem"), false), path("s_client.log"),
                                z2test::ChildProcess::PIPE_OUTPUT, z2test::ChildProcess::FED_INPUT);
    gc::Pointer<IO> accepted = accept();
    ASSERT_TRUE(accepted.valid());
    client.writeInput("never delivered\n");
    EXPECT_THROW(accepted->select(kWait, nomutex), ETlsIO);
    EXPECT_EQ("", client.readLine(std::chrono::milliseconds(100)));
}

namespace {

// squid on 127.0.0.1 that tunnels CONNECT requests of loopback clients
// without authentication.
class TlsServerThroughSquid : public TlsServerTest {
protected:
    void SetUp() override
    {
        TlsServerTest::SetUp();
        // squid drops to its own account as root and still reaches its files.
        ::chmod(path("").c_str(), 0711);
        const std::string dir = path("squid");
        ASSERT_TRUE(run("mkdir squid"));
        z2test::giveTo(dir, "proxy");
        m_squid = z2test::startOnFreePort(
            [&](int port) {
                write("squid/squid.conf", z2test::squidConfig(dir, port,
                                                              "acl loopback src 127.0.0.1/32\n"
                                                              "http_access allow loopback\n"
                                                              "http_access deny all\n"));
                z2test::giveTo(dir + "/squid.conf", "proxy");
                return std::vector<std::string>{"squid", "-N", "-f", dir + "/squid.conf"};
            },
            path("squid.out"), std::chrono::seconds(30));
    }

    // The HTTP CONNECT connector to squid over a TCP channel.
    gc::Pointer<IO> squidConnector() const
    {
        const Proxy setting(Proxy::HTTP, copy(("127.0.0.1:" + std::to_string(m_squid.port)).c_str()));
        gc::Pointer<IO> connector(setting.create());
        gc::Pointer<IO> transport(IO::create(IO::CLIENT, IO::TCP));
        connector->setNext(transport);
        return connector;
    }

    z2test::PortServer m_squid;
};

}  // namespace

TEST_F(TlsServerThroughSquid, OurClientReachesOurServerThroughTheTunnel)
{
    gc::Pointer<IO> connector = squidConnector();
    EXPECT_STREQ("HttpConnectIO", connector->getClassName());
    std::future<gc::Pointer<IO>> client =
        std::async(std::launch::async, [this, connector] { return connectClient(connector); });
    gc::Pointer<IO> accepted = accept();
    ASSERT_TRUE(accepted.valid());
    accepted->write(String("from the server"), nomutex);
    gc::Pointer<IO> ours = client.get();
    EXPECT_EQ(String("from the server"), ours->read(15, nomutex));
    ours->write(String("from the client through squid"), nomutex);
    EXPECT_EQ(String("from the client through squid"), accepted->read(29, nomutex));
    EXPECT_EQ(String("localhost"), ours->getAttribute("cn"));
}

namespace {

// A TLS layer whose TLS state cannot be made.
class UnmadeTlsIO : public TlsIO {
public:
    void createTls() override { throw ETlsIO("ETlsIO", __FILE__, __LINE__); }
};

// A server layer whose first accepted connection fails its set-up.
class FirstSetUpFailsServer : public TlsServerIO {
public:
    IO* createClientIo() override { return ++made == 1 ? new UnmadeTlsIO : TlsServerIO::createClientIo(); }

    int made = 0;
};

// A plain TCP connection to 127.0.0.1:port, closed by the destructor.
class RawClient {
public:
    explicit RawClient(const std::string& port) : m_fd(z2test::connectToLoopback(std::stoi(port))) {}
    ~RawClient() { close(); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return m_fd >= 0; }

    void close()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }

    // Whether the server closed the connection within the time.
    bool closedByPeer(std::chrono::milliseconds within)
    {
        pollfd ready{m_fd, POLLIN, 0};
        char byte;
        return ::poll(&ready, 1, static_cast<int>(within.count())) == 1 && ::recv(m_fd, &byte, 1, 0) == 0;
    }

private:
    int m_fd;
};

}  // namespace

TEST_F(TlsServerTest, AConnectionWhoseSetUpFailsIsClosedAndTheNextClientAccepted)
{
    auto* server = new FirstSetUpFailsServer;
    listen(server);
    RawClient first(port());
    ASSERT_TRUE(first.connected());
    std::future<gc::Pointer<IO>> second = std::async(std::launch::async, [this] { return connectClient(); });
    gc::Pointer<IO> accepted = accept();
    ASSERT_TRUE(accepted.valid());
    EXPECT_EQ(2, server->made);
    EXPECT_TRUE(first.closedByPeer(std::chrono::milliseconds(kWait)));
    accepted->write(String("second"), nomutex);
    EXPECT_EQ(String("second"), second.get()->read(6, nomutex));
}

TEST_F(TlsServerTest, AClientThatClosesAtOnceCostsOnlyItsOwnLayer)
{
    RawClient first(port());
    ASSERT_TRUE(first.connected());
    first.close();
    std::future<gc::Pointer<IO>> second = std::async(std::launch::async, [this] { return connectClient(); });
    gc::Pointer<IO> lost = accept();
    ASSERT_TRUE(lost.valid());
    EXPECT_THROW(lost->select(kWait, nomutex), ESocketNullByteRecv);
    gc::Pointer<IO> accepted = accept();
    ASSERT_TRUE(accepted.valid());
    accepted->write(String("second"), nomutex);
    EXPECT_EQ(String("second"), second.get()->read(6, nomutex));
}
