// The TLS layer over both ends of a local stream pair: one end handshakes as
// client, the other (through select) as server, with certificates made by
// the openssl program.
#include "libs/base/net/errors.h"
#include "libs/base/net/socketio.h"
#include "libs/base/tls/tlsio.h"
#include "tests/openssl/pki.h"
#include "tests/support/logcapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

using namespace z2iveroded;

namespace {

std::string text(const String& s)
{
    return std::string(s.array(), s.length());
}

class TlsIOTest : public z2test::PkiTest {
protected:
    void SetUp() override
    {
        PkiTest::SetUp();
        makeCa("ca", "/CN=Test CA");
        Leaf leaf;
        leaf.extensions += "subjectAltName = DNS:delta,DNS:epsilon\n";
        leaf.extensions.replace(leaf.extensions.find("subjectAltName = DNS:localhost\n"),
                                sizeof "subjectAltName = DNS:localhost\n" - 1, "");
        makeLeaf("server", "ca", "/CN=gamma/O=Org/OU=Unit", leaf);
        makePkcs12("server.p12", "server", "leaf", "pw");
        m_serverData.setCertFile(copy(path("server.p12").c_str()));
        m_serverData.setPassword("pw");
        m_serverData.setVerifyCert(false);
        m_serverData.configure(false);
        m_clientData.setCaFile(copy(path("ca.pem").c_str()));
        m_clientData.setVerifyCert(true);
        m_clientData.setVerifyCertHostNameMatch(true);
        m_clientData.configureNoError();

        SocketIO::getSocketIoPair(m_clientEnd, m_serverEnd);
        m_client = gc::Pointer<IO>(new TlsIO);
        m_server = gc::Pointer<IO>(new TlsIO);
        m_client->setNext(m_clientEnd);
        m_server->setNext(m_serverEnd);
        tlsClient().setTlsData(m_clientData);
        tlsServer().setTlsData(m_serverData);
        m_client->create();
        m_server->create();
    }

    TlsIO& tlsClient() { return static_cast<TlsIO&>(*m_client); }
    TlsIO& tlsServer() { return static_cast<TlsIO&>(*m_server); }

    // The server's first select handshakes it; the client handshakes and
    // checks the certificate as connect does after connecting, then sends
    // one byte, which ends the server's select.
    void handshake() { handshake({}); }

    // As handshake(), with a CONNECT request sent first in pieces, each a
    // moment after the last; returns the server's answer to it.
    std::string handshake(const std::vector<std::string>& preamble)
    {
        std::string answer;
        std::future<void> server = std::async(std::launch::async, [this] {
            char byte;
            try {
                if (m_server->select(5000, nomutex)) {
                    m_server->recv(&byte, 1, nomutex);
                }
            } catch (...) {
                m_serverEnd->close();  // the client's waits end too
                throw;
            }
        });
        tlsClient().setClientMode();
        try {
            for (const std::string& piece : preamble) {
                m_clientEnd->write(piece.data(), static_cast<int>(piece.size()), nomutex);
                std::this_thread::sleep_for(std::chrono::milliseconds(150));
            }
            if (!preamble.empty()) {
                answer = text(m_clientEnd->read(38, nomutex));
            }
            EXPECT_TRUE(tlsClient().completeHandcheck(5000, nomutex));
            tlsClient().checkCertificat();
            m_client->write(String("!"), nomutex);
        } catch (...) {
            m_client->close();
            server.wait();
            throw;
        }
        server.get();
        return answer;
    }

    std::string receive(IO& layer, size_t n)
    {
        std::string bytes;
        char buffer[4096];
        while (bytes.size() < n) {
            bytes.append(buffer, static_cast<size_t>(layer.recv(buffer, sizeof buffer, nomutex)));
        }
        return bytes;
    }

    TlsData m_serverData;
    TlsData m_clientData;
    gc::Pointer<IO> m_clientEnd;
    gc::Pointer<IO> m_serverEnd;
    gc::Pointer<IO> m_client;
    gc::Pointer<IO> m_server;
};

}  // namespace

