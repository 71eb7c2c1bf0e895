/*
 * Tests the UDP client channel, the UDP server and the virtual sockets it hands out, against
 * UdpPeer, a bare system socket at the far end. The client fixture connects its channel to one
 * peer before each test, while the server fixture listens on a port the system picks and keeps the
 * resulting address for the peers to send to. Datagrams for accepted channels arrive on the
 * server's one descriptor, and the server's select sorts them by sender: a known peer's go to its
 * channel, a new peer's make select return true so that accept can return a channel. Many server
 * tests therefore call select just to move waiting datagrams along, expecting false because no new
 * peer has come.
 */
#include "libs/base/exception.h"
#include "libs/base/mutex.h"
#include "libs/base/net/datagramerrors.h"
#include "libs/base/net/errors.h"
#include "libs/base/net/socketserverudpio.h"
#include "libs/base/net/socketudpio.h"
#include "libs/base/net/virtualsocketudpio.h"
#include "libs/base/synchronize.h"
#include "tests/base/socketpeers.h"
#include "tests/support/lockprobe.h"
#include "tests/support/logcapture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace z2iveroded {
namespace {

using z2test::secondsSince;
using Clock = std::chrono::steady_clock;

// A UDP socket of plain system calls on a loopback address, so that the
// peer does not rest on the code under test.
class UdpPeer {
public:
    // Only the exact text "::1" chooses IPv6; any other host is taken as IPv4. The unbracketed
    // form is wanted here, whereas address() gives the bracketed one.
    explicit UdpPeer(const std::string& host = "127.0.0.1") : m_family(host == "::1" ? AF_INET6 : AF_INET)
    {
        m_fd = ::socket(m_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // Port 0 lets the system pick a free port, so several peers can live side by side in one
        // test.
        sockaddr_storage address = make(host, 0);
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), length()) != 0) {
            throw std::runtime_error("no loopback UDP socket on " + host);
        }
        // Only after bind is the chosen port known. The size goes in as the room available, so it
        // must be set before the call.
        socklen_t size = sizeof address;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size);
        m_port = ntohs(m_family == AF_INET ? reinterpret_cast<sockaddr_in&>(address).sin_port
                                           : reinterpret_cast<sockaddr_in6&>(address).sin6_port);
        m_host = host;
    }
    ~UdpPeer() { ::close(m_fd); }
    UdpPeer(const UdpPeer&) = delete;
    UdpPeer& operator=(const UdpPeer&) = delete;

    int port() const { return m_port; }
    Address address() const
    {
        // An IPv6 host takes brackets to stay apart from the port, the same form the tests pass to
        // listen.
        return Address(String(m_family == AF_INET6 ? "[::1]" : m_host.c_str()), toString(m_port));
    }

    void sendTo(const Address& to, const std::string& bytes) const
    {
        sockaddr_storage address = make(std::string(to.getIp().str()), std::stoi(to.getPort().str()));
        if (::sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&address), length()) !=
            static_cast<ssize_t>(bytes.size())) {
            throw std::runtime_error("sendto failed");
        }
    }
    // The next datagram within the time; "<none>" when none came.
    std::string receive(int ms = 5000) const
    {
        pollfd ready{m_fd, POLLIN, 0};
        // A failed poll counts as no datagram too, since both 0 and -1 end here.
        if (::poll(&ready, 1, ms) <= 0) {
            return "<none>";
        }
        // Larger than the 65535 bytes a UDP length field can express, so no datagram is cut short.
        char buffer[70000];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        return std::string(buffer, n < 0 ? 0 : static_cast<size_t>(n));
    }

