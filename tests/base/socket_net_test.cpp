/*
 * Checks Socket against real loopback connections, with plain system sockets as the peers where a
 * case needs control of the other end. The cases cover connecting, accepting, transferring and
 * waiting, including time-outs, signals that interrupt a call and a second thread that closes the
 * socket. A call takes the caller's lock, or nomutex for none, and must hold it again when it
 * throws. Open sockets are counted before and after a failure, to show that the failed call leaves
 * no descriptor behind.
 */
#include "libs/base/mutex.h"
#include "libs/base/net/errors.h"
#include "libs/base/net/select.h"
#include "libs/base/net/selectconfig.h"
#include "libs/base/socket.h"
#include "libs/base/socketinitializer.h"
#include "libs/base/synchronize.h"
#include "tests/base/socketpeers.h"
#include "tests/support/childprocess.h"
#include "tests/support/lockprobe.h"
#include "tests/support/logcapture.h"

#include <gtest/gtest.h>

#include <netinet/tcp.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace z2iveroded {
namespace {

using z2test::FullBacklogListener;
using z2test::RawListener;
using z2test::secondsSince;
using Clock = std::chrono::steady_clock;

Address loopback(const std::string& host, const std::string& port)
{
    return Address(String(host.c_str()), String(port.c_str()));
}

// The process-wide count of open TCP sockets. Cases compare it before and after a call, so its
// absolute value does not matter.
long openTcp()
{
    return SocketInitializer::singleton.m_tcp;
}

// Reads a time-out option back from the system in milliseconds: 1200 ms comes back as 1 s and
// 200000 us, so 1 * 1000 + 200000 / 1000 = 1200.
int timeoutOf(int fd, int option)
{
    timeval value{};
    socklen_t length = sizeof value;
    ::getsockopt(fd, SOL_SOCKET, option, &value, &length);
    return static_cast<int>(value.tv_sec * 1000 + value.tv_usec / 1000);
}

// Each selection method, set for the case and put back to poll after it.
class WithMethod {
public:
    // A selector keeps the method it was built with, so the guard is declared ahead of the sockets
    // it should affect; they are then also destroyed before the method changes back.
    explicit WithMethod(SelectMethod::Value method) { SelectConfig::set(method); }
    ~WithMethod() { SelectConfig::set(SelectMethod::POLL); }
};

struct RoundTripCase {
    int family;
    SelectMethod::Value method;
};

class SocketRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(SocketRoundTrip, ConnectsAcceptsAndCarriesBytesBothWays)
{
    const WithMethod method(GetParam().method);
    Socket listener;
    RawListener probe(GetParam().family);
    const std::string host = probe.host();
    // Port 0 lets the system choose a free port, so the address to connect to is read back with
    // getsockname() afterwards.
    listener.bind(loopback(host, "0"), String(), true);
    listener.listen(4);
    const Address local = listener.getsockname();

    Socket client;
    client.connect(local, 2000, nomutex, String());
    Socket server;
    listener.accept(server, 2000, nomutex);
    ASSERT_TRUE(server.valid());
    EXPECT_TRUE(client.getpeername() == server.getsockname());

