/*
 * Runs the IO base class and the NextIO layer against an in-memory channel that delivers scripted
 * bytes in scripted portions. Tests build a layer or a bare channel, hold it in a gc::Pointer, and
 * keep a raw pointer beside it where they need the fake's counters. Exact reads and writes are
 * driven through short deliveries, line and delimiter reads through limits and early closes. What
 * stays unread matters as much as what was returned, because the next reader of the channel starts
 * there.
 */
#include "libs/base/io.h"
#include "libs/base/nextio.h"

#include "tests/support/logcapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace z2iveroded {
namespace {

// Converts by length and not by terminator, so a zero byte inside the String still shows up in a
// comparison.
std::string text(const String& s)
{
    return std::string(s.array(), s.length());
}

// A terminal layer over scripted bytes. Each recv delivers at most the next
// chunk size of the script (then 1 byte per call once the script of sizes
// runs out); a chunk of 0 delivers nothing. Sends are collected the same way.
class FakeIO : public IO {
public:
    // With no chunks given, a read of n bytes takes n calls, which puts the reader's loop to work
    // even in tests that script nothing.
    explicit FakeIO(const std::string& input, std::vector<int> chunks = {})
        : m_input(input), m_chunks(std::move(chunks))
    {
    }

    const char* getClassName() const override { return "FakeIO"; }
    bool valid() const override { return true; }
    Mode getMode() const override { return m_mode; }
    int getSocket() override { return 42; }

    using IO::recv;
    using IO::send;

    // Overriding recv and send hides the base's other overloads from callers holding a FakeIO,
    // hence the using declarations above.
    int recv(void* buffer, int size, IMutex&) override
    {
        ++m_recvCalls;
        int n = std::min(size, nextChunk());
        // Once the input is used up this gives 0, which the readers treat as the peer having
        // closed. It also keeps m_position from passing the end of the input.
        n = std::min(n, static_cast<int>(m_input.size() - m_position));
        std::memcpy(buffer, m_input.data() + m_position, static_cast<size_t>(n));
        m_position += static_cast<size_t>(n);
        // Records the size requested, not the size delivered, so a test can tell whether a reader
        // asked for more than it could use.
        m_asked.push_back(size);
        return n;
    }

    Memory recv(int size, IMutex& lock) override
    {
        std::string bytes(static_cast<size_t>(size), '\0');
        // Goes through the other overload so that position, call count and asked sizes stay right
        // for both. Only the n bytes delivered are copied out, not the zero padding behind them.
        int n = recv(&bytes[0], size, lock);
        return Memory(copy(bytes.data(), static_cast<unsigned int>(n)));
    }

    int send(const void* data, int size, IMutex&) override
    {
        int n = std::min(size, nextChunk());
        m_output.append(static_cast<const char*>(data), static_cast<size_t>(n));
        return n;
    }

    std::string unread() const { return m_input.substr(m_position); }