private:
    sockaddr_storage make(std::string host, int port) const
    {
        // Takes the brackets off if there are some: "[::1]" has 5 characters, and the 3 from index
        // 1 are "::1", the form inet_pton needs.
        if (!host.empty() && host.front() == '[') {
            host = host.substr(1, host.size() - 2);
        }
        // Zeroed first, so the IPv6 flow and scope fields, which are not set below, are 0.
        sockaddr_storage address{};
        if (m_family == AF_INET) {
            auto& ipv4 = reinterpret_cast<sockaddr_in&>(address);
            ipv4.sin_family = AF_INET;
            ::inet_pton(AF_INET, host.c_str(), &ipv4.sin_addr);
            ipv4.sin_port = htons(static_cast<uint16_t>(port));
        } else {
            auto& ipv6 = reinterpret_cast<sockaddr_in6&>(address);
            ipv6.sin6_family = AF_INET6;
            ::inet_pton(AF_INET6, host.c_str(), &ipv6.sin6_addr);
            ipv6.sin6_port = htons(static_cast<uint16_t>(port));
        }
        return address;
    }
    // The size must fit the family in use, not the larger sockaddr_storage that holds either kind.
    socklen_t length() const { return m_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6); }

    int m_family;
    int m_fd;
    int m_port;
    std::string m_host;
};

std::string text(const Memory& bytes)
{
    return std::string(reinterpret_cast<const char*>(bytes.array()), bytes.length());
}

// Reads at most n bytes with no caller's lock to give up, and blocks until a datagram is there
// unless a receive time-out was set.
std::string readSome(IO& channel, int n)
{
    return text(channel.recv(n, nomutex));
}

// --- the client transport -------------------------------------------------

class UdpClient : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_client = IO::create(IO::CLIENT, IO::UDP);
        m_client->create();
        m_client->connect(m_peer.address(), 2000, nomutex, String());
    }
    void TearDown() override { m_client->close(); }

    // The client's own address, as the peer sends to it.
    Address local() { return m_client->getLocalHost(); }

    // Declared before the channel, so its port is bound by the time SetUp connects to it, and it
    // is destroyed after the channel.
    UdpPeer m_peer;
    gc::Pointer<IO> m_client;
};

TEST_F(UdpClient, ReadsADatagramInPiecesNeverJoiningTwo)
{
    // The reads below ask for 30 each time and get 30, 30, 30 and 10 from these 100 bytes, then
    // the next datagram.
    m_peer.sendTo(local(), std::string(100, 'x'));
    m_peer.sendTo(local(), "second");
    ASSERT_TRUE(m_client->select(5000, nomutex));
    EXPECT_EQ(std::string(30, 'x'), readSome(*m_client, 30));
    // Partly read: ready at once, whatever the caller's own answer.
    EXPECT_TRUE(m_client->select(0, nomutex));
    // The client hands back false even with 70 bytes still pending; a virtual socket in the like
    // state gives true, as VirtualSocketsReadInPiecesAndAnswerTheirPeer expects.
    EXPECT_FALSE(m_client->softSelect(false));
    EXPECT_EQ(std::string(30, 'x'), readSome(*m_client, 30));
    EXPECT_EQ(std::string(30, 'x'), readSome(*m_client, 30));
    // A read stops at the datagram's end: 10 bytes come although 30 were asked for and "second" is
    // already waiting.
    EXPECT_EQ(std::string(10, 'x'), readSome(*m_client, 30));
    EXPECT_EQ("second", readSome(*m_client, 100));
}

TEST_F(UdpClient, SendsDatagramsToItsPeerOnly)
{
    EXPECT_EQ(5, m_client->send(String("hello"), nomutex));
    EXPECT_EQ(0, m_client->send(String(), nomutex));
    EXPECT_EQ("hello", m_peer.receive());
    EXPECT_EQ("<none>", m_peer.receive(100));
    EXPECT_TRUE(m_client->getRemoteHost() == m_peer.address());
}

