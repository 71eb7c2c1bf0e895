// The TLS layer over both ends of a local stream pair: one end handshakes as
// client, the other (through select) as server, with certificates made by
// the openssl program.
#include "libs/base/condition.h"
#include "libs/base/mutex.h"
#include "libs/base/net/errors.h"
#include "libs/base/net/socketio.h"
#include "libs/base/nextio.h"
#include "libs/base/synchronize.h"
#include "libs/base/thread.h"
#include "libs/base/tls/tlsio.h"
#include "tests/openssl/pki.h"
#include "tests/support/logcapture.h"
#include "tests/support/receiveuntilclosed.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace z2iveroded;

namespace {

std::string text(const String& s)
{
    return std::string(s.array(), s.length());
}

// A layer between the client's TLS layer and its socket that holds the
// selects and sends (or the reads alone) of the threads that asked for it
// until the test lets them go: such a thread then waits on a condition, a
// cancellation point where the test knows it is, and the layer's pump is
// left to others.
class HoldingLayer : public NextIO {
public:
    // Holds the calling thread's selects and sends from now on.
    static void holdMe() { t_held = true; }

    const char* getClassName() const override { return "HoldingLayer"; }

    // Selects are held before the wait, or after it; or only reads are
    // held, before they read (the pump holds its lock meanwhile).
    void holdAfterTheWait() { m_holdPoint = HoldPoint::AfterTheWait; }
    void holdInTheRead() { m_holdPoint = HoldPoint::InTheRead; }

    bool select(unsigned int ms, IMutex& lock) override
    {
        if (m_holdPoint == HoldPoint::BeforeTheWait) {
            hold(lock);
        }
        const bool readable = NextIO::select(ms, lock);
        if (m_holdPoint == HoldPoint::AfterTheWait) {
            hold(lock);
        }
        if (readable && !t_held) {
            TSynchronize<Mutex> guard(m_mutex);
            if (m_holding && !m_released) {
                m_othersSawReadable = true;
                m_condition.broadcast();
            }
        }
        return readable;
    }
    using NextIO::recv;
    int recv(void* buffer, int size, IMutex& lock) override
    {
        if (m_holdPoint == HoldPoint::InTheRead) {
            hold(lock);
        }
        return NextIO::recv(buffer, size, lock);
    }
    int send(const void* data, int size, IMutex& lock) override
    {
        hold(lock);
        return NextIO::send(data, size, lock);
    }

    // True once a held thread waits (within 30 s).
    bool waitUntilHolding()
    {
        TSynchronize<Mutex> guard(m_mutex);
        for (int i = 0; i < 300 && !m_holding; ++i) {
            m_condition.wait(100, m_mutex);
        }
        return m_holding;
    }
    // True once a thread not held saw the next layer readable while a held
    // thread waits (within 30 s).
    bool waitUntilAnotherSawReadable()
    {
        TSynchronize<Mutex> guard(m_mutex);
        for (int i = 0; i < 300 && !m_othersSawReadable; ++i) {
            m_condition.wait(100, m_mutex);
        }
        return m_othersSawReadable;
    }
    // Lets the held threads go on, and holds none until rearm().
    void release()
    {
        TSynchronize<Mutex> guard(m_mutex);
        m_released = true;
        m_condition.broadcast();
    }
    // Runs look under the lock that a held thread takes back before it can
    // go on, also when it is stopped by force: what look reads of the held
    // thread's memory is read before that thread unwinds.
    void whileHolding(const std::function<void()>& look)
    {
        TSynchronize<Mutex> guard(m_mutex);
        look();
    }
    // Holds the next thread that asked for it.
    void rearm()
    {
        TSynchronize<Mutex> guard(m_mutex);
        m_holding = false;
        m_released = false;
    }

private:
    void hold(IMutex& lock)
    {
        if (!t_held) {
            return;
        }
        TRSynchronize<IMutex> unlocked(lock);
        TSynchronize<Mutex> guard(m_mutex);
        m_holding = true;
        m_condition.broadcast();
        for (int i = 0; i < 300 && !m_released; ++i) {
            m_condition.wait(100, m_mutex);
        }
    }

    enum class HoldPoint { BeforeTheWait, AfterTheWait, InTheRead };

    static thread_local bool t_held;
    std::atomic<HoldPoint> m_holdPoint{HoldPoint::BeforeTheWait};
    Mutex m_mutex;
    Condition m_condition;
    bool m_holding = false;
    bool m_released = false;
    bool m_othersSawReadable = false;
};

thread_local bool HoldingLayer::t_held = false;

// A toolkit thread that makes one call on the layer with a heap buffer of
// its own, so that a stop by force frees the buffer as it unwinds.
class LayerCall : public Thread {
public:
    enum Kind { Recv, Send, Select };

    LayerCall(IO& layer, Kind kind, std::string bytes)
        : Thread(String("layer call"), PRIORITY_MIDDLE, false), m_layer(layer), m_kind(kind),
          m_bytes(std::move(bytes))
    {
    }
    ~LayerCall() override { join(static_cast<unsigned long>(-1)); }