    EXPECT_EQ(5, client.write("hello", 5, nomutex));
    char buffer[5];
    EXPECT_EQ(5, server.read(buffer, 5, nomutex));
    EXPECT_EQ(0, std::memcmp("hello", buffer, 5));
    EXPECT_EQ(2, server.send("ok", 2, nomutex));
    Select flags;
    flags.read = true;
    client.select(flags, 2000, nomutex);
    EXPECT_TRUE(flags.read);
    EXPECT_EQ(2, client.recv(buffer, 5, nomutex));
    client.close();
    server.close();
    listener.close();
}

INSTANTIATE_TEST_SUITE_P(FamiliesAndMethods, SocketRoundTrip,
                         ::testing::Values(RoundTripCase{AF_INET, SelectMethod::POLL},
                                           RoundTripCase{AF_INET, SelectMethod::SELECT},
                                           RoundTripCase{AF_INET6, SelectMethod::POLL},
                                           RoundTripCase{AF_INET6, SelectMethod::SELECT}),
                         [](const ::testing::TestParamInfo<RoundTripCase>& info) {
                             return std::string(info.param.family == AF_INET ? "IPv4" : "IPv6") +
                                    (info.param.method == SelectMethod::POLL ? "Poll" : "Select");
                         });

TEST(SocketConnect, ARefusedConnectionClosesTheDescriptor)
{
    const long before = openTcp();
    Socket socket;
    z2test::LogCapture capture;
    // No listener is on the port, so the attempt is refused. With a time-out the failure is
    // checked as a plain ESocket; with 0 the connect blocks and the refusal has its own type. The
    // second call also shows that the same object can be used again after a failure.
    const std::string port = std::to_string(z2test::freeLoopbackPort());
    EXPECT_THROW(socket.connect(loopback("127.0.0.1", port), 2000, nomutex, String()), ESocket);
    EXPECT_FALSE(socket.valid());
    EXPECT_EQ(before, openTcp());
    // A blocking connect reports the refusal by its own error.
    EXPECT_THROW(socket.connect(loopback("127.0.0.1", port), 0, nomutex, String()), ESocketConnectionRefused);
    EXPECT_FALSE(socket.valid());
    EXPECT_EQ(before, openTcp());
}

TEST(SocketConnect, APeerThatNeverAnswersTimesOutInProgress)
{
    FullBacklogListener full;
    const long before = openTcp();
    Socket socket;
    z2test::LogCapture capture;
    const auto start = Clock::now();
    EXPECT_THROW(socket.connect(loopback("127.0.0.1", full.portText()), 300, nomutex, String()),
                 ESocketInProgress);
    EXPECT_GE(secondsSince(start), 0.29);
    EXPECT_EQ(std::vector<std::string>{"error during select or socket not writable, rc=0"},
              capture.texts("Socket", "connect"));
    EXPECT_FALSE(socket.valid());
    EXPECT_EQ(before, openTcp());
}

TEST(SocketConnect, AnEmptyHostOpensNothing)
{
    const long before = openTcp();
    const int descriptors = z2test::openSocketCount();
    Socket socket;
    z2test::LogCapture capture;
    EXPECT_THROW(socket.connect(Address(Address::IPV4, String(), String("80")), 1000, nomutex, String()),
                 ESocketLookupFailed);
    EXPECT_EQ(std::vector<std::string>{"ip is empty"}, capture.texts("Socket", "DNSLookup"));
    EXPECT_EQ(before, openTcp());
    EXPECT_EQ(descriptors, z2test::openSocketCount());
}

// An interrupted connect is not made again (it would answer EALREADY): the
// socket waits for the attempt, which completes once the peer accepts.
TEST(SocketConnect, AnInterruptedBlockingConnectCompletesWhenThePeerAnswers)
{
    FullBacklogListener full;
    Socket socket;
    std::atomic<bool> connected{false};
    std::thread drainer([&full, &connected] {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        full.drain(connected);
    });
    try {
        // Three pulses 150 ms apart are over after 450 ms, before the drainer starts at 700 ms, so
        // they hit the connect while it cannot yet complete.
        const z2test::SignalPulses pulses(std::chrono::milliseconds(150), 3);
        socket.connect(loopback("127.0.0.1", full.portText()), 0, nomutex, String());
    } catch (const Exception& e) {
        // An exception becomes a test failure here so that join() below is still reached;
        // destroying a thread that is still joinable would end the process.
        ADD_FAILURE() << e.toString().str();
    }
    connected = true;
    drainer.join();
    EXPECT_TRUE(socket.valid());
    EXPECT_TRUE(socket.getpeername().isValid());
    EXPECT_EQ(String("127.0.0.1"), socket.getpeername().getIp());
}

// A client and its accepted server end over IPv4 loopback.
struct Connected {
    RawListener listener;
    Socket client;
    int server = -1;

