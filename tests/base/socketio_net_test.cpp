/*
 * Exercises TCP channels made by the IO registry, and one direct socket pair, over real sockets:
 * options, waiting, receiving, closing and failed listens. The ChannelPair cases share a listener,
 * a client and the accepted server end, while the SocketIO cases set up their own peers. Options
 * are read back from the kernel through the descriptor, so they show what was applied to the
 * socket. Timing checks use lower bounds a little under the requested wait.
 */
#include "libs/base/net/errors.h"
#include "libs/base/net/socketio.h"

#include "tests/base/socketpeers.h"
#include "tests/support/childprocess.h"

#include <gtest/gtest.h>

#include <netinet/tcp.h>

namespace z2iveroded {
namespace {

using z2test::secondsSince;

Address loopback(const std::string& port)
{
    return Address(String("127.0.0.1"), String(port.c_str()));
}

int intOption(int fd, int level, int option)
{
    // Starts at zero, so a call that fails yields 0 and not an indeterminate value.
    int value = 0;
    socklen_t length = sizeof value;
    ::getsockopt(fd, level, option, &value, &length);
    return value;
}

// Turns the timeval into milliseconds: 90 s and 0 us give 90000. The kernel uses zero for "no time
// limit".
int timeoutOf(int fd, int option)
{
    timeval value{};
    socklen_t length = sizeof value;
    ::getsockopt(fd, SOL_SOCKET, option, &value, &length);
    return static_cast<int>(value.tv_sec * 1000 + value.tv_usec / 1000);
}

// A listening channel from the registry, a client channel connected to it
// and the server end accepted from it.
class ChannelPair : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_listener = IO::create(IO::SERVER, IO::TCP);
        // Port 0 lets the kernel pick a free port, which getLocalHost then reports for the
        // connect.
        m_listener->listen(loopback("0"), true, 8, String());
        m_client = IO::create(IO::CLIENT, IO::TCP);
        m_client->create();
        // Connecting before accepting works on one thread because the kernel completes the
        // handshake and queues the connection on the listener.
        m_client->connect(m_listener->getLocalHost(), 2000, nomutex, String());
        m_server = m_listener->accept(2000, nomutex);
        // accept gives null when nothing arrives in time; a fatal failure here keeps the case body
        // from running and using that pointer.
        ASSERT_TRUE(m_server.valid());
    }

    gc::Pointer<IO> m_listener;
    gc::Pointer<IO> m_client;
    gc::Pointer<IO> m_server;
};

TEST_F(ChannelPair, AnAcceptedChannelHasTheDefaultOptionsAndAClientNone)
{
    const int server = m_server->getSocket();
    EXPECT_EQ(90000, timeoutOf(server, SO_RCVTIMEO));
    EXPECT_EQ(90000, timeoutOf(server, SO_SNDTIMEO));
    EXPECT_EQ(1, intOption(server, IPPROTO_TCP, TCP_NODELAY));
    const int client = m_client->getSocket();
    EXPECT_EQ(0, timeoutOf(client, SO_RCVTIMEO));
    EXPECT_EQ(0, timeoutOf(client, SO_SNDTIMEO));
    EXPECT_EQ(0, intOption(client, IPPROTO_TCP, TCP_NODELAY));
}

TEST_F(ChannelPair, SelectSaysWhetherDataWaits)
{
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(m_client->select(100, nomutex));
    EXPECT_GE(secondsSince(start), 0.09);
    m_server->write(String("ready"), nomutex);
    EXPECT_TRUE(m_client->select(2000, nomutex));
}

TEST_F(ChannelPair, AReceiveDeliversWhatArrivedAndAClosedPeerEndsIt)
{
    m_server->write(String("abc"), nomutex);
    ASSERT_TRUE(m_client->select(2000, nomutex));
    // Asks for up to 64 bytes and gets the three that arrived, without waiting for more.
    const Memory first = m_client->recv(64, nomutex);
    EXPECT_EQ(String(first), String("abc"));
    m_server->close();
    // The end of the stream comes out as an exception, and it also invalidates the reading
    // channel.
    EXPECT_THROW(m_client->recv(64, nomutex), ESocketNullByteRecv);
    EXPECT_FALSE(m_client->valid());
}