    std::string m_input;
    size_t m_position = 0;
    std::vector<int> m_chunks;
    // Shared by recv and send, so a test that did both on one fake would draw on one script with
    // both.
    size_t m_chunk = 0;
    int m_recvCalls = 0;
    std::vector<int> m_asked;
    std::string m_output;
    Mode m_mode = TCP;

private:
    // Uses up one entry per call, even if the size asked or the input left then cuts the delivery
    // shorter.
    int nextChunk() { return m_chunk < m_chunks.size() ? m_chunks[m_chunk++] : 1; }
};

// A layer that overrides only valid().
class ClosedLayer : public NextIO {
public:
    const char* getClassName() const override { return "ClosedLayer"; }
    bool valid() const override { return false; }
};

// Overrides nothing but the name, so calls on it reach the base's own defaults.
class BareIO : public IO {
public:
    const char* getClassName() const override { return "BareIO"; }
};

class PassLayer : public NextIO {
public:
    const char* getClassName() const override { return "PassLayer"; }
};

TEST(IOWithoutNextLayer, AnswersNeutrallyAndThrowsForTransport)
{
    gc::Pointer<IO> io(new BareIO);
    EXPECT_FALSE(io->valid());
    EXPECT_FALSE(io->hasNext());
    // These five calls need no expectation: an exception from one of them would fail the test.
    io->close();
    io->shutdown(2);
    io->abort();
    io->create();
    io->recvtimeout(5);
    EXPECT_EQ(-1, io->getSocket());
    EXPECT_EQ(Address::UNSET, io->getRemoteHost().getType());
    EXPECT_EQ(Address::UNSET, io->getLocalHost().getType());
    EXPECT_TRUE(io->getAttribute("cn").empty());
    EXPECT_FALSE(io->isOldNuvoraPki());
    EXPECT_FALSE(io->getTlsDataHolder().valid());
    char c;
    EXPECT_THROW(io->recv(&c, 1, nomutex), IOException);
    EXPECT_THROW(io->getMode(), IOException);
    gc::Pointer<IO> other(new BareIO);
    EXPECT_THROW(io->setNext(other), IOException);
    // EXPECT_THROW also accepts derived exception types, so the type is told apart by hand here,
    // with the handler for ENextIO first.
    try {
        io->getNext();
        FAIL() << "getNext without a next layer";
    } catch (const ENextIO&) {
        FAIL() << "the base throws IOException itself";
    } catch (const IOException& e) {
        EXPECT_EQ(0u, text(e.toString()).find("IOException:io.cpp:"));
    }
}

TEST(NextIOLayer, ForwardsOnlyWhileItHasANextLayer)
{
    gc::Pointer<IO> layer(new PassLayer);
    char c;
    EXPECT_FALSE(layer->hasNext());
    EXPECT_FALSE(layer->valid());
    EXPECT_THROW(layer->recv(&c, 1, nomutex), ENextIO);
    EXPECT_THROW(layer->getMode(), ENextIO);

    // The raw pointer reaches FakeIO's own members. The object belongs to the gc::Pointer, so fake
    // is usable only as long as that holds it.
    FakeIO* fake = new FakeIO("x");
    gc::Pointer<IO> terminal(fake);
    layer->setNext(terminal);
    EXPECT_TRUE(layer->hasNext());
    EXPECT_TRUE(layer->valid());
    EXPECT_EQ(42, layer->getSocket());
    EXPECT_EQ(1, layer->recv(&c, 1, nomutex));
    EXPECT_EQ('x', c);
    // Changed after linking: the layer has to ask the next one, not keep a mode found when it was
    // linked.
    fake->m_mode = IO::UDP;
    EXPECT_EQ("UDP", text(layer->getModeString()));

    layer->removeNext();
    EXPECT_FALSE(layer->hasNext());
    EXPECT_FALSE(layer->valid());
    EXPECT_THROW(layer->recv(&c, 1, nomutex), ENextIO);
    // Only terminal's own reference is left, so removeNext gave back the one setNext took.
    EXPECT_EQ(1, terminal->gcRef());
}

TEST(NextIOLayer, ReplacingTheNextLayerReleasesTheOldOne)
{
    gc::Pointer<IO> layer(new PassLayer);
    gc::Pointer<IO> first(new FakeIO(""));
    gc::Pointer<IO> second(new FakeIO(""));
    layer->setNext(first);
    EXPECT_EQ(2, first->gcRef());
    layer->setNext(second);
    EXPECT_EQ(1, first->gcRef());
    EXPECT_EQ(2, second->gcRef());
    // Dropping the last pointer to the layer destroys it, and with it goes its reference to
    // second.
    layer.clear();
    EXPECT_EQ(1, second->gcRef());
}

TEST(NextIOLayer, DirectionalValidityFollowsTheLayersOwnValid)
{
    gc::Pointer<IO> layer(new ClosedLayer);
    gc::Pointer<IO> terminal(new FakeIO(""));
    layer->setNext(terminal);
    // The terminal is readable, so the refusals below come from the layer's own valid() and not
    // from what lies beneath it.
    EXPECT_TRUE(terminal->validForRead());
    EXPECT_FALSE(layer->validForRead());
    EXPECT_FALSE(layer->validForWrite());
}

TEST(IOExactRead, CollectsShortDeliveriesUntilTheBufferIsFull)
{
    FakeIO* fake = new FakeIO("abcdefghijKL", {3, 3, 4});
    gc::Pointer<IO> io(fake);
    char buffer[10];
    // Deliveries of 3, 3 and 4 bytes make up the 10 exactly, hence three calls.
    EXPECT_EQ(10, io->read(buffer, 10, nomutex));
    EXPECT_EQ("abcdefghij", std::string(buffer, 10));
    EXPECT_EQ(3, fake->m_recvCalls);
    // A zero-length read returns without touching the channel, so the call count stays at 3.
    EXPECT_EQ(0, io->read(buffer, 0, nomutex));
    EXPECT_EQ(3, fake->m_recvCalls);
    EXPECT_EQ("KL", text(io->read(2, nomutex)));
}

TEST(IOExactRead, ThrowsAfterATraceLineWhenNothingArrives)
{
    z2test::LogCapture capture;
    // The first recv brings 'a', the second nothing. An empty delivery ends the read, even with
    // 'b' still in the input.
    gc::Pointer<IO> io(new FakeIO("ab", {1, 0}));
    char buffer[4] = {};
    EXPECT_THROW(io->read(buffer, 4, nomutex), IOException);
    // Bytes that came before the failure are already in the caller's buffer, so after the
    // exception it can't be taken for untouched.
    EXPECT_EQ('a', buffer[0]);
    EXPECT_EQ(std::vector<std::string>{"problem when read data"}, capture.texts("IO", "read"));

    gc::Pointer<IO> empty(new FakeIO(""));
    EXPECT_THROW(empty->read(3, nomutex), IOException);
    EXPECT_EQ(2u, capture.texts("IO", "read").size());
}

TEST(IOExactWrite, LoopsOverPartialSendsAndThrowsWhenNothingIsAccepted)
{
    z2test::LogCapture capture;
    FakeIO* fake = new FakeIO("", {2, 1, 5});
    gc::Pointer<IO> io(fake);
    // The sends take "ab", "c" and "def", the chunk of 5 being cut to the 3 bytes left. The result
    // is the total, 6, not the last send's count.
    EXPECT_EQ(6, io->write(String("abcdef"), nomutex));
    EXPECT_EQ("abcdef", fake->m_output);

    // A send that accepts 0 bytes has to end the loop, since repeating it might never make
    // progress.
    gc::Pointer<IO> stuck(new FakeIO("", {0}));
    EXPECT_THROW(stuck->write("x", 1, nomutex), IOException);
    EXPECT_EQ(std::vector<std::string>{"problem when writing data"}, capture.texts("IO", "write"));
}

struct LineCase {
    const char* input;
    unsigned int limit;
    bool throws;
    const char* line;
    const char* unread;
};

// The limit counts kept characters, not carriage returns, and the newline must come while fewer
// than the limit are kept: a line of n characters needs n + 1. So "abc" passes with 4, while with
// 3 the call fails right after 'c' and leaves "\r\n" unread. A limit of 0 fails before reading
// anything.
TEST(IOReadLine, DropsCarriageReturnsAndStopsAtTheLimit)
{
    const LineCase cases[] = {
        {"abc\r\nrest", 4, false, "abc", "rest"},
        {"abc\r\n", 3, true, "", "\r\n"},
        {"a\rb\n", 2, true, "", "\n"},
        {"a\rb\n", 3, false, "ab", ""},
        {"\r\r\r\n", 1, false, "", ""},
        {"abc\n", 0, true, "", "abc\n"},
    };
    for (const auto& c : cases) {
        FakeIO* fake = new FakeIO(c.input);
        gc::Pointer<IO> io(fake);
        if (c.throws) {
            EXPECT_THROW(io->readLine(c.limit, nomutex), IOException) << c.input;
        } else {
            EXPECT_EQ(c.line, text(io->readLine(c.limit, nomutex))) << c.input;
        }
        EXPECT_EQ(c.unread, fake->unread()) << c.input;
    }
}

TEST(IOReadLine, ThrowsWhenThePeerClosesBeforeTheLineEnds)
{
    z2test::LogCapture capture;
    gc::Pointer<IO> io(new FakeIO("ab"));
    EXPECT_THROW(io->readLine(100, nomutex), IOException);
    // The trace carries the name of read, not readLine: the exact read beneath it is what fails.
    EXPECT_EQ(1u, capture.texts("IO", "read").size());
}

TEST(IOReadUpToByte, AppendsThroughTheDelimiterAndLeavesTheRest)
{
    FakeIO* fake = new FakeIO("ab\ncd");
    gc::Pointer<IO> io(fake);
    String out("x");
    EXPECT_FALSE(io->read(out, '\n', 0, nomutex));
    EXPECT_EQ(0, fake->m_recvCalls);
    EXPECT_TRUE(io->read(out, '\n', 5, nomutex));
    EXPECT_EQ("xab\n", text(out));
    EXPECT_EQ("cd", fake->unread());
    String partial;
    // Running into the limit returns false and doesn't throw, and the byte read so far stays in
    // the output.
    EXPECT_FALSE(io->read(partial, '\n', 1, nomutex));
    EXPECT_EQ("c", text(partial));
}

struct DelimiterCase {
    const char* input;
    const char* delimiter;
    unsigned int limit;
    bool found;
    const char* out;
    const char* unread;
};

// The limit is checked between reads, so the output can exceed it. With "wxyz" and limit 5, "abcd"
// is 4 bytes, still below 5, so four more are read and the output ends at 8.
TEST(IOReadUpToText, NeverReadsPastTheFirstOccurrence)
{
    const DelimiterCase cases[] = {
        {"HTTP/1.1 200 OK\r\n\r\nbody", "\r\n\r\n", 1048576, true, "HTTP/1.1 200 OK\r\n\r\n", "body"},
        {"aababX", "abab", 100, true, "aabab", "X"},
        {"ababab", "abab", 100, true, "abab", "ab"},
        {"aaaabc", "aab", 100, true, "aaaab", "c"},
        {"abcdefgh", "wxyz", 2, false, "abcd", "efgh"},
        {"abcdefgh", "wxyz", 5, false, "abcdefgh", ""},
        {"x;y", ";", 10, true, "x;", "y"},
    };
    for (const auto& c : cases) {
        // Chunks of 64 don't cut a request short here, so how far the input advances depends on
        // what the reader asks for.
        FakeIO* fake = new FakeIO(c.input, std::vector<int>(16, 64));
        gc::Pointer<IO> io(fake);
        String out;
        EXPECT_EQ(c.found, io->read(out, String(c.delimiter), c.limit, nomutex)) << c.input;
        EXPECT_EQ(c.out, text(out)) << c.input;
        EXPECT_EQ(c.unread, fake->unread()) << c.input;
    }
}

TEST(IOReadUpToText, AsksOnlyForBytesThatCanCompleteTheDelimiter)
{
    FakeIO* fake = new FakeIO("aababX", std::vector<int>(16, 64));
    gc::Pointer<IO> io(fake);
    String out;
    EXPECT_TRUE(io->read(out, String("abab"), 100, nomutex));
    // After "aaba" the last three bytes match the start of "abab", so one byte can complete it.
    // Asking for four again would have swallowed the 'X'.
    EXPECT_EQ((std::vector<int>{4, 1}), fake->m_asked);
}

TEST(IOReadUpToText, CountsWhatOutHeldBeforeTheCall)
{
    FakeIO* fake = new FakeIO("abcdefgh", std::vector<int>(16, 64));
    gc::Pointer<IO> io(fake);
    String out("0123456789");
    // The ten characters already there exceed the limit of 4, yet one read of four bytes still
    // takes place before the call gives up.
    EXPECT_FALSE(io->read(out, String("wxyz"), 4, nomutex));
    EXPECT_EQ("0123456789abcd", text(out));
}

TEST(IOReadUpToText, KeepsWhatItReadWhenThePeerCloses)
{
    z2test::LogCapture capture;
    FakeIO* fake = new FakeIO("GET / HTTP/1.1\r\n");
    gc::Pointer<IO> io(fake);
    String out;
    EXPECT_THROW(io->read(out, String("\r\n\r\n"), 1048576, nomutex), IOException);
    // The final "\r\n" is half a delimiter, matched but never completed. It must reach the output
    // as well.
    EXPECT_EQ("GET / HTTP/1.1\r\n", text(out));
}

// Lines and headers longer than the reads gather at a time, delimiters
// longer than the room kept on the stack.
TEST(IOReadLine, ReturnsLinesLongerThanAGatheredPiece)
{
    const std::string line(1000, 'x');
    FakeIO* fake = new FakeIO(line + "\r\nnext");
    gc::Pointer<IO> io(fake);
    EXPECT_EQ(line, text(io->readLine(1001, nomutex)));
    EXPECT_EQ("next", fake->unread());
}

TEST(IOReadUpToText, KeepsEveryByteOfLongInputs)
{
    struct LongCase {
        std::string input;
        std::string delimiter;
        unsigned int limit;
        bool found;
        std::string out;
        std::string unread;
    };
    const std::string header = "HTTP/1.1 200 OK\r\n" + std::string(900, 'h') + "\r\n\r\n";
    const std::string longDelimiter = "D" + std::string(299, 'd');
    const std::string before(700, 'd');
    // The straddling case reads 252 bytes in fours, then "hh\r\n" up to byte 256, then the two
    // bytes missing. With the 300-byte delimiter, 900 bytes end in 'D' and 199 'd', so the last
    // request is for 100. In the last case 150 reads of four land exactly on the limit of 600.
    const LongCase cases[] = {
        {header + "body", "\r\n\r\n", 1048576, true, header, "body"},
        // The delimiter straddles the end of a gathered piece.
        {std::string(254, 'h') + "\r\n\r\nbody", "\r\n\r\n", 1048576, true, std::string(254, 'h') + "\r\n\r\n",
         "body"},
        {before + longDelimiter + "!", longDelimiter, 100000, true, before + longDelimiter, "!"},
        {std::string(1000, 'a') + "bcd", "wxyz", 600, false, std::string(600, 'a'), std::string(400, 'a') + "bcd"},
    };
    for (const auto& c : cases) {
        FakeIO* fake = new FakeIO(c.input, std::vector<int>(2000, 64));
        gc::Pointer<IO> io(fake);
        String out;
        EXPECT_EQ(c.found, io->read(out, String(c.delimiter.data(), c.delimiter.size()), c.limit, nomutex));
        EXPECT_EQ(c.out, text(out));
        EXPECT_EQ(c.unread, fake->unread());
    }
}

TEST(IOReadUpToText, KeepsAllItReadOfALongHeaderWhenThePeerCloses)
{
    z2test::LogCapture capture;
    // 18 bytes up to the first "hh", then whole reads of four.
    const std::string cut = "GET / HTTP/1.1\r\n" + std::string(702, 'h');
    // The 700 bytes after the first 18 are 175 whole reads, so the close falls between two
    // requests.
    gc::Pointer<IO> io(new FakeIO(cut, std::vector<int>(2000, 64)));
    String out;
    EXPECT_THROW(io->read(out, String("\r\n\r\n"), 1048576, nomutex), IOException);
    EXPECT_EQ(cut, text(out));
}

TEST(IOModeNames, NamesTheThreeTransports)
{
    EXPECT_EQ("TCP", text(toString(IO::TCP)));
    EXPECT_EQ("UDP", text(toString(IO::UDP)));
    EXPECT_EQ("ICMP", text(toString(IO::ICMP)));
    // A value outside the three must not throw or borrow one of their names.
    EXPECT_EQ("", text(toString(static_cast<IO::Mode>(3))));
}

}  // namespace
}  // namespace z2iveroded
