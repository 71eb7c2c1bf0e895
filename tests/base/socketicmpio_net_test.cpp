/*
 * Exercises the ICMP client, the ICMP server and the per-host channels that the server hands out,
 * using real raw sockets on loopback addresses. echo() builds checksummed messages, and a RawPeer
 * plays each remote host with plain system calls, so the classes under test are checked against
 * independent code. On the server side, select() reads arriving messages and sorts them into one
 * queue per sender; accept() then returns the channel of a new host. A channel's own select()
 * moves on to its next message, and recv() takes that message in pieces. Tests that need no
 * traffic build the objects directly.
 */
#include "libs/base/net/datagramerrors.h"
#include "libs/base/net/errors.h"
#include "libs/base/net/socketicmpio.h"
#include "libs/base/net/socketservericmpio.h"
#include "libs/base/net/virtualsocketicmpio.h"
#include "tests/base/socketpeers.h"
#include "tests/support/logcapture.h"
#include "tests/support/privatenetwork.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>

#include <future>
#include <memory>
#include <string>

namespace z2iveroded {
namespace {

using z2test::secondsSince;
using Clock = std::chrono::steady_clock;

// The ICMP type numbers for IPv4, found in the first byte of a message.
const unsigned char ECHO_REPLY = 0;
const unsigned char ECHO_REQUEST = 8;

// An echo message: type, code 0, checksum, identifier, sequence, payload.
std::string echo(unsigned char type, unsigned short id, unsigned short sequence, const std::string& payload)
{
    // The initializer list keeps the zero bytes, which a C string would end at. The checksum field
    // has to be zero while the sum is taken.
    std::string bytes = {static_cast<char>(type), 0, 0, 0, static_cast<char>(id >> 8), static_cast<char>(id & 0xFF),
                         static_cast<char>(sequence >> 8), static_cast<char>(sequence & 0xFF)};
    bytes += payload;
    unsigned long sum = 0;
    // Adds the message up as big-endian 16-bit words and pads an odd last byte with zero. For a
    // request with identifier 1, sequence 1 and payload "one", the words 0800, 0000, 0001, 0001,
    // 6F6E and 6500 add up to DC70, whose complement 238F is the checksum.
    for (size_t i = 0; i < bytes.size(); i += 2) {
        const unsigned int high = static_cast<unsigned char>(bytes[i]);
        const unsigned int low = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0;
        sum += (high << 8) | low;
    }
    // Folds the carries back in, as one's complement addition requires: 1A2B3 becomes A2B3 + 1 =
    // A2B4. It loops because a fold can itself carry.
    while (sum >> 16) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    const unsigned short checksum = static_cast<unsigned short>(~sum);
    bytes[2] = static_cast<char>(checksum >> 8);
    bytes[3] = static_cast<char>(checksum & 0xFF);
    return bytes;
}

// A raw ICMP socket of plain system calls bound to one loopback address, so
// that what it sends comes from that host and it sees only what is sent to
// that host. The IP options, when given, go into every IPv4 header it sends.
class RawPeer {
public:
    explicit RawPeer(const char* host, const std::string& ipOptions = std::string()) : m_host(host)
    {
        // On such a socket the kernel writes the IPv4 header when sending but leaves it in front
        // of received data, which is why receive() strips it and sendTo() does not add one.
        m_fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        const sockaddr_in address = make(host);
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            throw std::runtime_error(std::string("no raw ICMP socket on ") + host);
        }
        if (!ipOptions.empty()) {
            ::setsockopt(m_fd, IPPROTO_IP, IP_OPTIONS, ipOptions.data(), static_cast<socklen_t>(ipOptions.size()));
        }
    }
    ~RawPeer() { ::close(m_fd); }
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    // ICMP has no ports; the "0" is there so that this compares equal to the remote address of a
    // server channel.
    Address address() const { return Address(String(m_host), String("0")); }

