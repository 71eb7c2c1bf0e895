/*
 * Runs the TLS wrapper against the openssl command-line tool over loopback TCP, once as the client
 * and twice as the server. Outgoing data passes from the TLS object through the SCallback bridge
 * to a SocketEnd and out of its descriptor, and incoming data takes the same path back. Socket
 * failures leave SocketEnd as exceptions. The tests finish configuring the fixture's context
 * before they build a connection from it, and set the client or server mode before the handshake.
 */
#include "libs/openssl/tls_wrapper.h"
#include "tests/openssl/pki.h"
#include "tests/support/childprocess.h"
#include "tests/support/logcapture.h"

#include "libs/base/net/errors.h"
#include "libs/openssl/bio_s_callback_wrapper.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace z2iveroded {
namespace tls {
namespace {

using z2test::ChildProcess;

// The bridge's target over a blocking loopback socket (with a time-out,
// so that nothing waits forever).
class SocketEnd : public SCallback::Notify {
public:
    explicit SocketEnd(int fd) : m_fd(fd)
    {
        // Ten seconds per call. A receive that runs out of time returns -1 and so ends as ESocket,
        // a send as ESocketDisconnection.
        timeval limit{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    }
    // The descriptor belongs to this object from construction on, hence no copies: two of them
    // would close the same number twice.
    ~SocketEnd() override { ::close(m_fd); }
    SocketEnd(const SocketEnd&) = delete;
    SocketEnd& operator=(const SocketEnd&) = delete;

    int send(const char* data, int n) override
    {
        // Without MSG_NOSIGNAL, writing to a connection that the peer has closed would raise
        // SIGPIPE and end the whole test program instead of throwing.
        const ssize_t sent = ::send(m_fd, data, static_cast<size_t>(n), MSG_NOSIGNAL);
        if (sent <= 0) {
            throw ESocketDisconnection("ESocketDisconnection", __FILE__, __LINE__);
        }
        // May be less than n; the caller learns from the count how much is still to be sent.
        return static_cast<int>(sent);
    }
    int recv(char* buffer, int n) override
    {
        const ssize_t received = ::recv(m_fd, buffer, static_cast<size_t>(n), 0);
        // Zero is the peer's orderly close and gets its own exception type, so that it can be told
        // from a failure or a time-out below.
        if (received == 0) {
            throw ESocketNullByteRecv("ESocketNullByteRecv", __FILE__, __LINE__);
        }
        if (received < 0) {
            throw ESocket("ESocket", __FILE__, __LINE__);
        }
        return static_cast<int>(received);
    }
    // Empty because the destructor closes the descriptor; closing here too would do it twice.
    void close() override {}

private:
    int m_fd;
};

// A TLS connection of ours over one loopback socket.
class SocketConnection {
public:
    SocketConnection(TLS::Context& context, int fd) : m_end(fd), m_tls(context)
    {
        // The bridge gets its target before the TLS object gets the bridge. One bridge serves both
        // reading and writing.
        m_bridge.setNotify(m_end);
        m_tls.setIO(m_bridge, m_bridge);
    }
    // Runs before any member is destroyed, so the bridge and the socket still exist while the
    // connection is taken down.
    ~SocketConnection() { m_tls.destroy(); }
    SocketConnection(const SocketConnection&) = delete;
    SocketConnection& operator=(const SocketConnection&) = delete;

    TLS& tls() { return m_tls; }

    std::string readAll()
    {
        std::string received;
        char buffer[4096];
        // Stops at the first result of zero or less without asking why, so an error also returns
        // what had arrived by then. It suits a peer that closes after its reply; a silent one
        // costs the receive time-out.
        for (int n = m_tls.read(buffer, sizeof buffer); n > 0; n = m_tls.read(buffer, sizeof buffer)) {
            received.append(buffer, static_cast<size_t>(n));
        }
        return received;
    }

private:
    // Members are destroyed in reverse order: the TLS object, the bridge, then the socket. Keep
    // this order, or the bridge could outlive its target.
    SocketEnd m_end;
    SCallback m_bridge;
    TLS m_tls;
};

class TlsPeerTest : public z2test::PkiTest {
protected:
    void SetUp() override
    {
        PkiTest::SetUp();
        makeCa("ca", "/CN=Test CA");
        makeCa("other", "/CN=Other CA");
        makeLeaf("server", "ca", "/CN=localhost");
        // Signed by the other CA on purpose: the refusal test needs a client certificate with a
        // valid chain but the wrong issuer.
        makeLeaf("client", "other", "/CN=client");
    }

    void TearDown() override
    {
        m_context.destroy();
        PkiTest::TearDown();
    }

