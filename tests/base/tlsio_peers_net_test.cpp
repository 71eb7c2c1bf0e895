// Our TLS client layer against scripted loopback peers that do what a
// hostile server may: end the stream with or without the close alert, stay
// silent, ask for a renegotiation. Beside a plain channel where the two are
// to behave alike.
#include "libs/base/net/errors.h"
#include "libs/base/net/socketio.h"
#include "libs/base/tls/tlsio.h"
#include "tests/base/scriptedtlspeer.h"
#include "tests/base/socketpeers.h"
#include "tests/support/receiveuntilclosed.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

using namespace z2iveroded;

namespace {

using Peer = z2test::ScriptedTlsPeer;

const unsigned int hangLimit = 30000;

class TlsPeerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_data.setVerifyCert(false);
        m_data.configureNoError();
    }

    // Our client layer over TCP, connected to the peer and handshaken.
    gc::Pointer<IO> connectTo(const Peer& peer)
    {
        gc::Pointer<IO> layer(IO::create("ssl", IO::CLIENT));
        gc::Pointer<IO> socket(IO::create(IO::CLIENT, IO::TCP));
        layer->setNext(socket);
        static_cast<TlsIO&>(*layer).setTlsData(m_data);
        layer->create();
        layer->connect(Address(String("127.0.0.1"), copy(std::to_string(peer.port()).c_str())), hangLimit, nomutex,
                       String());
        // Only a hang limit: a peer that stalls fails the test.
        layer->recvtimeout(static_cast<int>(hangLimit));
        return layer;
    }

    TlsData m_data;
};

std::string received(IO& channel, int n)
{
    std::string bytes(static_cast<size_t>(n), '\0');
    channel.read(&bytes[0], n, nomutex);
    return bytes;
}

// What a reader gets up to the end of the stream, and how it ended.
struct Ending {
    std::string bytes;
    std::string how;
};

Ending readToTheEnd(IO& channel)
{
    Ending ending;
    char buffer[4096];
    try {
        for (;;) {
            ending.bytes.append(buffer, static_cast<size_t>(channel.recv(buffer, sizeof buffer, nomutex)));
        }
    } catch (const ESocketNullByteRecv&) {
        ending.how = "clean end";
    } catch (const ETlsIOTruncated&) {
        ending.how = "cut";
    } catch (const Exception& e) {
        ending.how = std::string(e.toString().str());
    }
    return ending;
}

}  // namespace

