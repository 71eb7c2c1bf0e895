/*
 * Drives the body readers of Response over streams with scripted blocks, so that a test decides
 * where the block borders fall. A Response keeps the bytes it has read but not handed out in a
 * buffer, and the next call on the same object serves these before it reads on. Tests therefore
 * make several calls on one Response and one stream, and learn how much a call consumed from what
 * is left. The removeBody() tests parse a header first, since its Content-Length or
 * Transfer-Encoding decides where the body ends.
 */
#include "libs/http/response.h"

#include "tests/support/logcapture.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace z2iveroded {
namespace http {
namespace {

std::string text(const Memory& m)
{
    return std::string(reinterpret_cast<const char*>(m.array()), m.length());
}

String own(const std::string& s)
{
    return copy(s.data(), static_cast<unsigned int>(s.size()));
}

// Hands out its blocks in order, then empty blocks (or an exception).
class ScriptedStream : public ResponseStream {
public:
    explicit ScriptedStream(std::vector<std::string> blocks, bool throwAtEnd = false)
        : m_blocks(blocks.begin(), blocks.end()), m_throwAtEnd(throwAtEnd)
    {
    }

    Memory read() override
    {
        // Counted before the end is checked, so reads that give an empty block or throw count too,
        // and reads() can exceed the number of blocks.
        ++m_reads;
        if (m_blocks.empty()) {
            if (m_throwAtEnd) {
                // The script stays drained, so each further read throws again. The file and line
                // given here open the trace that the exception tests look for.
                throw Exception("EStream", __FILE__, __LINE__);
            }
            return Memory();
        }
        std::string block = m_blocks.front();
        m_blocks.pop_front();
        return Memory(own(block));
    }