    void sendTo(const char* host, const std::string& message) const
    {
        const sockaddr_in address = make(host);
        ::sendto(m_fd, message.data(), message.size(), 0, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }
    // The next ICMP message of the given type (its IPv4 header removed by
    // its length), or "<none>" when none came within the time.
    std::string receive(unsigned char type, int ms = 5000) const
    {
        // The deadline is fixed once, so messages of other types cannot prolong the wait.
        const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            const int left =
                static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
            pollfd ready{m_fd, POLLIN, 0};
            // The remaining time is tested before polling, because a negative timeout would make
            // poll wait without limit.
            if (left <= 0 || ::poll(&ready, 1, left) <= 0) {
                return "<none>";
            }
            // Larger than the 65535 bytes an IPv4 packet can have, so no message is cut off.
            unsigned char buffer[70000];
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            // The low four bits of the first byte give the header length in 32-bit words: 0x45
            // means 5 * 4 = 20 bytes.
            const size_t header = (buffer[0] & 0x0F) * 4u;
            // Requiring more bytes than the header ensures that the type byte was received. A
            // message of another type is discarded and the loop waits for the next.
            if (n > static_cast<ssize_t>(header) && buffer[header] == type) {
                return std::string(reinterpret_cast<char*>(buffer) + header, static_cast<size_t>(n) - header);
            }
        }
    }

private:
    static sockaddr_in make(const char* host)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        ::inet_pton(AF_INET, host, &address.sin_addr);
        return address;
    }

    // Only the pointer is kept, so the host text must outlive the peer; the tests pass string
    // literals.
    const char* m_host;
    int m_fd;
};

// Builds the string from the length, so zero bytes inside a message survive the comparison.
std::string text(const Memory& bytes)
{
    return std::string(reinterpret_cast<const char*>(bytes.array()), bytes.length());
}

// Four bytes of options (three no-operations and the end of the list) make
// a 24-byte IPv4 header, whose first byte is 0x46.
const std::string NO_OPTIONS;
// The explicit length keeps the final zero byte, which would otherwise be taken as the terminator.
const std::string FOUR_OPTION_BYTES("\x01\x01\x01\x00", 4);

// --- the client transport -------------------------------------------------

struct EchoCase {
    // Becomes the suffix of the test name, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    const char* port;
    std::string ipOptions;
};

class IcmpClientEcho : public z2test::PrivateNetworkTest, public ::testing::WithParamInterface<EchoCase> {};

TEST_P(IcmpClientEcho, GetsTheRepliesOfItsRemoteWithoutTheirIpHeader)
{
    if (ranInChild()) {
        return;
    }
    // The responder exists before the client sends, so the request is already waiting when
    // receive() looks for it.
    RawPeer responder("127.0.0.2", GetParam().ipOptions);
    gc::Pointer<IO> client(IO::create(IO::CLIENT, IO::ICMP));
    client->create();
    client->connect(Address(String("127.0.0.2"), String(GetParam().port)), 2000, nomutex, String());
    ASSERT_TRUE(client->valid());

    const std::string request = echo(ECHO_REQUEST, 0x1234, 1, std::string(56, 'r'));
    // The 8 header bytes and 56 payload bytes make the 64 passed here, and send() reports that
    // same count.
    EXPECT_EQ(static_cast<int>(request.size()), client->send(String(request.data(), 64), nomutex));
    EXPECT_EQ(request, responder.receive(ECHO_REQUEST));
    const std::string reply = echo(ECHO_REPLY, 0x1234, 1, std::string(56, 'r'));
    responder.sendTo("127.0.0.1", reply);

    // The client's own request, from 127.0.0.1, is not its remote's.
    ASSERT_TRUE(client->select(5000, nomutex));
    std::string pieces;
    // Four reads of 16 bytes cover the 64-byte reply, so the unread rest has to be kept from one
    // recv() to the next.
    for (int i = 0; i < 4; ++i) {
        pieces += text(client->recv(16, nomutex));
    }
    EXPECT_EQ(reply, pieces);
}

INSTANTIATE_TEST_SUITE_P(
    Datagrams, IcmpClientEcho,
    ::testing::Values(EchoCase{"PortZero", "0", NO_OPTIONS}, EchoCase{"AnyOtherPort", "7", NO_OPTIONS},
                      EchoCase{"IpOptions", "0", FOUR_OPTION_BYTES}),
    [](const ::testing::TestParamInfo<EchoCase>& info) { return std::string(info.param.name); });

