/*
 * Tests the in-memory datagram queue SocketUdpIoPriv and the helper that strips an IPv4 header
 * from an ICMP datagram. Datagrams go in through push and come out through recv in order, with
 * their boundaries kept; select and softSelect tell whether one is waiting. The threaded cases
 * show that a waiting reader is woken by push or close and gives up the caller's lock meanwhile.
 * The sleeps of 50 ms there give the other thread time to start waiting.
 */
#include "libs/base/exception.h"
#include "libs/base/mutex.h"
#include "libs/base/net/socketudpio_impl.h"
#include "libs/base/synchronize.h"
#include "tests/support/lockprobe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

namespace z2iveroded {
namespace {

using Clock = std::chrono::steady_clock;

Memory bytes(const std::string& text)
{
    return Memory(copy(text.data(), static_cast<unsigned int>(text.size())));
}

// Offers room for n bytes and cuts the text to the count recv returned, so a comparison sees only
// delivered bytes. It blocks while the queue is open and empty.
std::string read(SocketUdpIoPriv& queue, unsigned int n)
{
    std::string out(n, '\0');
    const unsigned int count = queue.recv(reinterpret_cast<unsigned char*>(&out[0]), n, nomutex);
    out.resize(count);
    return out;
}

// The 100 bytes come out as 30, 30, 30 and 10: the fourth read stops short although "next" is
// already waiting.
TEST(DatagramQueue, ReadsADatagramInPiecesAndNeverIntoTheNext)
{
    SocketUdpIoPriv queue;
    queue.push(bytes(std::string(100, 'a')));
    queue.push(bytes("next"));
    EXPECT_EQ(std::string(30, 'a'), read(queue, 30));
    EXPECT_EQ(std::string(30, 'a'), read(queue, 30));
    EXPECT_EQ(std::string(30, 'a'), read(queue, 30));
    EXPECT_EQ(std::string(10, 'a'), read(queue, 30));
    EXPECT_EQ("next", read(queue, 100));
    EXPECT_FALSE(queue.softSelect());
}

TEST(DatagramQueue, AnEmptyDatagramReadsAsZeroBytesBetweenItsNeighbours)
{
    SocketUdpIoPriv queue;
    queue.push(bytes("one"));
    queue.push(Memory());
    queue.push(bytes("two"));
    EXPECT_EQ("one", read(queue, 10));
    // A waiting datagram counts as readable even with no bytes in it. A read of zero bytes
    // therefore means an empty datagram; a closed queue throws instead.
    EXPECT_TRUE(queue.softSelect());
    EXPECT_TRUE(queue.select(0, nomutex));
    EXPECT_EQ("", read(queue, 10));
    EXPECT_EQ("two", read(queue, 10));
}

TEST(DatagramQueue, DropsWhatWouldPassItsByteOrCountLimit)
{
    SocketUdpIoPriv queue(10, 3);
    EXPECT_TRUE(queue.push(bytes("123456")));
    EXPECT_FALSE(queue.push(bytes("12345")));  // 11 bytes
    EXPECT_TRUE(queue.push(bytes("1234")));    // 10 bytes
    EXPECT_TRUE(queue.push(Memory()));         // three queued
    EXPECT_FALSE(queue.push(Memory()));        // a fourth
    EXPECT_EQ("1234", read(queue, 4));         // frees 4 bytes, no place
    // Unread bytes are now 2 + 4 + 0 = 6, so five more would make 11 and pass the limit of 10.
    EXPECT_FALSE(queue.push(bytes("12345")));
    // One byte makes 7, and it is accepted because the datagram already begun no longer counts
    // towards the three; the next push is then refused by count.
    EXPECT_TRUE(queue.push(bytes("1")));
    EXPECT_FALSE(queue.push(Memory()));
    EXPECT_EQ("56", read(queue, 4));
    EXPECT_EQ("1234", read(queue, 10));
    EXPECT_EQ("", read(queue, 10));
    EXPECT_EQ("1", read(queue, 10));
    EXPECT_FALSE(queue.softSelect());
}

TEST(DatagramQueue, SelectWaitsForAPushFromAnotherThread)
{
    SocketUdpIoPriv queue;
    const auto start = Clock::now();
    EXPECT_FALSE(queue.select(100, nomutex));
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(90));

    auto pusher = std::async(std::launch::async, [&queue] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        queue.push(bytes("late"));
    });
    // Returns soon after the push at about 50 ms; the 10 s is only an upper bound for a slow
    // machine.
    EXPECT_TRUE(queue.select(10000, nomutex));
    pusher.get();
    EXPECT_EQ("late", read(queue, 10));
}