    TLS::Context m_context{String("tls1.2")};
};

TEST_F(TlsPeerTest, OurClientAgainstOpensslServer)
{
    const z2test::PortServer server = z2test::startOnFreePort(
        [&](int port) {
            // With -www the server answers a GET with a status page that names the cipher in use,
            // which the last check relies on.
            return std::vector<std::string>{"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port),
                                            "-cert", path("server.pem"), "-key", path("leaf.key"), "-www"};
        },
        path("s_server.log"), std::chrono::seconds(10));
    const int port = server.port;

    ASSERT_EQ(1, m_context.loadCaFile(path("ca.pem").c_str()));
    m_context.setVerify(SSL_VERIFY_PEER);
    const int fd = z2test::connectToLoopback(port);
    ASSERT_GE(fd, 0);
    SocketConnection connection(m_context, fd);
    connection.tls().setClientMode();
    // Must come before connect, as the name travels in the client's first handshake message.
    connection.tls().setServerName("localhost");
    ASSERT_EQ(1, connection.tls().connect()) << TLS::getErrors().str();
    EXPECT_EQ(X509_V_OK, connection.tls().getVerifyResult());
    const X509Cert peer(connection.tls().getPeerCertificate());
    EXPECT_EQ("localhost", std::string(peer.getSubjectName().getCN().str()));

    const std::string request = "GET / HTTP/1.0\r\n\r\n";
    ASSERT_EQ(static_cast<int>(request.size()), connection.tls().write(request.data(), static_cast<int>(request.size())));
    const std::string reply = connection.readAll();
    EXPECT_EQ(0u, reply.find("HTTP/1.0 200 ok")) << reply.substr(0, 200);
    EXPECT_NE(std::string::npos, reply.find(connection.tls().getCipher().getName().str())) << "the server reports our cipher";
}

TEST_F(TlsPeerTest, OpensslClientAgainstOurServer)
{
    makePkcs12("server.p12", "server", "leaf", "secret", "ca");
    ASSERT_EQ(1, m_context.usePkcs12File(path("server.p12").c_str(), "secret"));

    int listenerPort = 0;
    // Listening starts before the child does, so its connection waits in the queue until accept
    // and cannot come too early.
    const int listener = z2test::listenOnLoopback(1, listenerPort);
    const std::string port = std::to_string(listenerPort);

    // -verify_return_error makes the client break off if our chain does not verify. -quiet keeps
    // session details out of the output, so the first line is ours, and keeps the client running
    // after echo's input ends.
    ChildProcess client({"sh", "-c",
                         "echo hello | openssl s_client -connect 127.0.0.1:" + port +
                             " -servername localhost -verify_return_error -CAfile '" + path("ca.pem") + "' -quiet"},
                        path("s_client.log"), ChildProcess::PIPE_OUTPUT);
    const int fd = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    ASSERT_GE(fd, 0);
    SocketConnection connection(m_context, fd);
    connection.tls().setServerMode();
    ASSERT_EQ(1, connection.tls().accept()) << TLS::getErrors().str();

    char buffer[64];
    const int n = connection.tls().read(buffer, sizeof buffer);
    ASSERT_GT(n, 0);
    EXPECT_EQ("hello\n", std::string(buffer, static_cast<size_t>(n)));
    ASSERT_EQ(4, connection.tls().write("bye\n", 4));
    EXPECT_EQ("bye", client.readLine(std::chrono::seconds(10)));
    connection.tls().shutdown();
}

// A client certificate from an issuer outside the allowed list is refused
// by our server, with its ERROR line.
TEST_F(TlsPeerTest, OurServerRefusesAClientOfAnotherIssuer)
{
    ASSERT_EQ(1, m_context.useCertificateFile(path("server.pem").c_str(), ""));
    ASSERT_EQ(1, m_context.usePrivateKeyFile(path("leaf.key").c_str()));
    // Both issuers are trusted, so the client's chain verifies and the allowed list alone, holding
    // just ca.pem, causes the refusal.
    ASSERT_TRUE(run("cat ca.pem other.pem >both.pem"));
    ASSERT_EQ(1, m_context.loadCaFile(path("both.pem").c_str()));
    ASSERT_TRUE(m_context.setAllowedCaFile(path("ca.pem").c_str()));
    m_context.setVerify(SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT);

    int listenerPort = 0;
    const int listener = z2test::listenOnLoopback(1, listenerPort);
    const std::string port = std::to_string(listenerPort);

    ChildProcess client({"sh", "-c",
                         "echo hello | openssl s_client -connect 127.0.0.1:" + port + " -CAfile '" + path("ca.pem") +
                             "' -cert '" + path("client.pem") + "' -key '" + path("leaf.key") + "' -quiet"},
                        path("s_client.log"));
    const int fd = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    ASSERT_GE(fd, 0);
    // Made before the handshake, during which the line checked below is logged.
    z2test::LogCapture capture;
    SocketConnection connection(m_context, fd);
    connection.tls().setServerMode();
    const int result = connection.tls().accept();
    if (result == 1) {
        // TLS 1.3 ends the handshake before the client's certificate is judged.
        char buffer[16];
        EXPECT_LE(connection.tls().read(buffer, sizeof buffer), 0);
    }
    EXPECT_EQ(X509_V_ERR_INVALID_CA, connection.tls().getVerifyResult());
    EXPECT_EQ(std::vector<std::string>{"issuer /CN=Other CA is not allowed(cert=/CN=client)"},
              capture.texts("TLS.Context", "verifyCallback"));
    // The refusal can leave entries in this thread's OpenSSL error queue, where a later test would
    // find them.
    TLS::clearError();
}

}  // namespace
}  // namespace tls
}  // namespace z2iveroded