// Only the peer's close alert ends its stream cleanly; a FIN without it, a
// reset or half a record is a cut, which a reader tells from the clean end,
// whatever came before it.
TEST_F(TlsPeerTest, OnlyTheCloseAlertEndsTheStreamCleanly)
{
    struct Case {
        const char* name;
        Peer::Script end;
        const char* bytes;
        const char* how;
    };
    const Case cases[] = {
        {"close alert, then FIN", {Peer::send("the rest"), Peer::closeAlert(), Peer::halfClose()}, "the rest",
         "clean end"},
        {"close alert, connection left open", {Peer::send("the rest"), Peer::closeAlert()}, "the rest", "clean end"},
        {"records and close alert a byte at a time", {Peer::trickle("the rest"), Peer::closeAlert()}, "the rest",
         "clean end"},
        {"FIN without the close alert", {Peer::send("the rest"), Peer::halfClose()}, "the rest", "cut"},
        {"reset", {Peer::reset()}, "", "cut"},
        {"half a record, then FIN", {Peer::send("the rest"), Peer::cutRecord("never whole")}, "the rest", "cut"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The client has the first bytes before the end comes: a reset
        // cannot take them from its socket.
        Peer::Script script = {Peer::send("first"), Peer::await("more?")};
        script.insert(script.end(), c.end.begin(), c.end.end());
        Peer peer(script);
        gc::Pointer<IO> client = connectTo(peer);
        EXPECT_EQ("first", received(*client, 5));
        client->write(String("more?"), nomutex);
        const Ending ending = readToTheEnd(*client);
        EXPECT_EQ(c.bytes, ending.bytes);
        EXPECT_EQ(c.how, ending.how);
        EXPECT_EQ("", peer.outcome());
        if (std::string(c.how) == "cut") {
            EXPECT_THROW(z2test::receiveUntilClosed(*client), ETlsIOTruncated);
        }
    }
}

// A read from a silent peer ends after the channel's receive time-out with
// ESocketWouldBlock, over TLS as over the plain channel, and the stream
// goes on whole afterwards.
TEST_F(TlsPeerTest, AReadFromASilentPeerEndsAfterTheReceiveTimeOutAsOnThePlainChannel)
{
    struct Case {
        const char* name;
        // The client's channel to a peer that stays silent until it gets
        // "wake up", then answers "awake".
        std::function<gc::Pointer<IO>()> connect;
    };
    Peer tlsPeer({Peer::await("wake up"), Peer::send("awake")});
    z2test::RawListener plainPeer;
    std::future<void> plainAnswer;
    const Case cases[] = {
        {"TLS", [&] { return connectTo(tlsPeer); }},
        {"plain",
         [&] {
             gc::Pointer<IO> socket(IO::create(IO::CLIENT, IO::TCP));
             socket->create();
             socket->connect(Address(String("127.0.0.1"), copy(plainPeer.portText().c_str())), hangLimit, nomutex,
                             String());
             const int accepted = plainPeer.accept();
             plainAnswer = std::async(std::launch::async, [accepted] {
                 char wake[7];
                 if (::recv(accepted, wake, sizeof wake, MSG_WAITALL) == 7) {
                     ::send(accepted, "awake", 5, MSG_NOSIGNAL);
                 }
             });
             return socket;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gc::Pointer<IO> client = c.connect();
        client->recvtimeout(500);
        const auto start = std::chrono::steady_clock::now();
        char byte;
        EXPECT_THROW(client->recv(&byte, 1, nomutex), ESocketWouldBlock);
        EXPECT_GE(z2test::secondsSince(start), 0.45);
        client->recvtimeout(static_cast<int>(hangLimit));
        client->write(String("wake up"), nomutex);
        EXPECT_EQ("awake", received(*client, 5));
    }
    EXPECT_EQ("", tlsPeer.outcome());
}

// A close from another thread ends a read that waits on a silent peer at
// once, long before its receive time-out, as the end this side made.
TEST_F(TlsPeerTest, ACloseFromAnotherThreadEndsAWaitingReadAtOnce)
{
    std::unique_ptr<Peer> peer(new Peer({}));
    gc::Pointer<IO> client = connectTo(*peer);
    client->recvtimeout(600000);
    std::future<void> reader = std::async(std::launch::async, [&client] {
        char byte;
        client->recv(&byte, 1, nomutex);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // most often, the read waits by now
    client->close();
    if (reader.wait_for(std::chrono::milliseconds(hangLimit)) != std::future_status::ready) {
        peer.reset();  // its end ends the read
        FAIL() << "the close did not end the read";
    }
    EXPECT_THROW(reader.get(), ESocketNullByteRecv);
}

// The peer asks for a TLS 1.2 renegotiation in the middle of an exchange:
// what each side sends before, during and after it arrives whole, and the
// client answered it. Our bytes during it wait in the engine until its
// handshake is over; the peer holds its answer until our send has
// returned, so that the rest of the handshake and those bytes go out with
// the pumps of our reads.
TEST_F(TlsPeerTest, DataBeforeDuringAndAfterARenegotiationArrivesWholeBothWays)
{
    Peer peer({Peer::send("before, from the peer"), Peer::await("before, from us"), Peer::renegotiate(),
               Peer::send("during, from the peer"), Peer::hold(), Peer::await("during, from us"),
               Peer::send("after, from the peer"), Peer::await("after, from us"), Peer::closeAlert()},
              TLS1_2_VERSION);
    gc::Pointer<IO> client = connectTo(peer);
    EXPECT_EQ("before, from the peer", received(*client, 21));
    client->write(String("before, from us"), nomutex);
    EXPECT_EQ("during, from the peer", received(*client, 21));
    client->write(String("during, from us"), nomutex);
    peer.release();
    EXPECT_EQ("after, from the peer", received(*client, 20));
    client->write(String("after, from us"), nomutex);
    EXPECT_EQ("", z2test::receiveUntilClosed(*client));
    EXPECT_EQ("", peer.outcome());
    EXPECT_EQ(2, peer.clientHellos());
    EXPECT_EQ("TLSv1.2", std::string(static_cast<TlsIO&>(*client).getCipher().getVersion().str()));
}
