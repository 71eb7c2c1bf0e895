/*
 * Checks HTTP header text from construction through lookup, parsing, loading, editing and
 * printing. Most tests build a Header with the helpers below, call it, and compare plain
 * std::string copies of the results, so line ends and order count byte for byte. Changes made
 * through the numbered field types stay pending until toString() writes them into the text, which
 * is why tests print before they compare. Tests of log output create a LogCapture before the call
 * that logs. The load tests read from ScriptedIO, whose unread rest shows that the body was left
 * alone.
 */
#include "libs/http/header.h"

#include "libs/base/io.h"
#include "libs/base/mutex.h"

#include "tests/support/logcapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace z2iveroded {
namespace http {
namespace {

// Takes the length from the String instead of looking for a terminating zero.
std::string text(const String& s)
{
    return std::string(s.array(), s.length());
}

// Owns the bytes that a String made from a std::string views.
String own(const std::string& s)
{
    // The copy matters because callers pass temporaries: in header(kept + "\r\n") the std::string
    // is gone once the statement ends, while the Header lives on.
    return copy(s.data(), static_cast<unsigned int>(s.size()));
}

std::vector<std::string> items(const Strings& list)
{
    std::vector<std::string> out;
    for (const String& s : list) {
        out.push_back(text(s));
    }
    return out;
}

Header header(const std::string& raw)
{
    return Header(own(raw));
}

// The table is checked by samples, and then as a whole in the loop.
TEST(HeaderTable, NamesEveryKnownFieldWithItsLowerCaseTwin)
{
    const Header::TypeContexts& table = Header::types();
    EXPECT_EQ("Content-Type", text(table.m_types[Header::CONTENT_TYPE].m_name));
    EXPECT_EQ("content-type", text(table.m_types[Header::CONTENT_TYPE].m_lower));
    EXPECT_EQ("X-Nuvora-ticket64", text(table.m_types[Header::X_NUVORA_TICKET64].m_name));
    EXPECT_EQ("ssl-client-s-dn-cn", text(table.m_types[Header::SSL_CLIENT_S_DN_CN].m_lower));
    // An index in figures pins the position of this entry: a new type put in before it shifts the
    // table and fails here.
    EXPECT_EQ("X-Nuvora-CleanRoomRecord", text(table.m_types[61].m_name));
    EXPECT_TRUE(table.m_types[Header::UNNAMED].m_name.empty());
    EXPECT_EQ("www-authenticate", text(table.m_multiTypes[Header::WWW_AUTHENTICATE].m_lower));
    EXPECT_EQ("Set-Cookie2", text(table.m_specialTypes[Header::SET_COOKIE2].m_name));
    // Holds the stored lower-case name against one computed from the printed name, so a slip in
    // either fails; the index is printed to find the entry.
    for (int t = 0; t < Header::TYPE_COUNT; ++t) {
        EXPECT_EQ(text(table.m_types[t].m_name.lower()), text(table.m_types[t].m_lower)) << t;
    }
}

// An end of CR LF CR LF gives CRLF mode, two bare line feeds give LF mode, and a Header without
// text starts in CRLF mode. A line feed must stand among the last four bytes: in "A: b\nxyzw" it
// is the fifth from the end, so the text is refused.
TEST(HeaderConstruction, PicksTheModeFromTheEndAndRejectsTextsWithoutALineFeedNearIt)
{
    EXPECT_TRUE(header("A: b\r\n\r\n").isCrlf());
    EXPECT_FALSE(header("A: b\n\n").isCrlf());
    EXPECT_TRUE(Header().isCrlf());
    // The line names the text as it is: the log escapes it.
    const struct {
        const char* bad;
        const char* logged;
    } cases[] = {{"abc", "abc"}, {"", ""}, {"A: b\nxyzw", "A: b\nxyzw"}};
    for (const auto& c : cases) {
        // A new capture for each case, made before the constructor runs, so that it holds just the
        // one line expected below.
        z2test::LogCapture capture;
        EXPECT_THROW(header(c.bad), EBadHeader) << c.bad;
        EXPECT_EQ(std::vector<std::string>{std::string("bad header: ") + c.logged},
                  capture.texts("http.Header", "Header"));
    }
}

// "X-Content-Type" holds the name in mid-line and "Content-Type-Options" goes on after it, so
// neither may answer for Content-Type.
TEST(HeaderLookup, MatchesNamesThatBeginALineWhateverTheirCase)
{
    Header h = header("HTTP/1.1 200 OK\r\nCONTENT-TYPE: text/html\r\nX-Content-Type: a\r\n"
                      "Content-Type-Options: b\r\n\r\n");
    EXPECT_EQ("text/html", text(h.getAttribute(Header::CONTENT_TYPE)));
    // The position goes in as the place to search from and comes back changed, so it is set to 0
    // again before each search.
    unsigned int pos = 0;
    EXPECT_EQ("text/html", text(h.getAttribute(String("content-type"), pos)));
    pos = 0;
    // The strict search compares case as well: the text has CONTENT-TYPE, so "Content-Type" is not
    // found.
    EXPECT_TRUE(h.getStrictAttribute("Content-Type", pos).empty());
    pos = 0;
    // The String overload wants the name in lower case already. "Content-Type" finds nothing,
    // although "content-type" found the same line above, and the position becomes npos.
    EXPECT_TRUE(h.getAttribute(String("Content-Type"), pos).empty());
    EXPECT_EQ(String::npos, pos);

    // Without the real field, only the two lookalikes are left, and the lookup by type must come
    // back empty.
    Header other = header("X-Content-Type: a\r\nContent-Type-Options: b\r\n\r\n");
    EXPECT_TRUE(other.getAttribute(Header::CONTENT_TYPE).empty());
}

TEST(HeaderLookup, TrimsBlanksAroundTheColonAndTheValue)
{
    EXPECT_EQ("text/html", text(header("Content-Type : text/html \r\n\r\n").getAttribute(Header::CONTENT_TYPE)));
    EXPECT_EQ("https", text(header("X-Forwarded-Proto: https\n\n").getAttribute(Header::X_FORWARDED_PROTO)));
}

TEST(HeaderLookup, WalksRepeatedFieldsAndStopsAtAnEmptyOne)
{
    Header two = header("WWW-Authenticate: NTLM\r\nA: b\r\nWWW-Authenticate: Basic x\r\n\r\n");
    EXPECT_EQ((std::vector<std::string>{"NTLM", "Basic x"}), items(two.getAttributes(Header::WWW_AUTHENTICATE)));

    // An empty value ends the walk, so the result is NTLM alone and the Basic line after the gap
    // is not reached.
    Header gap = header("WWW-Authenticate: NTLM\r\nWWW-Authenticate:\r\nWWW-Authenticate: Basic\r\n\r\n");
    EXPECT_EQ(std::vector<std::string>{"NTLM"}, items(gap.getAttributes(Header::WWW_AUTHENTICATE)));
    EXPECT_TRUE(header("Content-Type:\r\n\r\n").getAttribute(Header::CONTENT_TYPE).empty());
    EXPECT_TRUE(header("A: b\r\n\r\n").getAttributes(Header::PROXY_AUTHENTICATE).empty());
}

// An empty name must set the position to npos, since a caller that loops until npos would
// otherwise never finish. Setting the UNNAMED type leaves the text unchanged.
TEST(HeaderLookup, AnEmptyNameFindsNothingInsteadOfStandingStill)
{
    Header h = header("A: b\r\n\r\n");
    unsigned int pos = 0;
    EXPECT_TRUE(h.getAttribute(String(), pos).empty());
    EXPECT_EQ(String::npos, pos);
    pos = 0;
    EXPECT_TRUE(h.getStrictAttribute("", pos).empty());
    EXPECT_EQ(String::npos, pos);
    EXPECT_TRUE(h.getAttribute(Header::UNNAMED).empty());
    h.setAttribute(Header::UNNAMED, String("x"));
    EXPECT_EQ("A: b\r\n\r\n", text(h.toString()));
}

TEST(HeaderLookup, AFieldWithoutLineFeedAfterItsColonIsABadHeader)
{
    // Accepted by the constructor: a line feed stands among the last four
    // bytes. Blanks, line feeds included, may stand before the colon.
    const std::string raw = "A: b\nHost\n:x";
    // The last four bytes are "t", a line feed, ":" and "x", which is enough for the constructor;
    // the failure comes only when the value of Host is looked up.
    Header h = header(raw);
    z2test::LogCapture capture;
    unsigned int pos = 0;
    EXPECT_THROW(h.getAttribute(String("host"), pos), EBadHeader);
    EXPECT_THROW(h.getAttribute(Header::HOST), EBadHeader);
    EXPECT_THROW(h.getAttribute(Header::HOST), EBadHeader);  // not cached: tried again
    EXPECT_THROW(h.removeAttribute(String("host")), EBadHeader);
    const std::string logged = "bad header: A: b\nHost\n:x";
    // One line from the search by name and two from those by type. The call in the try block below
    // comes after this check and is not counted.
    EXPECT_EQ(std::vector<std::string>(3, logged), capture.texts("http.Header", "getAttribute"));
    EXPECT_EQ(std::vector<std::string>{logged}, capture.texts("http.Header", "removeAttribute"));
    try {
        h.getAttribute(Header::HOST);
    } catch (const EBadHeader& e) {
        // Position 0 means that the text starts with the class and source file; the line number
        // that follows is left open, so edits to the source do not break the test.
        EXPECT_EQ(0u, text(e.toString()).find("EBadHeader:header.cpp:"));
    }
}

// "12abc" counts as 12 and is printed unchanged, while "abc" counts as 0 and its line is gone from
// the printed text. The last case is 2^64 - 1, the largest value of a 64-bit unsigned long, which
// must come through without overflow.
TEST(HeaderContentLength, ReadsLeadingDigitsAndDropsAnInvalidFieldAtPrinting)
{
    struct Case {
        const char* raw;
        unsigned long length;
        const char* printed;
    } cases[] = {
        {"Content-Length: 12abc\r\n\r\n", 12, "Content-Length: 12abc\r\n\r\n"},
        {"Content-Length: abc\r\nA: b\r\n\r\n", 0, "A: b\r\n\r\n"},
        {"A: b\r\n\r\n", 0, "A: b\r\n\r\n"},
        {"Content-Length: 18446744073709551615\r\n\r\n", 18446744073709551615ul,
         "Content-Length: 18446744073709551615\r\n\r\n"},
    };
    for (const Case& c : cases) {
        Header h = header(c.raw);
        EXPECT_EQ(c.length, h.getContentLength()) << c.raw;
        EXPECT_EQ(c.printed, text(h.toString())) << c.raw;
    }
}

TEST(HeaderContentLength, ChunkedIsFoundInAnyCaseAnywhereInTransferEncoding)
{
    EXPECT_TRUE(header("Transfer-Encoding: gzip, CHUNKED\r\n\r\n").isChunked());
    EXPECT_FALSE(header("Transfer-Encoding: gzip\r\n\r\n").isChunked());
    // The word counts only as a value of Transfer-Encoding, not in another field.
    EXPECT_FALSE(header("A: chunked\r\n\r\n").isChunked());
}

// A found header is cut off the front of the input; without a blank line the input stays whole and
// the Header stays empty, in its initial CRLF mode. The mixed end in "A: b\r\n\nC" is accepted as
// a blank line, but gives LF mode.
TEST(HeaderParse, TakesTheHeaderUpToTheFirstBlankLineAndLeavesTheRest)
{
    struct Case {
        const char* data;
        bool found;
        const char* header;
        const char* rest;
        bool crlf;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nA: b\r\n\r\nBODY", true, "HTTP/1.1 200 OK\r\nA: b\r\n\r\n", "BODY", true},
        {"A: b\n\nrest", true, "A: b\n\n", "rest", false},
        {"A: b\r\n\nC", true, "A: b\r\n\n", "C", false},
        {"A: b\r\n", false, "", "A: b\r\n", true},
        {"\n\n", true, "\n\n", "", false},
    };
    for (const Case& c : cases) {
        String data = own(c.data);
        Header h;
        EXPECT_EQ(c.found, h.parse(data, 0)) << c.data;
        EXPECT_EQ(c.header, text(h.toString())) << c.data;
        EXPECT_EQ(c.rest, text(data)) << c.data;
        EXPECT_EQ(c.crlf, h.isCrlf()) << c.data;

        // The Memory overload must behave the same. It gets a copy of its own, because the parse
        // above has already cut the header off data.
        Memory bytes(own(c.data));
        Header fromMemory;
        EXPECT_EQ(c.found, fromMemory.parse(bytes, 0)) << c.data;
        EXPECT_EQ(c.header, text(fromMemory.toString())) << c.data;
        EXPECT_EQ(c.rest, std::string(reinterpret_cast<const char*>(bytes.array()), bytes.length())) << c.data;
    }
}

TEST(HeaderParse, ResumesAtTheStartButKeepsTheBytesBeforeIt)
{
    String data = own("X: 1\r\nA: b\r\n\r\nrest");
    Header h;
    // Offset 8 lies inside the second line, behind "A:". The search for the blank line starts
    // there, but the header taken still begins at offset 0.
    EXPECT_TRUE(h.parse(data, 8));
    EXPECT_EQ("X: 1\r\nA: b\r\n\r\n", text(h.toString()));
    String none = own("A\n\n");
    EXPECT_FALSE(h.parse(none, String::npos));
    // From offset 2 only the last line feed is seen, so no blank line is found. A caller that
    // resumes must start far enough back to cover an end split between two reads.
    EXPECT_FALSE(h.parse(none, 2));
}

TEST(HeaderParse, ForgetsTheFieldsOfTheTextBefore)
{
    Header h = header("Content-Type: a\r\n\r\n");
    // This lookup comes first so that a value is already held for the type; parse() must drop it,
    // or the check below would still see "a".
    EXPECT_EQ("a", text(h.getAttribute(Header::CONTENT_TYPE)));
    String data = own("Content-Type: b\n\n");
    ASSERT_TRUE(h.parse(data, 0));
    EXPECT_EQ("b", text(h.getAttribute(Header::CONTENT_TYPE)));
}

// A channel over a fixed input; its delimited read keeps the channel's
// contract (up to and including the delimiter, or limit bytes without it)
// without reading byte by byte.
class ScriptedIO : public IO {
public:
    // With valid set to false the channel reports itself unusable, for the test of a refused load.
    explicit ScriptedIO(std::string input, bool valid = true) : m_input(std::move(input)), m_valid(valid) {}