    int reads() const { return m_reads; }
    size_t left() const { return m_blocks.size(); }

private:
    std::deque<std::string> m_blocks;
    bool m_throwAtEnd;
    int m_reads = 0;
};

// Gives a Response that knows how its body ends but has read none of it. The parse is checked with
// EXPECT_TRUE, as gtest's ASSERT macros can't be used in a function that returns a value.
Response withHeader(const std::string& raw)
{
    Response response;
    String data = own(raw);
    EXPECT_TRUE(response.parse(data, 0));
    return response;
}

TEST(ResponseBodyLines, EndAtCrLfAcrossBlocks)
{
    // The first line end is cut in two, CR in one block and LF in the next. The second read also
    // brings "cd\r\n", which has to wait in the buffer for the second call.
    ScriptedStream stream({"ab\r", "\ncd\r\n"});
    Response r;
    EXPECT_EQ("ab\r\n", text(r.getBodyLine(stream)));
    EXPECT_EQ("cd\r\n", text(r.getBodyLine(stream)));
    EXPECT_TRUE(r.getBodyLine(stream).empty());
}

// Only CR LF ends a line. When the stream gives out before one is seen, the caller gets an empty
// line, and the seven bytes remain for getBodyBlock().
TEST(ResponseBodyLines, ALoneLineFeedEndsNoLineAndThePartStaysBuffered)
{
    ScriptedStream stream({"abc\ndef"});
    Response r;
    EXPECT_TRUE(r.getBodyLine(stream).empty());
    EXPECT_EQ("abc\ndef", text(r.getBodyBlock(stream)));
}

TEST(ResponseBodyBlocks, ServeTheBufferFirstAndKeepTheRest)
{
    ScriptedStream stream({"abcd", "efgh"});
    Response r;
    // Six bytes take the whole first block and two bytes of the second, so "gh" is kept. The
    // request for zero bytes that follows must not lose it.
    EXPECT_EQ("abcdef", text(r.getBodyBlock(stream, 6)));
    EXPECT_TRUE(r.getBodyBlock(stream, 0).empty());
    EXPECT_EQ("gh", text(r.getBodyBlock(stream)));
    EXPECT_TRUE(r.getBodyBlock(stream).empty());

    ScriptedStream shortStream({"ab"});
    Response s;
    // A stream that ends early gives fewer bytes than asked for, not an error.
    EXPECT_EQ("ab", text(s.getBodyBlock(shortStream, 5)));
    ScriptedStream exact({"abcd"});
    EXPECT_EQ("abcd", text(s.getBodyBlock(exact, 4)));
    EXPECT_TRUE(s.getBodyBlock(exact).empty());
}

// The script holds 1 + 100 + 1 = 102 blocks, and 360 empty reads follow it. The "b" starts the
// count of empty blocks afresh: if the earlier 100 still counted, reading would stop after 102 +
// 260 reads.
TEST(ResponseAllBody, EndsAfter360EmptyBlocksInARow)
{
    std::vector<std::string> blocks{"a"};
    blocks.insert(blocks.end(), 100, "");
    blocks.push_back("b");
    ScriptedStream stream(blocks);
    Response r;
    EXPECT_EQ("ab", text(r.getAllBody(stream)));
    EXPECT_EQ(102 + 360, stream.reads());
}

TEST(ResponseAllBody, AnExceptionEndsItWithTheBytesSoFar)
{
    ScriptedStream stream({"ab\r\nc", "de"}, true);
    Response r;
    EXPECT_EQ("ab\r\n", text(r.getBodyLine(stream)));
    // Set up after the first line is taken, so it sees only what getAllBody() logs. The "c" left
    // in the buffer and "de" make the 3 bytes of the message.
    z2test::LogCapture capture;
    EXPECT_EQ("cde", text(r.getAllBody(stream)));
    EXPECT_EQ(std::vector<std::string>{"read 3 bytes"}, capture.texts("http.Response", "getAllBody"));
    std::vector<std::string> traces = capture.texts("Exception", "catch");
    ASSERT_EQ(1u, traces.size());
    EXPECT_EQ(0u, traces[0].find("EStream:response_body_test.cpp:"));
    EXPECT_NE(std::string::npos, traces[0].find(" -> response.cpp:"));
    EXPECT_EQ("catch", capture.lines().at(0).method);  // the trace comes first
}

// The block "NEXT" behind the body shows both kinds of error: a removal that stops early leaves
// bytes in front of it, one that goes too far cuts it short. The cases put block borders inside a
// size line, inside the data and before the last blank line.
TEST(ResponseRemoveBody, ChunkedBodiesAreConsumedExactly)
{
    struct Case {
        const char* name;
        std::vector<std::string> blocks;
    } cases[] = {
        {"one chunk", {"5\r\nhello\r\n0\r\n\r\n"}},
        {"extension and split blocks", {"5;name=x\r", "\nhel", "lo\r\n0\r\n", "\r\n"}},
        {"trailer", {"3\r\nabc\r\n0\r\nX: y\r\n\r\n"}},
        {"upper-case hex", {"A\r\n0123456789\r\n0\r\n\r\n"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> blocks = c.blocks;
        blocks.push_back("NEXT");
        ScriptedStream stream(blocks);
        Response r = withHeader("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
        r.removeBody(stream);
        EXPECT_EQ("NEXT", text(r.getBodyBlock(stream))) << c.name;
    }
}

// Seven blocks of 4096 make 28672 bytes, so 1328 are still due from the eighth. Its other 2768
// bytes belong to whatever follows and have to stay readable.
TEST(ResponseRemoveBody, ContentLengthTakesWholeBlocksThenTheExactRest)
{
    std::vector<std::string> blocks(8, std::string(4096, 'x'));
    ScriptedStream stream(blocks);
    Response r = withHeader("HTTP/1.1 200 OK\r\nContent-Length: 30000\r\n\r\n");
    r.removeBody(stream);
    EXPECT_EQ(8, stream.reads());
    EXPECT_EQ(2768u, r.getBodyBlock(stream).length());

    // With a length of zero there is nothing to wait for, so the stream must not be read at all.
    ScriptedStream untouched({"x"});
    Response none = withHeader("HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n");
    none.removeBody(untouched);
    EXPECT_EQ(0, untouched.reads());
}

TEST(ResponseRemoveBody, BodiesBeyondFourGigabytesAreCountedIn64Bits)
{
    // 2^32 + 5 bytes: a 32-bit count would see 5.
    class Endless : public ResponseStream {
    public:
        Memory read() override
        {
            ++m_blocks;
            return m_block;
        }
        // One block is built once and returned for each read, so the test needs no script of four
        // gigabytes.
        Memory m_block{own(std::string(12288, 'z'))};
        unsigned long m_blocks = 0;
    } stream;
    Response r = withHeader("HTTP/1.1 200 OK\r\nContent-Length: 4294967301\r\n\r\n");
    r.removeBody(stream);
    // Bytes delivered less bytes left over. 349525 whole blocks make 4294963200 bytes, and 4101
    // more come from one further block, which leaves 8187 in the buffer.
    unsigned long consumed = stream.m_blocks * 12288 - r.getBodyBlock(stream).length();
    EXPECT_EQ(4294967301ul, consumed);
}

// Each case ends the stream in another phase of the removal, for instance after 3 of the 65535
// bytes that FFFF announces. A drained script gives empty blocks for ever, so the limit of ten
// reads shows that removeBody() gives up early and does not sit through the 360 that getAllBody()
// allows.
TEST(ResponseRemoveBody, StopsWhenTheStreamCloses)
{
    struct Case {
        const char* name;
        const char* header;
        std::vector<std::string> blocks;
    } cases[] = {
        {"content length", "Content-Length: 100000", {std::string(5000, 'x')}},
        {"short rest", "Content-Length: 10", {"abc"}},
        {"chunk size", "Transfer-Encoding: chunked", {}},
        {"chunk data", "Transfer-Encoding: chunked", {"FFFF\r\nabc"}},
        {"trailer", "Transfer-Encoding: chunked", {"0\r\nX: y\r\n"}},
    };
    for (const auto& c : cases) {
        ScriptedStream stream(c.blocks);
        Response r = withHeader(std::string("HTTP/1.1 200 OK\r\n") + c.header + "\r\n\r\n");
        r.removeBody(stream);
        EXPECT_LT(stream.reads(), 10) << c.name;
    }
}

// The chunk is complete, so the stream throws where the next size line is due. It throws again on
// the next attempt, hence two traces, and neither exception may leave removeBody().
TEST(ResponseRemoveBody, AnExceptionWhileReadingChunkLinesIsTracedAndEndsTheBody)
{
    ScriptedStream stream({"3\r\nabc\r\n"}, true);
    Response r = withHeader("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
    z2test::LogCapture capture;
    r.removeBody(stream);
    const std::vector<std::string> traces = capture.texts("Exception", "catch");
    ASSERT_EQ(2u, traces.size());
    for (const std::string& trace : traces) {
        EXPECT_NE(std::string::npos, trace.find(" -> response.cpp:")) << trace;
    }
}

}  // namespace
}  // namespace http
}  // namespace z2iveroded