TEST_F(UdpClient, AnEmptyDatagramReadsAsZeroBytesAndTheChannelStaysOpen)
{
    m_peer.sendTo(local(), "");
    m_peer.sendTo(local(), "after");
    ASSERT_TRUE(m_client->select(5000, nomutex));
    char buffer[16];
    // Zero bytes mean an empty datagram here, not the end of the connection as they would on a
    // stream socket, so callers must not close on 0.
    EXPECT_EQ(0, m_client->recv(buffer, sizeof buffer, nomutex));
    EXPECT_TRUE(m_client->valid());
    EXPECT_EQ("after", readSome(*m_client, 16));
}

TEST_F(UdpClient, RecvWaitsForTheNextDatagram)
{
    auto sender = std::async(std::launch::async, [this] {
        // The delay gives recv time to start and block before the datagram is sent.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        m_peer.sendTo(local(), "late");
    });
    EXPECT_EQ("late", readSome(*m_client, 16));
    // Passes on an exception thrown by sendTo in the other thread, which would otherwise go
    // unnoticed.
    sender.get();
}

TEST_F(UdpClient, SelectTimesOutOnASilentPeerAndDatagramsOfOthersNeverArrive)
{
    UdpPeer stranger;
    // Sent to the right address but from another port than the one the client is connected to, so
    // it must not wake the select below.
    stranger.sendTo(local(), "not for you");
    const auto start = Clock::now();
    EXPECT_FALSE(m_client->select(200, nomutex));
    // The limit lies 50 ms under the 200 asked for, to leave room for timer inaccuracy while still
    // catching a select that returned at once.
    EXPECT_GE(secondsSince(start), 0.15);
}

TEST_F(UdpClient, AnExpiredReceiveTimeOutThrowsAndLeavesNothingPending)
{
    m_client->recvtimeout(100);
    char buffer[4];
    // The time-out is reported by an exception, because a return of 0 already stands for an empty
    // datagram.
    EXPECT_THROW(m_client->recv(buffer, sizeof buffer, nomutex), ESocketWouldBlock);
    m_peer.sendTo(local(), "ok");
    EXPECT_EQ("ok", readSome(*m_client, 4));
}