TEST_F(TlsIOTest, CarriesBytesBothWaysAndReadsThePeerSubject)
{
    handshake();
    m_client->write(String("ping"), nomutex);
    EXPECT_EQ("ping", receive(*m_server, 4));
    m_server->write(String("pong"), nomutex);
    EXPECT_EQ("pong", receive(*m_client, 4));

    EXPECT_EQ("gamma", text(m_client->getAttribute("cn")));
    EXPECT_EQ("Org", text(m_client->getAttribute("o")));
    EXPECT_EQ("Unit", text(m_client->getAttribute("ou")));
    EXPECT_EQ("", text(m_client->getAttribute("CN")));
}

TEST_F(TlsIOTest, MoreThanTheBuffersHoldArrivesWholeWhenTheReaderIsLate)
{
    handshake();
    std::string payload(5 * 1024 * 1024, '\0');
    for (size_t i = 0; i < payload.size(); ++i) {
        payload[i] = static_cast<char>(i * 7 + i / 4096);
    }
    std::thread writer([&] { m_server->write(payload.data(), static_cast<int>(payload.size()), nomutex); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(m_client->select(1000, nomutex));
    const std::string got = receive(*m_client, payload.size());
    writer.join();
    EXPECT_TRUE(got == payload);
}

TEST_F(TlsIOTest, PeerNamesMatchTheCommonNameOrAnAlternativeName)
{
    struct Case {
        std::vector<const char*> names;
        bool accepted;
    };
    const Case cases[] = {
        {{"gamma"}, true},
        {{"alpha", "epsilon"}, true},
        {{"Gamma"}, false},
        {{"alpha", "beta"}, false},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        List<String> names;
        for (const char* name : c.names) {
            names.push_back(String(name));
        }
        m_clientData.setPeerNames(names);
        z2test::LogCapture capture;
        if (c.accepted) {
            EXPECT_NO_THROW(handshake()) << c.names[0];
        } else {
            EXPECT_THROW(handshake(), ETlsIO) << c.names[0];
        }
        std::string expected = "The peer names are [";
        for (const char* name : c.names) {
            expected += std::string(" ") + name;
        }
        expected += "] but the peer certificate is only valid for :gamma,delta,epsilon";
        EXPECT_EQ(c.accepted ? std::vector<std::string>{} : std::vector<std::string>{expected},
                  capture.texts("TlsIO", "checkCertificat"));
    }
}

TEST_F(TlsIOTest, NoVerificationChecksNothing)
{
    m_clientData.setVerifyCert(false);
    m_clientData.setPeerName("alpha");
    EXPECT_NO_THROW(handshake());
    EXPECT_FALSE(m_client->isOldNuvoraPki());
}

TEST_F(TlsIOTest, AttributesBeforeTheHandshakeAreEmpty)
{
    z2test::LogCapture capture;
    EXPECT_EQ("", text(m_client->getAttribute("cn")));
    EXPECT_EQ(std::vector<std::string>{"handshake not completed !"}, capture.texts("TlsIO", "getAttribute"));
}

TEST_F(TlsIOTest, AfterThePeerClosedDecryptedBytesComeFirst)
{
    handshake();
    m_server->write(String("last words"), nomutex);
    m_server->close();
    EXPECT_EQ("last words", receive(*m_client, 10));
    char buffer[16];
    EXPECT_THROW(m_client->recv(buffer, sizeof buffer, nomutex), ESocketNullByteRecv);
    EXPECT_FALSE(m_client->validForRead());
    EXPECT_THROW(m_client->send("x", 1, nomutex), ESocketNullByteSent);
    EXPECT_NO_THROW(m_client->shutdown(2));
}

TEST_F(TlsIOTest, ShutdownTwiceDoesNothingTheSecondTime)
{
    handshake();
    m_client->shutdown(2);
    EXPECT_FALSE(m_client->validForWrite());
    EXPECT_NO_THROW(m_client->shutdown(2));
    EXPECT_THROW(m_client->select(100, nomutex), ETlsIO);
}

TEST_F(TlsIOTest, APeerClosingDuringTheHandshakeIsAClosedConnection)
{
    m_serverEnd->close();
    tlsClient().setClientMode();
    EXPECT_THROW(tlsClient().completeHandcheck(2000, nomutex), ESocketNullByteRecv);
}

TEST_F(TlsIOTest, AWouldBlockSendIsRetriedWithoutQueuingTwice)
{
    handshake();
    m_client->setNonBlockingMode();
    std::future<std::string> reader = std::async(std::launch::async, [this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::string bytes;
        char buffer[4096];
        try {
            for (;;) {
                bytes.append(buffer, static_cast<size_t>(m_server->recv(buffer, sizeof buffer, nomutex)));
            }
        } catch (ESocketNullByteRecv&) {
        }
        return bytes;
    });
    // Each refused chunk is retried with the same bytes and a few more:
    // only those few are queued by the retry.
    std::string sent;
    int refused = 0;
    for (int k = 0; k < 40; ++k) {
        std::string bytes = std::string(100000, static_cast<char>('a' + k % 26)) + std::to_string(k);
        for (;;) {
            try {
                m_client->send(bytes.data(), static_cast<int>(bytes.size()), nomutex);
                break;
            } catch (ESocketWouldBlock&) {
                ++refused;
                bytes += "+";
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        sent += bytes;
    }
    m_client->setBlockingMode();
    m_client->close();
    const std::string got = reader.get();
    EXPECT_GT(refused, 0);
    EXPECT_EQ(sent.size(), got.size());
    EXPECT_TRUE(got == sent);
}

TEST_F(TlsIOTest, AServerAnswersAConnectRequestBeforeItsHandshake)
{
    const std::vector<std::vector<std::string>> preambles = {
        {"CONNECT gamma:443 HTTP/1.1\r\nHost: gamma\r\n\r\n"},
        {"CONN", "ECT gamma:443 HTTP/1.1\r\n", "Host: gamma\r\n\r", "\n"},
    };
    for (const std::vector<std::string>& preamble : preambles) {
        TearDown();
        SetUp();
        EXPECT_EQ("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", handshake(preamble)) << preamble[0];
        m_server->write(String("pong"), nomutex);
        EXPECT_EQ("pong", receive(*m_client, 4));
    }
}

TEST_F(TlsIOTest, AServerRefusesAConnectRequestThatNeverEndsOrIsCut)
{
    const std::string endless = "CONNECT " + std::string(70 * 1024, 'a');
    for (const std::string& sent : {endless, std::string("CONNECT")}) {
        TearDown();
        SetUp();
        m_clientEnd->write(sent.data(), static_cast<int>(sent.size()), nomutex);
        if (sent.size() < 10) {
            m_clientEnd->close();
        }
        EXPECT_THROW(m_server->select(3000, nomutex), ESocketNullByteRecv) << sent.size();
        EXPECT_FALSE(m_server->validForWrite());
    }
}

// The close alert goes out while another thread pumps the same connection
// in a blocking read: the reader ends with an error of the channel, the
// peer sees the close, and nothing of the layer is torn.
TEST_F(TlsIOTest, AShutdownBesideAPumpingReaderEndsItCleanly)
{
    handshake();
    std::future<void> reader = std::async(std::launch::async, [this] {
        char buffer[64];
        for (;;) {
            m_client->recv(buffer, sizeof buffer, nomutex);
        }
    });
    m_server->write(String("before the close"), nomutex);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    m_client->shutdown(2);
    ASSERT_EQ(std::future_status::ready, reader.wait_for(std::chrono::seconds(10)));
    EXPECT_THROW(reader.get(), IOException);
    char buffer[16];
    EXPECT_THROW(m_server->recv(buffer, sizeof buffer, nomutex), ESocketNullByteRecv);
}

// One thread asks whether the layer is readable, again and again, while
// another waits in a blocking recv on it and takes a stream that the peer
// sends: the readiness check reads the pump's state without tearing it,
// and every byte arrives in order.
TEST_F(TlsIOTest, AReadinessCheckBesideABlockingReaderSeesTheLayerWhole)
{
    handshake();
    std::string payload(3 * 1024 * 1024, '\0');
    for (size_t i = 0; i < payload.size(); ++i) {
        payload[i] = static_cast<char>(i * 13 + i / 1000);
    }
    std::thread writer([&] { m_server->write(payload.data(), static_cast<int>(payload.size()), nomutex); });
    std::atomic<bool> done{false};
    std::thread checker([&] {
        while (!done) {
            m_client->softSelect(false);
            m_client->select(0, nomutex);
        }
    });
    const std::string got = receive(*m_client, payload.size());
    done = true;
    checker.join();
    writer.join();
    EXPECT_TRUE(got == payload);
}