    // The time-out is set before connect(), when the client has no descriptor yet, so it tests the
    // stored option too. The server end is a plain descriptor.
    explicit Connected(bool withReceiveTimeout = false, int receiveTimeout = 0)
    {
        if (withReceiveTimeout) {
            client.recvtimeout(receiveTimeout);
        }
        client.connect(loopback("127.0.0.1", listener.portText()), 2000, nomutex, String());
        server = listener.accept();
    }
};

TEST(SocketTransfer, AReceiveTimeOutSetBeforeConnectEndsASilentReceive)
{
    Connected pair(true, 500);
    char buffer[4];
    const auto start = Clock::now();
    EXPECT_THROW(pair.client.recv(buffer, 4, nomutex), ESocketWouldBlock);
    EXPECT_GE(secondsSince(start), 0.45);
    EXPECT_TRUE(pair.client.valid());
}

// With the whole time-out at each restart, pulses every 200 ms would keep
// a 1000 ms wait going until they stop (3 s).
TEST(SocketTransfer, AnInterruptedReceiveKeepsItsDeadline)
{
    Connected pair(true, 1000);
    char buffer[4];
    const auto start = Clock::now();
    {
        const z2test::SignalPulses pulses(std::chrono::milliseconds(200), 15);
        // If each restart began a new 1000 ms, the last pulse at 3 s would put the end near 4 s;
        // the 2.5 s bound below tells the two apart.
        EXPECT_THROW(pair.client.recv(buffer, 4, nomutex), ESocketWouldBlock);
    }
    const double elapsed = secondsSince(start);
    EXPECT_GE(elapsed, 0.95);
    EXPECT_LT(elapsed, 2.5);
    EXPECT_TRUE(pair.client.valid());
}

TEST(SocketTransfer, AnInterruptedReceiveStillGetsItsData)
{
    Connected pair;
    std::thread sender([&pair] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ::send(pair.server, "late", 4, 0);
    });
    char buffer[4];
    {
        // The pulses come at about 100, 200 and 300 ms and the data at 500 ms, so read() has to
        // survive three interruptions before it gets its four bytes.
        const z2test::SignalPulses pulses(std::chrono::milliseconds(100), 3);
        EXPECT_EQ(4, pair.client.read(buffer, 4, nomutex));
    }
    sender.join();
    EXPECT_EQ(0, std::memcmp("late", buffer, 4));
}

TEST(SocketTransfer, AStreamClosedByThePeerEndsTheSocket)
{
    Connected pair;
    ::shutdown(pair.server, SHUT_WR);
    // Taken after the connection exists, so closing the client must lower it by exactly one. The
    // peer shut down just its sending side, which the client sees as the end of the stream.
    const long before = openTcp();
    z2test::LogCapture capture;
    char buffer[4];
    EXPECT_THROW(pair.client.recv(buffer, 4, nomutex), ESocketNullByteRecv);
    EXPECT_EQ(std::vector<std::string>{"Connection reset by peer"}, capture.texts("Socket", "recv"));
    EXPECT_FALSE(pair.client.valid());
    EXPECT_EQ(before - 1, openTcp());
}