// A reader blocked in recv with the shared caller's lock, and a poller that
// holds that lock while it waits for the channel: neither may end up waiting
// for the other's lock.
TEST_F(UdpClient, AReaderAndAPollerSharingTheCallersLockBothFinish)
{
    Mutex shared;
    auto reader = std::async(std::launch::async, [this, &shared] {
        TSynchronize<Mutex> held(shared);
        char buffer[16];
        // The lock is held on entry and handed to recv, which has to release it while it waits;
        // otherwise the poller could never take it.
        return m_client->recv(buffer, sizeof buffer, shared);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Checked while the reader is blocked, before any datagram is sent, so a recv that kept the
    // lock fails here rather than in a later hang.
    ASSERT_TRUE(z2test::freeForOthers(shared));
    auto sender = std::async(std::launch::async, [this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        m_peer.sendTo(local(), "first");
        // The reader takes only one datagram. This second one gives the poller something to see
        // even if the reader was quicker, and the last read still finds it because select consumes
        // nothing.
        m_peer.sendTo(local(), "second");
    });
    auto poller = std::async(std::launch::async, [this, &shared] {
        TSynchronize<Mutex> held(shared);
        return m_client->select(5000, shared);
    });
    // Ten seconds exceed the poller's own 5, so a select that merely times out shows up as a false
    // result and not as an unfinished thread.
    ASSERT_EQ(std::future_status::ready, reader.wait_for(std::chrono::seconds(10)));
    ASSERT_EQ(std::future_status::ready, poller.wait_for(std::chrono::seconds(10)));
    sender.get();
    EXPECT_EQ(5, reader.get());
    EXPECT_TRUE(poller.get());
    EXPECT_EQ("second", readSome(*m_client, 16));
}

TEST(UdpClientChannel, NamesItselfAndItsMode)
{
    SocketUdpIO channel;
    EXPECT_STREQ("SocketUdpIO", channel.getClassName());
    EXPECT_EQ(IO::UDP, channel.getMode());
    EXPECT_FALSE(channel.valid());
    EXPECT_EQ(-1, channel.getSocket());
}

// --- the server and its virtual sockets -----------------------------------

class UdpServer : public ::testing::Test {
protected:
    void listen(const char* host = "127.0.0.1")
    {
        // A test may call listen again to replace the server SetUp made; the earlier one is
        // destroyed here.
        m_server.reset(new SocketServerUdpIO);
        m_server->create();
        m_server->listen(Address(String(host), String("0")), true, 5, String());
        // The address passed in has port 0, so the real one has to be asked for after listen.
        m_address = m_server->getLocalHost();
    }
    void SetUp() override { listen(); }

    // The next new peer's channel within 5 s, or null.
    std::unique_ptr<IO> accept()
    {
        // A true answer means a new peer is waiting, so the accept that follows needs no waiting
        // time of its own.
        if (!m_server->select(5000, nomutex)) {
            return nullptr;
        }
        // The raw pointer from the server belongs to the caller; the unique_ptr takes it over.
        return std::unique_ptr<IO>(m_server->accept(0, nomutex));
    }

    std::unique_ptr<SocketServerUdpIO> m_server;
    Address m_address;
};

TEST_F(UdpServer, GivesOneVirtualSocketPerPeerAddressAndPort)
{
    UdpPeer first;
    UdpPeer samehost;
    UdpPeer otherhost("127.0.0.2");
    first.sendTo(m_address, "first 1");
    samehost.sendTo(m_address, "samehost 1");
    first.sendTo(m_address, "first 2");
    otherhost.sendTo(m_address, "otherhost 1");

    // Channels come out in the order of each peer's first datagram. "first 2" makes no fourth
    // channel but queues behind "first 1" in the first one.
    std::unique_ptr<IO> a = accept();
    std::unique_ptr<IO> b = accept();
    std::unique_ptr<IO> c = accept();
    ASSERT_TRUE(a && b && c);
    EXPECT_TRUE(a->getRemoteHost() == first.address());
    EXPECT_TRUE(b->getRemoteHost() == samehost.address());
    EXPECT_TRUE(c->getRemoteHost() == otherhost.address());
    EXPECT_EQ("first 1", readSome(*a, 100));
    EXPECT_EQ("first 2", readSome(*a, 100));
    EXPECT_EQ("samehost 1", readSome(*b, 100));
    EXPECT_EQ("otherhost 1", readSome(*c, 100));
    EXPECT_STREQ("VirtualSocketUdpIO", a->getClassName());
    EXPECT_EQ(IO::UDP, a->getMode());
    // Virtual sockets have no descriptor of their own; they report and share the server's.
    EXPECT_EQ(m_server->getSocket(), a->getSocket());
    EXPECT_TRUE(a->getLocalHost() == m_address);
}

TEST_F(UdpServer, WorksOverIpv6)
{
    // Replaces the IPv4 server from SetUp and updates m_address along with it.
    listen("[::1]");
    UdpPeer peer("::1");
    peer.sendTo(m_address, "six");
    std::unique_ptr<IO> channel = accept();
    ASSERT_TRUE(channel);
    EXPECT_EQ("six", readSome(*channel, 10));
    EXPECT_EQ(5, channel->send(String("reply"), nomutex));
    EXPECT_EQ("reply", peer.receive());
}

TEST_F(UdpServer, VirtualSocketsReadInPiecesAndAnswerTheirPeer)
{
    UdpPeer peer;
    peer.sendTo(m_address, std::string(64, 'p'));
    std::unique_ptr<IO> channel = accept();
    ASSERT_TRUE(channel);
    peer.sendTo(m_address, "tail");
    // False because "tail" comes from a known peer, yet the call is what takes it in and queues it
    // on the channel.
    EXPECT_FALSE(m_server->select(200, nomutex));
    EXPECT_EQ(std::string(16, 'p'), readSome(*channel, 16));
    EXPECT_TRUE(channel->select(0, nomutex));
    EXPECT_TRUE(channel->softSelect(false));
    // Of the 64 bytes 16 are gone, so 48 remain, and the read does not go on into "tail" although
    // 100 were asked for.
    EXPECT_EQ(std::string(48, 'p'), readSome(*channel, 100));
    EXPECT_EQ("tail", readSome(*channel, 100));
    EXPECT_FALSE(channel->select(0, nomutex));

    EXPECT_EQ(4, channel->send(String("back"), nomutex));
    EXPECT_EQ("back", peer.receive());
}

TEST_F(UdpServer, SelectDeliversKnownPeersAndReturnsFalseAfterItsTime)
{
    UdpPeer peer;
    peer.sendTo(m_address, "hello");
    std::unique_ptr<IO> channel = accept();
    ASSERT_TRUE(channel);
    // Five datagrams 20 ms apart take about 100 ms, well inside the 400 ms select below.
    auto talker = std::async(std::launch::async, [&] {
        for (int i = 0; i < 5; ++i) {
            peer.sendTo(m_address, "more " + std::to_string(i));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    const auto start = Clock::now();
    EXPECT_FALSE(m_server->select(400, nomutex));
    const double waited = secondsSince(start);
    talker.get();
    // Datagrams for known peers do not end the wait early: select uses its time, delivers them,
    // and then reports that no new peer came.
    EXPECT_GE(waited, 0.35);
    EXPECT_LT(waited, 3.0);
    EXPECT_EQ("hello", readSome(*channel, 100));
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ("more " + std::to_string(i), readSome(*channel, 100));
    }
}

TEST_F(UdpServer, EmptyDatagramsMakeAndFeedVirtualSocketsWithoutClosingTheServer)
{
    UdpPeer peer;
    peer.sendTo(m_address, "");
    // A sender's address alone is enough for a channel, so even an empty first datagram makes one.
    std::unique_ptr<IO> channel = accept();
    ASSERT_TRUE(channel);
    peer.sendTo(m_address, "");
    peer.sendTo(m_address, "data");
    EXPECT_FALSE(m_server->select(200, nomutex));
    EXPECT_TRUE(m_server->valid());
    char buffer[8];
    // The first zero is the datagram that created the channel, the second the one sent after it;
    // neither is dropped or merged with "data".
    EXPECT_EQ(0, channel->recv(buffer, sizeof buffer, nomutex));
    EXPECT_EQ(0, channel->recv(buffer, sizeof buffer, nomutex));
    EXPECT_EQ("data", readSome(*channel, 8));
}

TEST_F(UdpServer, AClosedVirtualSocketIsDoneAndItsPeerGetsANewOne)
{
    UdpPeer peer;
    peer.sendTo(m_address, "one");
    std::unique_ptr<IO> old = accept();
    ASSERT_TRUE(old);
    // Found in the map: the server now remembers this channel as its last.
    peer.sendTo(m_address, "known");
    EXPECT_FALSE(m_server->select(100, nomutex));
    old->close();
    // Closing discards what was queued: "one" and "known" were never read, and the read throws
    // instead of returning them.
    EXPECT_THROW(readSome(*old, 10), Exception);
    EXPECT_THROW(old->select(0, nomutex), Exception);
    EXPECT_EQ(-1, old->getSocket());
    EXPECT_FALSE(old->valid());
    EXPECT_THROW(old->send(String("x"), nomutex), EVirtualSocketUdpIO);

    peer.sendTo(m_address, "two");
    // With the old channel closed the same address and port count as new again, so the server
    // makes a second channel for them.
    std::unique_ptr<IO> renewed = accept();
    ASSERT_TRUE(renewed);
    EXPECT_EQ("two", readSome(*renewed, 10));
    // The old one's end must not drop the new one from the server.
    old.reset();
    peer.sendTo(m_address, "three");
    // False shows that the peer is still known after the old channel's destruction; a lost entry
    // would make "three" look like a new peer.
    EXPECT_FALSE(m_server->select(100, nomutex));
    EXPECT_EQ("three", readSome(*renewed, 10));
}

TEST_F(UdpServer, AVirtualSocketOutlivingItsServerKeepsItsDatagrams)
{
    UdpPeer peer;
    peer.sendTo(m_address, "kept");
    std::unique_ptr<IO> channel = accept();
    ASSERT_TRUE(channel);
    peer.sendTo(m_address, "also kept");
    // Unaccepted peers' channels go with the server.
    UdpPeer stranger;
    stranger.sendTo(m_address, "never accepted");
    // True because of the stranger. The known peer's "also kept" was sent earlier, and this call
    // moves it to its channel before the server goes away.
    EXPECT_TRUE(m_server->select(2000, nomutex));
    m_server.reset();

    // Queued datagrams belong to the channel, so they can be read without the server. What needs
    // the server's socket fails, as the checks below show.
    EXPECT_EQ("kept", readSome(*channel, 100));
    EXPECT_EQ("also kept", readSome(*channel, 100));
    EXPECT_FALSE(channel->valid());
    EXPECT_EQ(-1, channel->getSocket());
    EXPECT_THROW(channel->send(String("x"), nomutex), EVirtualSocketUdpIO);
    EXPECT_THROW(channel->getLocalHost(), EVirtualSocketUdpIO);
}

TEST_F(UdpServer, SendThroughAClosedServerSocketReturnsZero)
{
    UdpPeer peer;
    peer.sendTo(m_address, "hi");
    std::unique_ptr<IO> channel = accept();
    ASSERT_TRUE(channel);
    m_server->close();
    // The server object still exists with its socket closed, so send returns 0; once the server is
    // destroyed, or the channel itself closed, it throws instead.
    EXPECT_EQ(0, channel->send(String("late"), nomutex));
}

// Datagrams are sorted by their sender's bytes and answers go to addresses
// looked up once: peers of one host taking turns (one of them twice in a
// row) keep their channels, their texts and their answers apart.
class UdpServerTurns : public UdpServer, public ::testing::WithParamInterface<const char*> {};

TEST_P(UdpServerTurns, PeersTakingTurnsKeepTheirChannelsTextsAndAnswers)
{
    const std::string host = GetParam();
    // The server wants IPv6 in brackets, UdpPeer without them. This call also replaces the server
    // made by SetUp.
    listen(host == "::1" ? "[::1]" : host.c_str());
    UdpPeer a(host);
    UdpPeer b(host);
    a.sendTo(m_address, "a0");
    b.sendTo(m_address, "b0");
    std::unique_ptr<IO> forA = accept();
    std::unique_ptr<IO> forB = accept();
    ASSERT_TRUE(forA && forB);
    EXPECT_EQ(std::string(a.address().toString().str()), std::string(forA->getRemoteHost().toString().str()));
    EXPECT_EQ(std::string(b.address().toString().str()), std::string(forB->getRemoteHost().toString().str()));
    EXPECT_EQ("a0", readSome(*forA, 10));
    EXPECT_EQ("b0", readSome(*forB, 10));
    for (int turn = 1; turn <= 3; ++turn) {
        const std::string n = std::to_string(turn);
        a.sendTo(m_address, "a" + n);
        // The same sender twice, then the other one, so both a repeated and a changed sender are
        // sorted in each round.
        a.sendTo(m_address, "A" + n);
        b.sendTo(m_address, "b" + n);
        // One call takes in all three datagrams; the reads after it need no further select of the
        // server.
        EXPECT_FALSE(m_server->select(100, nomutex));
        ASSERT_TRUE(forA->select(0, nomutex) && forB->select(0, nomutex));
        EXPECT_EQ("a" + n, readSome(*forA, 10));
        ASSERT_TRUE(forA->select(0, nomutex));
        EXPECT_EQ("A" + n, readSome(*forA, 10));
        EXPECT_EQ("b" + n, readSome(*forB, 10));
        // Each answer has 3 bytes, such as "ta1". Two in a row to one peer and then one to the
        // other would expose an address carried over from the previous send.
        EXPECT_EQ(3, forA->send(String(("ta" + n).c_str()), nomutex));
        EXPECT_EQ(3, forA->send(String(("TA" + n).c_str()), nomutex));
        EXPECT_EQ(3, forB->send(String(("tb" + n).c_str()), nomutex));
        EXPECT_EQ("ta" + n, a.receive());
        EXPECT_EQ("TA" + n, a.receive());
        EXPECT_EQ("tb" + n, b.receive());
    }
}

INSTANTIATE_TEST_SUITE_P(Loopback, UdpServerTurns, ::testing::Values("127.0.0.1", "::1"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             // Test names may hold only letters, digits and underscores, so the
                             // hosts cannot serve as names. The index follows the order in Values.
                             return std::string(info.index == 0 ? "Ipv4" : "Ipv6");
                         });

// A channel made after another one closed (perhaps at the same place in
// memory) answers its own peer, never the closed one's.
TEST_F(UdpServer, ANewChannelNeverAnswersAClosedOnesPeer)
{
    UdpPeer first;
    first.sendTo(m_address, "1");
    std::unique_ptr<IO> old = accept();
    ASSERT_TRUE(old);
    // An answer is sent before the channel goes, so whatever is looked up for sending has been
    // used for the first peer.
    EXPECT_EQ(1, old->send(String("x"), nomutex));
    EXPECT_EQ("x", first.receive());
    old.reset();

    UdpPeer second;
    second.sendTo(m_address, "2");
    std::unique_ptr<IO> renewed = accept();
    ASSERT_TRUE(renewed);
    EXPECT_EQ(1, renewed->send(String("y"), nomutex));
    EXPECT_EQ("y", second.receive());
    // The first peer is still open and would receive a misdirected "y".
    EXPECT_EQ("<none>", first.receive(100));
}

// A pending error of the server's socket (an ICMP port unreachable, kept
// with IP_RECVERR) is the select error, whether it came before the call or
// during its wait, and it stays so for the next call.
TEST_F(UdpServer, APendingSocketErrorIsTheSelectError)
{
    // Held by pointer so that its port can be closed in the middle of the test.
    std::unique_ptr<UdpPeer> peer(new UdpPeer);
    peer->sendTo(m_address, "hi");
    std::unique_ptr<IO> channel = accept();
    ASSERT_TRUE(channel);
    const int on = 1;
    // On Linux an unconnected UDP socket is not told of ICMP errors unless this option is set.
    ASSERT_EQ(0, ::setsockopt(m_server->getSocket(), SOL_IP, IP_RECVERR, &on, sizeof on));
    peer.reset();
    z2test::LogCapture capture;
    // Both bytes count as sent: the refusal from the closed port arrives only afterwards, as an
    // error on the socket.
    EXPECT_EQ(2, channel->send(String("to"), nomutex));
    // No events are requested because poll reports an error condition regardless, so this waits
    // for the error and nothing else.
    pollfd error{m_server->getSocket(), 0, 0};
    ASSERT_EQ(1, ::poll(&error, 1, 5000));
    EXPECT_THROW(m_server->select(2000, nomutex), ESocketServerUdpIO);
    // Select does not use the error up, so a second call throws again and logs its own line.
    EXPECT_THROW(m_server->select(2000, nomutex), ESocketServerUdpIO);
    EXPECT_EQ(std::vector<std::string>({"select error", "select error"}), capture.texts("SocketServerUdpIO", "select"));
}

// One way to stop a server, with the name that becomes the test's suffix. The lambdas capture
// nothing, so they convert to the plain function pointer.
struct StopCase {
    const char* name;
    void (*stop)(IO&);
};

class UdpServerStop : public UdpServer, public ::testing::WithParamInterface<StopCase> {};

TEST_P(UdpServerStop, AcceptReturnsNullOnceStoppedAlsoFromAnotherThread)
{
    auto accepting = std::async(std::launch::async, [this] { return m_server->accept(100, nomutex); });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    // Called from this thread while the accept was started on another, so the stop has to reach a
    // call that may be in progress.
    GetParam().stop(*m_server);
    ASSERT_EQ(std::future_status::ready, accepting.wait_for(std::chrono::seconds(5)));
    EXPECT_EQ(nullptr, accepting.get());
    // The stop lasts: a later accept on the same server also gives null.
    EXPECT_EQ(nullptr, m_server->accept(100, nomutex));
}

INSTANTIATE_TEST_SUITE_P(Datagrams, UdpServerStop,
                         ::testing::Values(StopCase{"Close", [](IO& server) { server.close(); }},
                                           StopCase{"Shutdown", [](IO& server) { server.shutdown(SHUT_RDWR); }}),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

TEST(UdpServerChannel, AnUnboundServerAnswersAtOnce)
{
    SocketServerUdpIO server;
    server.create();
    // Created but never told to listen, so it has no peers to wait for and neither call should use
    // up its long waiting time.
    EXPECT_FALSE(server.select(10000, nomutex));
    EXPECT_EQ(nullptr, server.accept(10000, nomutex));
    EXPECT_STREQ("SocketServerUdpIO", server.getClassName());
    EXPECT_EQ(IO::UDP, server.getMode());
    EXPECT_TRUE(server.softSelect(true));
}

// Readers of accepted channels and the accepting thread run together; every
// datagram reaches its peer's channel.
TEST_F(UdpServer, ReadersAndTheAcceptingThreadRunTogether)
{
    const int peers = 3;
    const int datagrams = 50;
    std::vector<std::unique_ptr<UdpPeer>> senders;
    for (int i = 0; i < peers; ++i) {
        senders.emplace_back(new UdpPeer);
        // This first "0" introduces each peer to the server and is also the first of the 50 texts
        // its reader expects.
        senders.back()->sendTo(m_address, "0");
    }
    std::vector<std::unique_ptr<IO>> channels;
    for (int i = 0; i < peers; ++i) {
        channels.push_back(accept());
        ASSERT_TRUE(channels.back());
    }
    std::atomic<bool> stop{false};
    auto pump = std::async(std::launch::async, [&] {
        while (!stop) {
            // Short waits let the loop notice the stop flag soon. These calls feed all the
            // channels while the readers wait on them.
            m_server->select(20, nomutex);
        }
    });
    std::vector<std::future<bool>> readers;
    for (int i = 0; i < peers; ++i) {
        // The index is copied because the loop variable changes while the threads run; the vectors
        // are shared by reference and do not change any more where readers use them.
        readers.push_back(std::async(std::launch::async, [&, i] {
            bool ok = true;
            for (int n = 0; n < datagrams; ++n) {
                // After one mismatch the && skips further reads, so a reader that missed a
                // datagram does not wait for a number that will not come.
                ok = ok && readSome(*channels[i], 16) == std::to_string(n);
            }
            return ok;
        }));
    }
    for (int n = 1; n < datagrams; ++n) {
        for (auto& sender : senders) {
            sender->sendTo(m_address, std::to_string(n));
        }
        // Spreads the load to three datagrams per pause, since UDP drops what does not fit into
        // the receive buffer.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (auto& reader : readers) {
        ASSERT_EQ(std::future_status::ready, reader.wait_for(std::chrono::seconds(20)));
        EXPECT_TRUE(reader.get());
    }
    // Only after the readers are done, as they depend on the pump for their datagrams.
    stop = true;
    pump.get();
}

}  // namespace
}  // namespace z2iveroded