// recv waits with the queue's lock held once, so the pusher gets in and the
// reader sees the datagram long before any time-out.
TEST(DatagramQueue, RecvWaitingWithTheCallersLockLetsPushAndTheCallerLockThrough)
{
    SocketUdpIoPriv queue;
    Mutex caller;
    auto reader = std::async(std::launch::async, [&queue, &caller] {
        // The reader enters recv owning this mutex, and recv has to release it for the length of
        // the wait.
        TSynchronize<Mutex> held(caller);
        std::string out(8, '\0');
        const unsigned int n = queue.recv(reinterpret_cast<unsigned char*>(&out[0]), 8, caller);
        out.resize(n);
        return out;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Probed while the reader is still waiting, before the push, so a free lock here can only mean
    // that recv let go of it.
    EXPECT_TRUE(z2test::freeForOthers(caller));
    queue.push(bytes("woken"));
    ASSERT_EQ(std::future_status::ready, reader.wait_for(std::chrono::seconds(5)));
    EXPECT_EQ("woken", reader.get());
}

TEST(DatagramQueue, CloseWakesAWaitingReaderWhichThrows)
{
    SocketUdpIoPriv queue;
    auto reader = std::async(std::launch::async, [&queue] {
        try {
            read(queue, 4);
        } catch (const Exception& error) {
            return std::string(error.toString().str());
        }
        return std::string("returned");
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    queue.close();
    ASSERT_EQ(std::future_status::ready, reader.wait_for(std::chrono::seconds(5)));
    // rfind with position 0 is a prefix test: it gives 0 only if the text starts with
    // "Exception:", so "returned" fails.
    EXPECT_EQ(0u, reader.get().rfind("Exception:", 0));
}

TEST(DatagramQueue, AClosedQueueRefusesEveryOperation)
{
    SocketUdpIoPriv queue;
    // Queued before the close, yet the read below throws: closing gives up what was still waiting.
    queue.push(bytes("kept"));
    queue.close();
    EXPECT_FALSE(queue.push(bytes("late")));
    EXPECT_THROW(queue.softSelect(), Exception);
    EXPECT_THROW(queue.select(0, nomutex), Exception);
    EXPECT_THROW(read(queue, 4), Exception);
}

TEST(DatagramQueue, OneReaderAndOnePusherPassEveryDatagramInOrder)
{
    // The count limit is far above the 2000 datagrams sent, so none is dropped for it when the
    // pusher runs ahead of the reader.
    SocketUdpIoPriv queue(SocketUdpIoPriv::ms_byteLimit, 100000);
    // A constant known at compile time, which is why the lambda can use it without capturing it.
    const int count = 2000;
    auto pusher = std::async(std::launch::async, [&queue] {
        for (int i = 0; i < count; ++i) {
            queue.push(bytes(std::to_string(i)));
        }
    });
    for (int i = 0; i < count; ++i) {
        ASSERT_EQ(std::to_string(i), read(queue, 16));
    }
    pusher.get();
}

struct HeaderCase {
    const char* name;
    std::string datagram;
    std::string message;
};

// Builds a header of the given length whose first byte holds the IP version in its high half and
// the header length in 32-bit words in its low half: 0x46 means version 4 and 6 * 4 = 24 bytes.
// The filler bytes play no part.
std::string header(unsigned char first, size_t length)
{
    std::string bytes(length, '\x11');
    bytes[0] = static_cast<char>(first);
    return bytes;
}

class IcmpMessage : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(IcmpMessage, LeavesTheHeaderThatTheFirstByteDescribes)
{
    const HeaderCase& c = GetParam();
    const String datagram = copy(c.datagram.data(), static_cast<unsigned int>(c.datagram.size()));
    const String message = detail::icmpMessage(datagram);
    // Built from pointer and length, so the comparison does not stop at a zero byte.
    EXPECT_EQ(c.message, std::string(message.array(), message.length()));
}

// LongestHeader: 0x4F gives 15 * 4 = 60 bytes to remove, which leaves the single byte 3. A
// datagram comes back whole if it is shorter than its stated header (22 bytes against 24), states
// fewer than five words, or is not version 4. The names become part of the test names, so they
// must be unique and use only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Datagrams, IcmpMessage,
    ::testing::Values(HeaderCase{"PlainHeader", header(0x45, 20) + "\x08\x00ping", "\x08\x00ping"},
                      HeaderCase{"HeaderWithOptions", header(0x46, 24) + "\x00\x00pong", "\x00\x00pong"},
                      HeaderCase{"LongestHeader", header(0x4F, 60) + "\x03", "\x03"},
                      HeaderCase{"HeaderAlone", header(0x45, 20), ""},
                      HeaderCase{"ShorterThanItsHeader", header(0x46, 22), header(0x46, 22)},
                      HeaderCase{"HeaderLengthBelowFive", header(0x44, 30), header(0x44, 30)},
                      HeaderCase{"NotVersionFour", header(0x65, 30), header(0x65, 30)},
                      HeaderCase{"Empty", "", ""}),
    [](const ::testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace z2iveroded