class IcmpClient : public z2test::PrivateNetworkTest {};

TEST_F(IcmpClient, OtherHostsNeverEndTheWaitAndRecvGivesNothingAfterTheTimeOut)
{
    if (ranInChild()) {
        return;
    }
    RawPeer stranger("127.0.0.3");
    SocketIcmpIO client;
    client.create();
    // The 500 given to connect() is also the limit for the later recv() calls in milliseconds,
    // hence the lower bound of 0.45 s below.
    client.connect(Address(String("127.0.0.2"), String("0")), 500, nomutex, String());
    // Runs beside recv() and sends five messages 50 ms apart, all within the 500 ms wait. A client
    // that accepted any sender would return early with data.
    auto chatter = std::async(std::launch::async, [&stranger] {
        for (int i = 0; i < 5; ++i) {
            stranger.sendTo("127.0.0.1", echo(ECHO_REPLY, 1, static_cast<unsigned short>(i), "x"));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    const auto start = Clock::now();
    char buffer[64];
    EXPECT_EQ(0, client.recv(buffer, sizeof buffer, nomutex));
    // Measured before joining the sender, so that its run time does not count as waiting.
    const double waited = secondsSince(start);
    chatter.get();
    EXPECT_GE(waited, 0.45);
    EXPECT_LT(waited, 5.0);
    EXPECT_TRUE(client.recv(64, nomutex).empty());
}

TEST_F(IcmpClient, TheNextMessageReplacesAnUnreadRest)
{
    if (ranInChild()) {
        return;
    }
    RawPeer remote("127.0.0.2");
    SocketIcmpIO client;
    client.create();
    client.connect(Address(String("127.0.0.2"), String("0")), 2000, nomutex, String());
    const std::string first = echo(ECHO_REPLY, 1, 1, std::string(56, 'a'));
    const std::string second = echo(ECHO_REPLY, 1, 2, std::string(56, 'b'));
    remote.sendTo("127.0.0.1", first);
    // Takes 16 of 64 bytes and leaves 48 unread. The select() below fetches the second message and
    // drops them, so recv(100) returns exactly the second one.
    EXPECT_EQ(first.substr(0, 16), text(client.recv(16, nomutex)));
    remote.sendTo("127.0.0.1", second);
    ASSERT_TRUE(client.select(5000, nomutex));
    EXPECT_EQ(second, text(client.recv(100, nomutex)));
}

TEST(IcmpClientChannel, NamesItselfAndKeepsItsRemote)
{
    SocketIcmpIO channel;
    EXPECT_STREQ("SocketIcmpIO", channel.getClassName());
    EXPECT_EQ(IO::ICMP, channel.getMode());
    EXPECT_FALSE(channel.valid());
    EXPECT_TRUE(channel.getRemoteHost().getIp().empty());
}

// --- the server and its virtual sockets -----------------------------------

class IcmpServer : public z2test::PrivateNetworkTest {
protected:
    void listen()
    {
        m_server.reset(new SocketServerIcmpIO);
        m_server->create();
        // Bound to 127.0.0.1, it sees what is sent there, not its own replies.
        m_server->listen(Address(String("127.0.0.1"), String("0")), true, 5, String());
    }
    // The next new host's channel within 5 s, or null.
    std::unique_ptr<IO> accept()
    {
        // This select() does the reading from the socket and turns true once an unknown host has
        // sent something; accept(0) then only collects the finished channel, which the caller
        // owns.
        if (!m_server->select(5000, nomutex)) {
            return nullptr;
        }
        return std::unique_ptr<IO>(m_server->accept(0, nomutex));
    }

    std::unique_ptr<SocketServerIcmpIO> m_server;
};

TEST_F(IcmpServer, SortsMessagesByHostWhateverTheirIdentifierAndAnswersEach)
{
    if (ranInChild()) {
        return;
    }
    listen();
    RawPeer first("127.0.0.2");
    RawPeer second("127.0.0.3", FOUR_OPTION_BYTES);
    // The same host uses identifiers 1 and 2, while the other host repeats identifier 1. Two
    // channels must result, since the sender's address alone decides.
    first.sendTo("127.0.0.1", echo(ECHO_REQUEST, 1, 1, "one"));
    first.sendTo("127.0.0.1", echo(ECHO_REQUEST, 2, 1, "other id"));
    second.sendTo("127.0.0.1", echo(ECHO_REQUEST, 1, 1, "two"));

    std::unique_ptr<IO> a = accept();
    // While waiting for the second host the server also reads "other id", which arrived earlier,
    // and queues it on the first channel.
    std::unique_ptr<IO> b = accept();
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(a->getRemoteHost() == first.address());
    EXPECT_TRUE(b->getRemoteHost() == second.address());
    EXPECT_STREQ("VirtualSocketIcmpIO", a->getClassName());
    EXPECT_EQ(IO::ICMP, a->getMode());
    EXPECT_EQ(echo(ECHO_REQUEST, 1, 1, "one"), text(a->recv(100, nomutex)));
    EXPECT_EQ(echo(ECHO_REQUEST, 2, 1, "other id"), text(a->recv(100, nomutex)));
    EXPECT_EQ(echo(ECHO_REQUEST, 1, 1, "two"), text(b->recv(100, nomutex)));

    const std::string reply = echo(ECHO_REPLY, 1, 1, "two");
    EXPECT_EQ(static_cast<int>(reply.size()), b->send(String(reply.data(), 11), nomutex));
    EXPECT_EQ(reply, second.receive(ECHO_REPLY));
    // The reply went only to the channel's own host, so the first peer sees nothing within 100 ms.
    EXPECT_EQ("<none>", first.receive(ECHO_REPLY, 100));
}

// A reader that does not keep up loses messages beyond 100; the server
// never waits for it.
TEST_F(IcmpServer, AFullQueueDropsMessagesInsteadOfHoldingTheServer)
{
    if (ranInChild()) {
        return;
    }
    listen();
    RawPeer peer("127.0.0.2");
    peer.sendTo("127.0.0.1", echo(ECHO_REQUEST, 1, 0, "first"));
    std::unique_ptr<IO> channel = accept();
    ASSERT_TRUE(channel);
    // With "first" as sequence 0, these bring the total to 150 messages, of which the queue keeps
    // sequences 0 to 99.
    for (int i = 1; i < 150; ++i) {
        peer.sendTo("127.0.0.1", echo(ECHO_REQUEST, 1, static_cast<unsigned short>(i), "more"));
    }
    const auto start = Clock::now();
    // Reads the whole burst into the channel, yet stays false because no new host appears. The
    // time check shows that a full queue does not block it.
    EXPECT_FALSE(m_server->select(300, nomutex));
    EXPECT_LT(secondsSince(start), 5.0);
    int queued = 0;
    // Each successful select() makes the next message current and drops the one before it, so the
    // count equals the queue length and sequence 99 is still there for recv().
    while (channel->select(0, nomutex)) {
        ++queued;
    }
    EXPECT_EQ(100, queued);
    EXPECT_EQ(echo(ECHO_REQUEST, 1, 99, "more"), text(channel->recv(100, nomutex)));
    // Room again: the next message is queued.
    peer.sendTo("127.0.0.1", echo(ECHO_REQUEST, 1, 999, "again"));
    // Nothing reaches the channel until the server reads its socket; false again means only that
    // the host is known.
    EXPECT_FALSE(m_server->select(200, nomutex));
    EXPECT_EQ(echo(ECHO_REQUEST, 1, 999, "again"), text(channel->recv(100, nomutex)));
}

TEST_F(IcmpServer, ClosedOrOrphanedChannelsKeepTheirQueueButCannotSend)
{
    if (ranInChild()) {
        return;
    }
    listen();
    RawPeer first("127.0.0.2");
    RawPeer second("127.0.0.3");
    first.sendTo("127.0.0.1", echo(ECHO_REQUEST, 1, 1, "a"));
    second.sendTo("127.0.0.1", echo(ECHO_REQUEST, 1, 1, "b"));
    std::unique_ptr<IO> a = accept();
    std::unique_ptr<IO> b = accept();
    ASSERT_TRUE(a && b);
    // Closes one channel while the server lives; further down the server is destroyed while the
    // other channel is open. Both may no longer send, but each still delivers what was queued
    // before.
    a->close();
    EXPECT_FALSE(a->valid());
    EXPECT_EQ(-1, a->getSocket());
    EXPECT_THROW(a->send(String("x"), nomutex), EVirtualSocketIcmpIO);
    EXPECT_EQ(echo(ECHO_REQUEST, 1, 1, "a"), text(a->recv(100, nomutex)));

    m_server.reset();
    EXPECT_THROW(b->getLocalHost(), EVirtualSocketIcmpIO);
    EXPECT_THROW(b->send(String("x"), nomutex), EVirtualSocketIcmpIO);
    EXPECT_EQ(echo(ECHO_REQUEST, 1, 1, "b"), text(b->recv(100, nomutex)));
}

TEST_F(IcmpServer, SelectDroppingAnUnreadRestSaysSo)
{
    if (ranInChild()) {
        return;
    }
    listen();
    RawPeer peer("127.0.0.2");
    peer.sendTo("127.0.0.1", echo(ECHO_REQUEST, 1, 1, std::string(56, 'a')));
    peer.sendTo("127.0.0.1", echo(ECHO_REQUEST, 1, 2, "b"));
    std::unique_ptr<IO> channel = accept();
    ASSERT_TRUE(channel);
    // Moves the second message into the channel's queue, so the select() on the channel has
    // something to replace the rest with.
    EXPECT_FALSE(m_server->select(200, nomutex));
    // Leaves 48 of the 64 bytes unread, the rest that the traced select() throws away.
    EXPECT_EQ(16u, channel->recv(16, nomutex).length());
    z2test::LogCapture capture;
    ASSERT_TRUE(channel->select(0, nomutex));
    EXPECT_EQ(std::vector<std::string>{"buffer not empty"}, capture.texts("VirtualSocketIcmpIO", "select"));
    EXPECT_EQ(echo(ECHO_REQUEST, 1, 2, "b"), text(channel->recv(100, nomutex)));
}

// Raw sockets cannot carry an ICMP message of no bytes, so the channel is
// fed directly here, as its server would.
TEST(IcmpServerChannel, QueuesNoEmptyMessageAndNeverMoreThanAHundred)
{
    VirtualSocketIcmpIO channel(nullptr, String(), Address(String("127.0.0.2"), String("0")));
    EXPECT_FALSE(channel.select(0, nomutex));
    // An empty message must not take a place in the queue, or the recv() below would return it
    // ahead of "first".
    channel.push(String());
    channel.push(String("first"));
    EXPECT_TRUE(channel.select(0, nomutex));
    EXPECT_EQ("first", text(channel.recv(100, nomutex)));
    for (int i = 0; i < 150; ++i) {
        // The temporary string is gone after this statement while the message is read in the next
        // loop, so the queued text must have its own bytes.
        channel.push(copy(std::to_string(i).c_str()));
    }
    // The oldest messages stay and the newcomers are refused: 0 to 99 come out in order, and 100
    // to 149 were dropped.
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(std::to_string(i), text(channel.recv(100, nomutex)));
    }
    EXPECT_FALSE(channel.select(0, nomutex));
    EXPECT_FALSE(channel.valid());
    EXPECT_EQ(-1, channel.getSocket());
}

TEST(IcmpServerChannel, AnUnboundServerAnswersAtOnce)
{
    SocketServerIcmpIO server;
    // There is a create() but no listen(), so select() gives false and accept() null, even with a
    // time limit of 10 s.
    server.create();
    EXPECT_FALSE(server.select(10000, nomutex));
    EXPECT_EQ(nullptr, server.accept(10000, nomutex));
    EXPECT_STREQ("SocketServerIcmpIO", server.getClassName());
    EXPECT_EQ(IO::ICMP, server.getMode());
}

}  // namespace
}  // namespace z2iveroded