TEST(SocketTransfer, WritingToAClosedPeerRaisesAConnectionError)
{
    Connected pair;
    pair.client.abort();
    Socket::Mode mode = pair.client.getMode();
    EXPECT_EQ(Socket::TCP, mode);
    ::close(pair.server);
    pair.server = -1;
    char block[4096] = {};
    bool failed = false;
    // The first sends can succeed, since the kernel accepts the bytes before the peer's reset is
    // back. Sending repeats with short pauses until the error surfaces, as either of two
    // exceptions; another type would escape and fail the test.
    for (int i = 0; i < 100 && !failed; ++i) {
        try {
            pair.client.send(block, sizeof block, nomutex);
        } catch (const ESocketDisconnection&) {
            failed = true;
        } catch (const ESocketConnectionReset&) {
            failed = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(failed);
    // A failed send leaves the descriptor open for the caller to close, unlike a receive that
    // meets the end of the stream.
    EXPECT_TRUE(pair.client.valid());
}

// A datagram of no bytes is a datagram, not a closed peer.
TEST(SocketTransfer, AnEmptyDatagramLeavesTheSocketOpen)
{
    Socket a;
    Socket b;
    Socket::socketPair(Socket::UDP, a, b);
    // The system call is used directly because Socket::send() asserts that there is at least one
    // byte to send.
    ASSERT_EQ(0, ::send(b.getHandle(), "", 0, 0));
    char buffer[8];
    EXPECT_EQ(0, a.recv(buffer, sizeof buffer, nomutex));
    EXPECT_TRUE(a.valid());
    EXPECT_EQ(3, b.send("abc", 3, nomutex));
    EXPECT_EQ(3, a.recv(buffer, sizeof buffer, nomutex));
    a.close();
    b.close();
}

TEST(SocketTransfer, DatagramsCarryTheirSender)
{
    Socket server;
    server.create(Socket::UDP);
    server.bind(loopback("127.0.0.1", "0"), String(), false);
    Socket client;
    client.create(Socket::UDP);
    client.bind(loopback("127.0.0.1", "0"), String(), false);
    EXPECT_EQ(4, client.sendto("ping", 4, server.getsockname(), nomutex));
    char buffer[16];
    Address from;
    EXPECT_EQ(4, server.recvfrom(buffer, sizeof buffer, from, nomutex));
    EXPECT_TRUE(from == client.getsockname());
    EXPECT_EQ(Address::IPV4, from.getType());
    server.close();
    client.close();
}

TEST(SocketOptions, ATimeOutOfZeroIsStoredButLeavesTheAppliedOne)
{
    Connected pair;
    pair.client.recvtimeout(3000);
    // To the system a zero time-out means waiting without limit; here 0 does not reach the
    // descriptor, and the 3000 ms set before stay in force.
    pair.client.recvtimeout(0);
    EXPECT_EQ(3000, timeoutOf(pair.client.getHandle(), SO_RCVTIMEO));
    pair.client.sendtimeout(1500);
    EXPECT_EQ(1500, timeoutOf(pair.client.getHandle(), SO_SNDTIMEO));
}

TEST(SocketOptions, StoredOptionsAreAppliedWhenTheDescriptorOpens)
{
    RawListener listener;
    Socket client;
    // None of the options has a descriptor yet; connect() opens one and must apply them. The two
    // time-outs differ so that one stored in the other's place would show.
    client.recvtimeout(2500);
    client.sendtimeout(1200);
    client.tcpnodelay(true);
    client.connect(loopback("127.0.0.1", listener.portText()), 2000, nomutex, String());
    EXPECT_EQ(2500, timeoutOf(client.getHandle(), SO_RCVTIMEO));
    EXPECT_EQ(1200, timeoutOf(client.getHandle(), SO_SNDTIMEO));
    int noDelay = 0;
    socklen_t length = sizeof noDelay;
    ::getsockopt(client.getHandle(), IPPROTO_TCP, TCP_NODELAY, &noDelay, &length);
    EXPECT_EQ(1, noDelay);
    client.close();
}

TEST(SocketAccept, NoPendingConnectionLeavesTheOutputClosed)
{
    Socket listener;
    listener.bind(loopback("127.0.0.1", "0"), String(), true);
    listener.listen(4);
    Socket out;
    // A time-out in accept() is no exception: the call returns and the caller must look at
    // out.valid().
    listener.accept(out, 100, nomutex);
    EXPECT_FALSE(out.valid());
    listener.close();
}

TEST(SocketAccept, BindingATakenPortFailsAndClosesTheDescriptor)
{
    RawListener taken;
    const long before = openTcp();
    Socket socket;
    EXPECT_THROW(socket.bind(loopback("127.0.0.1", taken.portText()), String(), false), ESocketAddressInUse);
    EXPECT_FALSE(socket.valid());
    EXPECT_EQ(before, openTcp());
}

TEST(SocketSelect, AWaitTimesOutWithEveryFlagFalse)
{
    Connected pair;
    Select flags;
    flags.read = true;
    flags.error = true;
    // Running out of time is not an error here: select() returns with the flags cleared, where a
    // receive would throw.
    pair.client.select(flags, 50, nomutex);
    EXPECT_FALSE(flags.read);
    EXPECT_FALSE(flags.error);
}

TEST(SocketSelect, AnInterruptedWaitKeepsItsDeadline)
{
    Connected pair;
    Select flags;
    flags.read = true;
    const auto start = Clock::now();
    {
        const z2test::SignalPulses pulses(std::chrono::milliseconds(200), 15);
        pair.client.select(flags, 1000, nomutex);
    }
    const double elapsed = secondsSince(start);
    EXPECT_FALSE(flags.read);
    EXPECT_GE(elapsed, 0.95);
    EXPECT_LT(elapsed, 2.5);
}

// FD_SET past the set's 1024 entries would write outside it: the select
// method refuses such a descriptor with the selection's error; poll serves it.
TEST(SocketSelect, TheSelectMethodRefusesADescriptorAbove1024)
{
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    // A hard limit cannot be raised without privilege, so a low one skips the case; a low soft
    // limit is raised to leave room above the fillers, which stop at 1100.
    if (limit.rlim_max < 1300) {
        GTEST_SKIP() << "the descriptor limit is below 1300";
    }
    if (limit.rlim_cur < 1300) {
        limit.rlim_cur = 1300;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    // Fill the low numbers so that the pair gets descriptors above 1024.
    std::vector<int> fillers;
    // dup() returns the lowest free number, so repeating it fills the gaps from below. At 1100 the
    // loop stops, and the next sockets must get higher numbers; a negative result ends it early
    // when the limit is reached.
    for (int fd = ::dup(0); fd >= 0; fd = ::dup(0)) {
        fillers.push_back(fd);
        if (fd >= 1100) {
            break;
        }
    }
    {
        const WithMethod method(SelectMethod::SELECT);
        Socket a;
        Socket b;
        Socket::socketPair(Socket::TCP, a, b);
        ASSERT_GE(a.getHandle(), 1024);
        b.send("x", 1, nomutex);
        Select flags;
        flags.read = true;
        z2test::LogCapture capture;
        EXPECT_THROW(a.select(flags, 100, nomutex), ESocketInvalid);
        EXPECT_EQ(std::vector<std::string>{"poll error"}, capture.texts("Socket", "select"));
    }
    // The guard has put poll back by now, and the fillers still hold the low numbers, so this pair
    // is above 1024 too.
    Socket c;
    Socket d;
    Socket::socketPair(Socket::TCP, c, d);
    d.send("x", 1, nomutex);
    Select flags;
    flags.read = true;
    c.select(flags, 1000, nomutex);
    EXPECT_TRUE(flags.read);
    for (int fd : fillers) {
        ::close(fd);
    }
}

// Two threads waiting on one socket at once, one for a byte to read, the
// other again and again for room to write: each sees its own readiness,
// whatever the other's waits do meanwhile.
class SocketSharedWait : public ::testing::TestWithParam<SelectMethod::Value> {};

TEST_P(SocketSharedWait, EachOfTwoThreadsWaitingOnOneSocketSeesItsReadiness)
{
    const WithMethod method(GetParam());
    Socket a;
    Socket b;
    Socket::socketPair(Socket::TCP, a, b);
    for (int round = 0; round < 100; ++round) {
        std::atomic<bool> readerDone{false};
        std::atomic<int> writerWaits{0};
        std::future<bool> reader = std::async(std::launch::async, [&] {
            Select flags;
            flags.read = true;
            a.select(flags, 10000, nomutex);
            readerDone = true;
            return flags.read;
        });
        std::future<bool> writer = std::async(std::launch::async, [&] {
            bool writable = true;
            for (int i = 0; i < 1000000 && !readerDone; ++i) {
                Select flags;
                // The writer asks for reading as well, so it too watches for the byte the reader
                // waits for. With a zero wait it returns at once and starts over, mixing its flags
                // with the reader's if the two waits shared any state.
                flags.read = true;
                flags.write = true;
                a.select(flags, 0, nomutex);
                writable = writable && flags.write;
                ++writerWaits;
            }
            return writable;
        });
        const auto start = Clock::now();
        // The byte is held back until the writer has made 20 waits, so that the reader's wait has
        // likely overlapped with many of them. The 10 s bound keeps a stuck writer from hanging
        // this loop.
        while (writerWaits < 20 && secondsSince(start) < 10) {
            std::this_thread::yield();
        }
        b.send("x", 1, nomutex);
        ASSERT_TRUE(reader.get()) << "round " << round;
        ASSERT_TRUE(writer.get()) << "round " << round;
        char byte;
        // Takes the byte out again, or the next round's reader would be ready at once.
        a.recv(&byte, 1, nomutex);
    }
    a.close();
    b.close();
}

INSTANTIATE_TEST_SUITE_P(Methods, SocketSharedWait, ::testing::Values(SelectMethod::SELECT, SelectMethod::POLL),
                         [](const ::testing::TestParamInfo<SelectMethod::Value>& info) {
                             return std::string(info.param == SelectMethod::POLL ? "Poll" : "Select");
                         });

// A descriptor closed by another thread is never reused under a call still
// inside it: the call is woken and ends with an exception, and the number
// is given back only after it has left.
TEST(SocketClose, AnotherThreadsCloseEndsABlockedCallWithAnException)
{
    const int descriptors = z2test::openSocketCount();
    {
        Connected pair;
        Mutex lock;
        std::promise<void> entered;
        auto receiver = std::async(std::launch::async, [&] {
            TSynchronize<IMutex> held(lock);
            char buffer[4];
            // The promise says that the thread holds the lock and is about to receive; the 200 ms
            // pause below gives it time to block inside recv().
            entered.set_value();
            try {
                pair.client.recv(buffer, 4, lock);
            } catch (const ESocket&) {
                // The caller's lock is held again when the exception arrives.
                return !z2test::freeForOthers(lock);
            }
            return false;
        });
        entered.get_future().wait();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        pair.client.close();
        ASSERT_EQ(std::future_status::ready, receiver.wait_for(std::chrono::seconds(5)));
        EXPECT_TRUE(receiver.get());
        EXPECT_FALSE(pair.client.valid());
        char buffer[4];
        EXPECT_THROW(pair.client.recv(buffer, 4, nomutex), ESocket);
    }
    EXPECT_EQ(descriptors, z2test::openSocketCount());
}

TEST(SocketClose, AnotherThreadsCloseEndsAnAcceptWait)
{
    Socket listener;
    listener.bind(loopback("127.0.0.1", "0"), String(), true);
    listener.listen(4);
    auto acceptor = std::async(std::launch::async, [&listener] {
        Socket out;
        try {
            // The wait of 10 s exceeds the 5 s allowed below, so its own time-out cannot pass for
            // the close; a time-out would also return without a throw and give false.
            listener.accept(out, 10000, nomutex);
        } catch (const ESocket&) {
            return true;
        }
        return false;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    listener.close();
    ASSERT_EQ(std::future_status::ready, acceptor.wait_for(std::chrono::seconds(5)));
    EXPECT_TRUE(acceptor.get());
}

TEST(SocketTransfer, TheCallersLockIsHeldAgainWhenATransferThrows)
{
    Connected pair(true, 100);
    Mutex lock;
    TSynchronize<IMutex> held(lock);
    char buffer[4];
    EXPECT_THROW(pair.client.recv(buffer, 4, lock), ESocketWouldBlock);
    // The mutex is recursive, so tryLock() on this thread would succeed whether or not the lock
    // was held; the check has to be made for others.
    EXPECT_FALSE(z2test::freeForOthers(lock));
}

TEST(SocketContractsDeathTest, WrongCallsStopTheProcess)
{
    Socket a;
    Socket b;
    Socket::socketPair(Socket::TCP, a, b);
    char buffer[4];
    // EXPECT_DEATH runs the call in a child process, so a and b stay usable here. The expected
    // text is a regular expression, hence the escaped parentheses.
    EXPECT_DEATH(a.create(Socket::UDP), "Assertion failed: !valid\\(\\)");
    EXPECT_DEATH(a.recv(buffer, 0, nomutex), "Assertion failed: buffer != nullptr && n > 0");
    EXPECT_DEATH(a.send(nullptr, 4, nomutex), "Assertion failed: data != nullptr && n > 0");
    a.close();
    b.close();
}

// The counters are process-wide: counted in a child.
int countersLines()
{
    {
            z2test::LogCapture capture;
            std::vector<std::unique_ptr<Socket>> sockets;
            auto lines = [&capture] { return capture.texts("Socket", "incrCounters").size(); };
            auto open = [&sockets](Socket::Mode mode) {
                sockets.emplace_back(new Socket);
                sockets.back()->create(mode);
                sockets.back()->bind(loopback("127.0.0.1", "0"), String(), false);
            };
            open(Socket::UDP);
            // The first socket is UDP and the TCP count is 0, a multiple of 50, so a line is
            // written.
            const std::vector<std::string> first = {"1 UDP, 0 TCP, 1 Objs"};
            bool ok = capture.texts("Socket", "incrCounters") == first;
            open(Socket::TCP);
            ok = ok && lines() == 1;
            // Fifty sockets in all are 1 UDP and 49 TCP, so there is still one line. The next TCP
            // socket makes 50 and writes the second; closing it goes down to 49 and writes none.
            while (sockets.size() < 50) {
                open(Socket::TCP);
            }
            ok = ok && lines() == 1;
            open(Socket::TCP);
            ok = ok && capture.texts("Socket", "incrCounters").back() == "1 UDP, 50 TCP, 51 Objs";
            sockets.back()->close();
            ok = ok && lines() == 2;
            sockets.clear();
            return ok ? 0 : 1;
    }
}

TEST(SocketCounters, TheLineIsWrittenWhenTheTcpCountIsAMultipleOf50)
{
    EXPECT_EXIT(std::exit(countersLines()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace z2iveroded