    // The buffer while the call runs; null before and after.
    std::atomic<char*> m_buffer{nullptr};
    std::atomic<bool> m_returned{false};
    // What a recv got; a select's result.
    std::string m_got;
    bool m_selected = false;

protected:
    void main() override
    {
        HoldingLayer::holdMe();
        std::unique_ptr<char[]> buffer(new char[m_bytes.size()]);
        std::memcpy(buffer.get(), m_bytes.data(), m_bytes.size());
        m_buffer = buffer.get();
        const int size = static_cast<int>(m_bytes.size());
        switch (m_kind) {
        case Recv:
            m_got.assign(buffer.get(), static_cast<size_t>(m_layer.recv(buffer.get(), size, nomutex)));
            break;
        case Send:
            m_layer.send(buffer.get(), size, nomutex);
            break;
        case Select:
            m_selected = m_layer.select(30000, nomutex);
            break;
        }
        m_buffer = nullptr;
        m_returned = true;
    }

private:
    IO& m_layer;
    const Kind m_kind;
    const std::string m_bytes;
};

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
        if (m_withHoldingLayer) {
            m_holding = new HoldingLayer;
            gc::Pointer<IO> holding(m_holding);
            holding->setNext(m_clientEnd);
            m_client->setNext(holding);
        } else {
            m_client->setNext(m_clientEnd);
        }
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
    // Set before SetUp: a holding layer goes between the client layer and
    // its socket, which keeps it alive.
    bool m_withHoldingLayer = false;
    HoldingLayer* m_holding = nullptr;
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
        return z2test::receiveUntilClosed(*m_server);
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

namespace {

// Threads that block in a call on the client layer, held where the test
// knows, while the test's own thread pumps the layer.
class TlsIOHeldCallTest : public TlsIOTest {
protected:
    TlsIOHeldCallTest() { m_withHoldingLayer = true; }
};

}  // namespace

// A blocking reader lends its buffer to the pump while it waits: bytes
// decrypted there are that reader's alone, so another thread's readiness
// checks do not count them, and the reader gets them when it goes on.
TEST_F(TlsIOHeldCallTest, BytesInABlockedReadersBufferAreNotReadableForOtherThreads)
{
    enum class Select { TimesOut, Throws };
    struct Case {
        const char* name;
        bool peerCloses;
        bool softSelect;
        bool validForRead;
        Select select;
    };
    const Case cases[] = {
        {"peer still connected", false, false, true, Select::TimesOut},
        {"peer closed after sending", true, true, false, Select::Throws},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        handshake();
        LayerCall reader(*m_client, LayerCall::Recv, std::string(64, '\0'));
        reader.run(false);
        ASSERT_TRUE(m_holding->waitUntilHolding());
        m_server->write(String("lent"), nomutex);
        if (c.peerCloses) {
            m_server->close();
        }
        // This thread's pump decrypts into the waiting reader's buffer.
        EXPECT_EQ(c.softSelect, m_client->softSelect(true));
        EXPECT_EQ(0, std::memcmp(reader.m_buffer.load(), "lent", 4));
        EXPECT_EQ(c.validForRead, m_client->validForRead());
        if (c.select == Select::Throws) {
            EXPECT_THROW(m_client->select(0, nomutex), ETlsIO);
        } else {
            EXPECT_FALSE(m_client->select(0, nomutex));
        }
        m_holding->release();
        ASSERT_TRUE(reader.join(30000));
        EXPECT_EQ("lent", reader.m_got);
    }
}

// A reader stopped by force (killThread) while it waits with bytes in its
// buffer: the stop goes through and the process goes on, the pump lets go
// of the buffer that the stop freed, and the layer serves the next reader.
TEST_F(TlsIOHeldCallTest, AReaderStoppedWithBytesInItsBufferLeavesTheLayerWorking)
{
    handshake();
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE(round);
        m_holding->rearm();
        LayerCall reader(*m_client, LayerCall::Recv, std::string(64, '\0'));
        reader.run(false);
        ASSERT_TRUE(m_holding->waitUntilHolding());
        const std::string lost = "lost " + std::to_string(round);
        m_server->write(lost.data(), static_cast<int>(lost.size()), nomutex);
        m_client->softSelect(true);
        bool filled = false;
        m_holding->whileHolding([&] { filled = std::memcmp(reader.m_buffer.load(), lost.data(), lost.size()) == 0; });
        ASSERT_TRUE(filled);

        reader.killThread();
        EXPECT_FALSE(reader.m_returned);
        const std::string next = "next " + std::to_string(round);
        m_server->write(next.data(), static_cast<int>(next.size()), nomutex);
        ASSERT_TRUE(m_client->select(30000, nomutex));
        EXPECT_EQ(next, receive(*m_client, next.size()));
    }
}