    const char* getClassName() const override { return "ScriptedIO"; }
    bool valid() const override { return m_valid; }
    using IO::read;
    // Overriding one read() hides the other overloads of the base class, hence the using
    // declaration above.
    bool read(String& out, const String& delimiter, unsigned int limit, IMutex&) override
    {
        size_t found = m_input.find(text(delimiter), m_position);
        size_t end = found == std::string::npos ? m_input.size() : found + delimiter.length();
        // The limit includes the delimiter: "ab\r\n" with a limit of 3 is not complete, because
        // its end lies 4 bytes on.
        bool complete = found != std::string::npos && end - m_position <= limit;
        if (!complete) {
            // Without a delimiter in reach, limit bytes are taken, or what is left of the input if
            // that is less.
            end = std::min(m_input.size(), m_position + limit);
        }
        // Appends, so what the caller already has in out is kept.
        out.append(own(m_input.substr(m_position, end - m_position)));
        m_position = end;
        // False does not mean that nothing was read: the bytes have been appended and the position
        // has moved on.
        return complete;
    }
    std::string rest() const { return m_input.substr(m_position); }

private:
    std::string m_input;
    // Start of the unread input. It only moves forward and never passes the end of the input, so
    // substr() cannot throw.
    size_t m_position = 0;
    bool m_valid;
};

// Covers both line ends and a header of a single line. After the load the channel must stand
// exactly at the first byte of the body.
TEST(HeaderLoad, ReadsLineByLineAndLeavesTheBodyInTheChannel)
{
    for (const char* raw : {"HTTP/1.1 200 OK\r\nA: b\r\n\r\n", "HTTP/1.1 200 OK\nA: b\n\n", "X\r\n\r\n"}) {
        // The plain pointer is kept for rest(), which IO does not have; the gc::Pointer holds the
        // object and must outlive its use.
        auto* channel = new ScriptedIO(std::string(raw) + "BODY");
        gc::Pointer<IO> io(channel);
        Header h;
        Mutex lock;
        EXPECT_TRUE(h.load(io, lock)) << raw;
        EXPECT_EQ(raw, text(h.toString()));
        EXPECT_EQ("BODY", channel->rest());
    }
}

TEST(HeaderLoad, GivesUpOnAnOverlongLineAndRefusesAnInvalidChannel)
{
    // Ten bytes over 1 MiB, without a single line feed.
    gc::Pointer<IO> longLine(new ScriptedIO(std::string(1048576 + 10, 'x')));
    Header h = header("A: b\r\n\r\n");
    Mutex lock;
    EXPECT_FALSE(h.load(longLine, lock));
    // A load that fails leaves the text from before in place.
    EXPECT_EQ("A: b\r\n\r\n", text(h.toString()));

    gc::Pointer<IO> invalid(new ScriptedIO("A: b\r\n\r\n", false));
    // An invalid channel is an error and throws, unlike an overlong header, which returns false.
    EXPECT_THROW(h.load(invalid, lock), IOException);
}

// A header is bounded as a whole (1 MiB), its lines together, and up to
// the bound it reads in time in step with its length, however short its
// lines: the text is not copied again for each line.
TEST(HeaderLoad, ReadsUpToOneMebibyteOfShortLinesAndNoMore)
{
    const size_t bound = 1048576;
    // Fills up with three-byte lines after the 17-byte status line as long as they fit, so the
    // result is at most two bytes short of length. For bound - 2 it comes out even: 17 + 349519 *
    // 3 = 1048574, and the final CR LF makes exactly 1048576.
    auto shortLines = [](size_t length) {
        std::string lines = "HTTP/1.1 200 OK\r\n";
        while (lines.size() + 3 <= length) {
            lines += "x\r\n";
        }
        return lines;
    };
    const struct {
        const char* name;
        std::string input;
        bool loaded;
    } cases[] = {
        {"short lines ending at the bound", shortLines(bound - 2) + "\r\n", true},
        {"short lines past the bound", shortLines(bound + 100) + "\r\n", false},
        {"a line crossing the bound", shortLines(bound - 100) + std::string(200, 'y') + "\r\n\r\n", false},
    };
    for (const auto& c : cases) {
        // Failures show the name of the case, as the input itself is about a megabyte.
        SCOPED_TRACE(c.name);
        auto* channel = new ScriptedIO(c.input + "BODY");
        gc::Pointer<IO> io(channel);
        Header h;
        Mutex lock;
        EXPECT_EQ(c.loaded, h.load(io, lock));
        // After a refusal nothing is asked of the text or of the channel's position.
        if (c.loaded) {
            EXPECT_EQ(c.input.size(), h.toString().length());
            EXPECT_EQ("BODY", channel->rest());
        }
    }
}

// Edits of a header of many lines cost in step with its length: a removal
// copies the lines kept once, however many lines go, and lines added one
// by one (as libcurl hands them over) do not copy the text each time.
TEST(HeaderEdits, ManyLinesAreAddedAndRemovedInOnePass)
{
    // The text grows to about 1 MB, so copying it for each added line would move some 50 GB in
    // all; one pass stays in step with the length.
    const int lines = 100000;
    std::string kept = "HTTP/1.1 200 OK\r\n";
    std::string mixed = kept;
    Header added = header(kept + "\r\n");
    for (int i = 0; i < lines; ++i) {
        const std::string line = "A: " + std::to_string(i);
        kept += line + "\r\n";
        mixed += "Content-Length: x\r\n" + line + "\r\n";
        // The line goes in without a line end: addLine() supplies it and keeps the blank line
        // last.
        added.addLine(own(line));
    }
    EXPECT_EQ(kept + "\r\n", text(added.toString()));

    // A Content-Length that is no number goes at the next printing, every
    // line of it.
    Header removed = header(mixed + "\r\n");
    EXPECT_EQ(0u, removed.getContentLength());
    EXPECT_EQ(kept + "\r\n", text(removed.toString()));
}

TEST(HeaderEdits, AddSetAndRemoveRewriteTheText)
{
    Header h = header("HTTP/1.1 200 OK\r\nA: 1\r\n\r\n");
    h.addAttribute(String("B"), String("2"));
    EXPECT_EQ("HTTP/1.1 200 OK\r\nA: 1\r\nB: 2\r\n\r\n", text(h.toString()));
    // The first name is the lower-case one to search for, the second the one to write. The old
    // line is removed and the new one goes to the end, so A now stands after B.
    h.setAttribute(String("a"), String("A"), String("3"));
    EXPECT_EQ("HTTP/1.1 200 OK\r\nB: 2\r\nA: 3\r\n\r\n", text(h.toString()));

    Header repeated = header("X: 1\nA: 1\nX: 2\nx: 3\n\n");
    // Removes every line of that name in either case, "X" and "x", and keeps the bare line feeds
    // of the text.
    repeated.removeAttribute(String("x"));
    EXPECT_EQ("A: 1\n\n", text(repeated.toString()));
    repeated.addLine(String("Z: 9"));
    EXPECT_EQ("A: 1\nZ: 9\n\n", text(repeated.toString()));
}

TEST(HeaderEdits, SetAttributesWritesOneLinePerValueOrOnlyRemoves)
{
    Strings values;
    values.add(String("Basic"));
    values.add(String("NTLM"));
    Header h = header("W: x\r\nA: 1\r\n\r\n");
    h.setAttributes(String("w"), String("W"), values);
    EXPECT_EQ("A: 1\r\nW: Basic\r\nW: NTLM\r\n\r\n", text(h.toString()));
    // An empty list writes no line, so the call amounts to a removal.
    h.setAttributes(String("w"), String("W"), Strings());
    EXPECT_EQ("A: 1\r\n\r\n", text(h.toString()));
}

// The first line added to an empty header also brings the closing blank line, in the CRLF mode of
// a new Header.
TEST(HeaderEdits, AnEmptyHeaderTakesALineWithTheMarker)
{
    Header h;
    h.addLine(String("HTTP/2 200"));
    EXPECT_EQ("HTTP/2 200\r\n\r\n", text(h.toString()));
}

// Changed fields leave their old places and are appended after the untouched lines. Content-Length
// is set before Proxy-Authenticate here but printed after it: the order of the calls does not
// count.
TEST(HeaderTypedChanges, ReachTheTextAtPrintingInTableOrder)
{
    Header h = header("HTTP/1.1 200 OK\r\nServer: s\r\nContent-Length: 5\r\nHost: old\r\n\r\n");
    h.setAttribute(Header::HOST, String("new"));
    h.removeAttribute(Header::SERVER);
    h.setContentLength(7);
    Strings challenges;
    challenges.add(String("Basic"));
    h.setAttributes(Header::PROXY_AUTHENTICATE, challenges);
    EXPECT_EQ("HTTP/1.1 200 OK\r\nHost: new\r\nProxy-Authenticate: Basic\r\nContent-Length: 7\r\n\r\n",
              text(h.toString()));
    // The values must still be right after printing, when the changes have moved into the text.
    EXPECT_EQ("new", text(h.getAttribute(Header::HOST)));
    EXPECT_TRUE(h.getAttribute(Header::SERVER).empty());

    h.removeContentLength();
    h.removeAttributes(Header::PROXY_AUTHENTICATE);
    EXPECT_EQ("HTTP/1.1 200 OK\r\nHost: new\r\n\r\n", text(h.toString()));
    EXPECT_EQ(0u, h.getContentLength());
}

TEST(HeaderCopy, CopiesTextCachesAndPendingChanges)
{
    Header h = header("A: b\n\n");
    h.setAttribute(Header::HOST, String("h"));
    // Copied while Host is still pending and before either is printed, so both must write the line
    // for themselves.
    Header copy(h);
    EXPECT_EQ("A: b\nHost: h\n\n", text(copy.toString()));
    EXPECT_EQ("A: b\nHost: h\n\n", text(h.toString()));
}

TEST(HeaderSummary, FirstLineAndContentLength)
{
    EXPECT_EQ("HTTP/1.1 200 OK [5]", text(header("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n").getSummary()));
    EXPECT_EQ("HTTP/1.1 200 OK", text(header("HTTP/1.1 200 OK\r\n\r\n").getSummary()));
    EXPECT_TRUE(Header().getSummary().empty());

    z2test::LogCapture capture;
    // The logged line is trimmed, and the empty Header after it logs nothing, so two calls leave
    // one line.
    header(" HTTP/1.1 200 OK \r\n\r\n").trace();
    Header().trace();
    EXPECT_EQ(std::vector<std::string>{"HTTP/1.1 200 OK"}, capture.texts("http.Header", "trace"));
}

// "HTTP/1.1" with nothing after it is not a status line, and two words without a version are not a
// request; isHeader() is true when either of the two is.
TEST(HeaderFirstLine, TellsStatusLinesFromRequestLines)
{
    struct Case {
        const char* raw;
        bool response;
        bool request;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\n\r\n", true, false},
        {"GET /index.html HTTP/1.1\r\n\r\n", false, true},
        {"HELLO WORLD\r\n\r\n", false, false},
        {"HTTP/1.1\r\n\r\n", false, false},
    };
    for (const Case& c : cases) {
        Header h = header(c.raw);
        EXPECT_EQ(c.response, h.isResponse()) << c.raw;
        EXPECT_EQ(c.request, h.isRequest()) << c.raw;
        EXPECT_EQ(c.response || c.request, h.isHeader()) << c.raw;
    }
    EXPECT_FALSE(Header().isHeader());
}

// The text starts in LF mode, so the mode seen after clear() cannot be the CRLF default of a new
// Header. Host is looked up beforehand so that a held value would show.
TEST(HeaderClear, EmptiesTheTextKeepsTheModeAndForgetsTheCaches)
{
    Header h = header("Host: a\n\n");
    EXPECT_EQ("a", text(h.getAttribute(Header::HOST)));
    h.clear();
    EXPECT_TRUE(h.toString().empty());
    EXPECT_FALSE(h.isCrlf());
    EXPECT_TRUE(h.getAttribute(Header::HOST).empty());
}

}  // namespace
}  // namespace http
}  // namespace z2iveroded