TEST_F(ChannelPair, CreateOnAnOpenChannelChangesNothing)
{
    const int descriptor = m_client->getSocket();
    m_client->create();
    EXPECT_EQ(descriptor, m_client->getSocket());
    EXPECT_TRUE(m_client->valid());
    EXPECT_EQ(String("TCP"), m_client->getModeString());
}

TEST_F(ChannelPair, AnEmptyStringSendsNothingAndKeepsTheChannel)
{
    EXPECT_EQ(0, m_client->send(String(), nomutex));
    EXPECT_TRUE(m_client->valid());
    EXPECT_EQ(2, m_client->send(String("hi"), nomutex));
    EXPECT_EQ(String("hi"), m_server->read(2, nomutex));
}

TEST(SocketIO, AcceptWithoutAConnectionReturnsNullAndLeavesNothingOpen)
{
    gc::Pointer<IO> listener(IO::create(IO::SERVER, IO::TCP));
    listener->listen(loopback("0"), true, 4, String());
    // Counted with the listener already open, so its own socket is in both figures.
    const int descriptors = z2test::openSocketCount();
    EXPECT_EQ(nullptr, listener->accept(50, nomutex));
    EXPECT_EQ(descriptors, z2test::openSocketCount());
}

TEST(SocketIO, ListeningOnATakenPortFailsAndClosesTheChannel)
{
    z2test::RawListener taken;
    gc::Pointer<IO> listener(IO::create(IO::SERVER, IO::TCP));
    EXPECT_THROW(listener->listen(loopback(taken.portText()), false, 4, String()), ESocketAddressInUse);
    EXPECT_FALSE(listener->valid());
}

// Set back after the case: the options are process-wide.
TEST(SocketIO, OptionsSetBeforeAnAcceptApplyToTheAcceptedChannel)
{
    SocketData quick;
    quick.setRecvTimeout(300);
    SocketIO::setOptions(quick);
    gc::Pointer<IO> listener(IO::create(IO::SERVER, IO::TCP));
    listener->listen(loopback("0"), true, 4, String());
    const int client = z2test::connectToLoopback(std::stoi(listener->getLocalHost().getPort().str()));
    ASSERT_GE(client, 0);
    gc::Pointer<IO> accepted(listener->accept(2000, nomutex));
    // The accepted socket already has its 300 ms limit, so going back to the defaults here does
    // not change the wait below.
    SocketIO::setOptions(SocketData());
    ASSERT_TRUE(accepted.valid());
    char buffer[4];
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(accepted->recv(buffer, 4, nomutex), ESocketWouldBlock);
    EXPECT_GE(secondsSince(start), 0.25);
    // A time-out leaves the channel open, unlike the end of the stream in the ChannelPair case.
    EXPECT_TRUE(accepted->valid());
    ::close(client);
}

TEST(SocketIO, APairCarriesBytesBothWays)
{
    gc::Pointer<IO> a;
    gc::Pointer<IO> b;
    SocketIO::getSocketIoPair(a, b);
    a->write(String("ping"), nomutex);
    EXPECT_EQ(String("ping"), b->read(4, nomutex));
    b->write(String("pong"), nomutex);
    EXPECT_EQ(String("pong"), a->read(4, nomutex));
}

TEST(SocketIO, TheRegistryMakesSocketChannelsForTcpOnBothSides)
{
    for (IO::Type side : {IO::SERVER, IO::CLIENT}) {
        gc::Pointer<IO> channel(IO::create(side, IO::TCP));
        EXPECT_STREQ("SocketIO", channel->getClassName());
        EXPECT_EQ(String("TCP"), channel->getModeString());
        EXPECT_FALSE(channel->valid());
        // Creation alone opens no socket; the descriptor stays -1 until the channel is put to use.
        EXPECT_EQ(-1, channel->getSocket());
        EXPECT_THROW(IO::create(side, static_cast<IO::Mode>(3)), IOException);
    }
}

}  // namespace
}  // namespace z2iveroded