// A sender stopped by force while the engine still had its bytes on loan
// (held in the socket send after a MiB was encrypted): what the engine had
// not taken is kept, so the peer gets all of it, and the next send is a new
// call whose bytes follow, not a retry of the stopped one.
TEST_F(TlsIOHeldCallTest, ASenderStoppedWhileItsBytesAreLentLeavesTheStreamWhole)
{
    handshake();
    std::string payload(1536 * 1024, '\0');
    for (size_t i = 0; i < payload.size(); ++i) {
        payload[i] = static_cast<char>(i * 11 + i / 3000);
    }
    LayerCall sender(*m_client, LayerCall::Send, payload);
    sender.run(false);
    ASSERT_TRUE(m_holding->waitUntilHolding());
    sender.killThread();
    EXPECT_FALSE(sender.m_returned);

    std::future<std::string> peer = std::async(std::launch::async, [this] { return z2test::receiveUntilClosed(*m_server); });
    m_client->send("tail", 4, nomutex);
    m_client->close();
    ASSERT_EQ(std::future_status::ready, peer.wait_for(std::chrono::seconds(30)));
    const std::string got = peer.get();
    EXPECT_EQ(payload.size() + 4, got.size());
    EXPECT_TRUE(got == payload + "tail");
}

// Two threads see the next layer readable; the other one's pump takes the
// bytes first. The held one then reads nothing from the next layer (the
// read would block, holding the pump, until the peer sent again) and finds
// the bytes that the other pump decrypted.
TEST_F(TlsIOHeldCallTest, AWaitWhoseBytesAnotherPumpTookDoesNotReadTheNextLayer)
{
    handshake();
    m_holding->holdAfterTheWait();
    LayerCall waiter(*m_client, LayerCall::Select, std::string());
    waiter.run(false);
    m_server->write(String("once"), nomutex);
    ASSERT_TRUE(m_holding->waitUntilHolding());
    EXPECT_TRUE(m_client->softSelect(true));
    m_holding->release();
    const bool returned = waiter.join(30000);
    if (!returned) {
        m_server->write(String("again"), nomutex);  // ends the blocked read
    }
    ASSERT_TRUE(returned);
    EXPECT_TRUE(waiter.m_selected);
    EXPECT_EQ("once", receive(*m_client, 4));
}

// A pump has taken a wait's readiness and is about to read the next layer
// when another thread, which saw the same bytes waiting, pumps too: the
// first read takes the bytes, and the other thread's readiness no longer
// holds, so nobody reads the next layer again (the read would block,
// holding the pump, until the peer sent again).
TEST_F(TlsIOHeldCallTest, AReadinessSeenWhileAnotherPumpReadsDoesNotOutliveThatRead)
{
    handshake();
    m_holding->holdInTheRead();
    LayerCall pump(*m_client, LayerCall::Select, std::string());
    m_server->write(String("once"), nomutex);
    pump.run(false);
    ASSERT_TRUE(m_holding->waitUntilHolding());
    std::future<bool> other = std::async(std::launch::async, [this] { return m_client->select(0, nomutex); });
    ASSERT_TRUE(m_holding->waitUntilAnotherSawReadable());
    m_holding->release();
    const bool returned = pump.join(30000) && other.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    if (!returned) {
        m_server->write(String("again"), nomutex);  // ends the blocked read
    }
    ASSERT_TRUE(returned);
    EXPECT_TRUE(pump.m_selected);
    EXPECT_TRUE(other.get());
    EXPECT_EQ("once", receive(*m_client, 4));
}

// A caller waits on the layer's socket itself and then tells the layer what
// its wait saw. When another thread's read took those bytes in between, the
// layer must not read the socket on that word (the read would block, holding
// the pump, until the peer sent again); when they still wait, it decrypts
// them.
TEST_F(TlsIOTest, AnOutsideWaitWhoseBytesAnotherThreadReadDoesNotReadTheNextLayer)
{
    struct Case {
        const char* name;
        bool anotherThreadReads;
        bool readable;
    };
    const Case cases[] = {
        {"another thread read the bytes", true, false},
        {"the bytes still wait", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        handshake();
        m_server->write(String("once"), nomutex);
        ASSERT_TRUE(m_clientEnd->select(30000, nomutex));
        if (c.anotherThreadReads) {
            std::future<std::string> other = std::async(std::launch::async, [this] { return receive(*m_client, 4); });
            ASSERT_EQ(std::future_status::ready, other.wait_for(std::chrono::seconds(30)));
            EXPECT_EQ("once", other.get());
        }
        std::future<bool> asked = std::async(std::launch::async, [this] { return m_client->softSelect(true); });
        const bool returned = asked.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        if (!returned) {
            m_server->write(String("again"), nomutex);  // ends the blocked read
        }
        ASSERT_TRUE(returned);
        EXPECT_EQ(c.readable, asked.get());
        if (c.readable) {
            EXPECT_EQ("once", receive(*m_client, 4));
        }
    }
}
