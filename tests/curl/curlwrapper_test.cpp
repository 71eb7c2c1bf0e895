/*
 * Checks the curl wrapper without any network peer, at two levels. The lower level calls the
 * static callbacks directly with hand-made chunks, which fixes the exact byte counts and limits;
 * the upper level runs whole requests over file URLs whose bodies lie in a temporary home. Both
 * compare the returned count or curl code with the lines captured from the log by class and method
 * name, so renaming a logging method or rewording its text breaks tests here.
 */
#include "libs/curl/curlwrapper.h"

#include "tests/curl/curltest.h"
#include "tests/support/logcapture.h"
#include "tests/support/programtest.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace z2iveroded {
namespace {

using z2test::owned;
using z2test::text;

// Passes one line as libcurl does, with item size 1 and the length as the count. The line is taken
// by value because the callback wants a writable buffer. The result is the number of bytes the
// callback claims to have taken.
size_t feedHeader(http::ResponseHeader& header, std::string line)
{
    return CurlEasyWrapper::headersCallback(&line[0], 1, line.size(), &header);
}

// ------------------------------------------------------- header callback

struct HeaderCase {
    const char* description;
    std::vector<std::string> lines;  // as libcurl hands them over
    std::string text;                // the header that stays
};

class HeaderLines : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderLines, LastStatusLineStartsTheHeaderThatStays)
{
    http::ResponseHeader header;
    for (const std::string& line : GetParam().lines) {
        // Lines that end up dropped must still be reported as fully taken, since libcurl treats a
        // differing count as an error and ends the transfer.
        EXPECT_EQ(line.size(), feedHeader(header, line)) << line;
    }
    EXPECT_EQ(GetParam().text, text(header.toString()));
}

// A new status line throws away what was collected before it: in ContinueThenFinal the 100 and its
// blank line vanish once the 201 comes. Line ends come out as CRLF even when LF came in, and a
// trailer is placed before the closing blank line although it arrived after it. The descriptions
// become test names, so they must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    CurlEasyWrapper, HeaderLines,
    ::testing::Values(
        HeaderCase{"OneResponse",
                   {"HTTP/1.1 200 OK\r\n", "Content-Type: text/plain\r\n", "Content-Length: 2\r\n", "\r\n"},
                   "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\n"},
        HeaderCase{"ContinueThenFinal",
                   {"HTTP/1.1 100 Continue\r\n", "\r\n", "HTTP/1.1 201 Created\r\n", "A: b\r\n", "\r\n"},
                   "HTTP/1.1 201 Created\r\nA: b\r\n\r\n"},
        HeaderCase{"Http2StatusLine", {"HTTP/2 404 \r\n", "server: x\r\n", "\r\n"}, "HTTP/2 404 \r\nserver: x\r\n\r\n"},
        HeaderCase{"ProxyAnswerThenHttp2",
                   {"HTTP/1.1 200 Connection established\r\n", "\r\n", "HTTP/2 503 \r\n", "\r\n"},
                   "HTTP/2 503 \r\n\r\n"},
        HeaderCase{"EarlyHintsThenHttp2",
                   {"HTTP/2 103 \r\n", "link: </a.css>\r\n", "\r\n", "HTTP/2 201 \r\n", "\r\n"},
                   "HTTP/2 201 \r\n\r\n"},
        HeaderCase{"LinesEndingInLineFeedOnly", {"HTTP/1.0 302 Found\n", "Location: /x\n", "\n"},
                   "HTTP/1.0 302 Found\r\nLocation: /x\r\n\r\n"},
        HeaderCase{"LinesBeforeAnyStatusLineAreDropped", {"Content-Length: 3\r\n", "\r\n"}, ""},
        HeaderCase{"TrailerAfterTheBody", {"HTTP/2 200 \r\n", "\r\n", "x-checksum: 1\r\n"},
                   "HTTP/2 200 \r\nx-checksum: 1\r\n\r\n"}),
    [](const ::testing::TestParamInfo<HeaderCase>& info) { return info.param.description; });

TEST(CurlEasyWrapper, StatusCodeIsReadFromTheLastStatusLine)
{
    http::ResponseHeader header;
    // The 200 is the proxy's answer to CONNECT; the 404 that follows must replace it.
    for (const char* line : {"HTTP/1.1 200 Connection established\r\n", "\r\n", "HTTP/2 404 \r\n", "\r\n"}) {
        feedHeader(header, line);
    }
    EXPECT_EQ(404u, header.getResponseCode());
}

// --------------------------------------------------------- memory sink

TEST(CurlEasyWrapper, MemorySinkAppendsUpToItsLimitAndRefusesMore)
{
    z2test::LogCapture capture;
    Memory memory;
    memory.append(reinterpret_cast<const unsigned char*>("old"), 3);
    // The limit of 6 counts received bytes, not the 3 already in the memory: 4 + 2 reach it, so
    // the next single byte is refused while the memory holds 9.
    MemorySink sink{memory, 6, 0, 0};
    std::string chunk = "abcd";

    EXPECT_EQ(4u, CurlEasyWrapper::writeToMemory(&chunk[0], 1, 4, &sink));
    // Item size and count are swapped against the other calls: the result must be their product, 2
    // bytes, not the number of items.
    EXPECT_EQ(2u, CurlEasyWrapper::writeToMemory(&chunk[0], 2, 1, &sink));
    // Returning 0 for a non-empty chunk is how a write callback tells libcurl to stop.
    EXPECT_EQ(0u, CurlEasyWrapper::writeToMemory(&chunk[0], 1, 1, &sink));

    EXPECT_EQ("oldabcdab", z2test::bytes(memory));
    EXPECT_EQ(std::vector<std::string>{"reply longer than 6 bytes"},
              capture.texts("CurlEasyWrapper", "writeToMemory"));
}

// --------------------------------------------------------- writer sink

TEST(CurlEasyWrapper, ThrowingWriterEndsTheTransferAndForeignErrorsAreLogged)
{
    struct Case {
        const char* description;
        // Runs the callback with a writer that throws. Each case needs its own function because
        // the thrown type is a template argument of the writer.
        std::function<size_t(char*, size_t)> feed;
        // Lines expected from writeToWriter itself; the toolkit's own exception type adds none
        // there.
        std::vector<std::string> logged;
    };
    const Case cases[] = {
        {"toolkit exception",
         [](char* data, size_t n) {
             z2test::ThrowingWriter<Exception> writer(Exception("EFile", __FILE__, __LINE__));
             WriterSink sink{writer, 100, 0};
             return CurlEasyWrapper::writeToWriter(data, 1, n, &sink);
         },
         {}},
        {"standard exception",
         [](char* data, size_t n) {
             z2test::ThrowingWriter<std::runtime_error> writer(std::runtime_error("disk full"));
             WriterSink sink{writer, 100, 0};
             return CurlEasyWrapper::writeToWriter(data, 1, n, &sink);
         },
         {"exception in callback: disk full"}},
        {"anything else",
         [](char* data, size_t n) {
             z2test::ThrowingWriter<int> writer(5);
             WriterSink sink{writer, 100, 0};
             return CurlEasyWrapper::writeToWriter(data, 1, n, &sink);
         },
         {"unknown exception in callback"}},
    };
    for (const Case& c : cases) {
        z2test::LogCapture capture;
        std::string chunk = "body";
        // The exception has to end inside the callback, because its caller in a real transfer is
        // libcurl's C code. A count of 0 for the 4 bytes reports the failure instead.
        EXPECT_EQ(0u, c.feed(&chunk[0], chunk.size())) << c.description;
        EXPECT_EQ(c.logged, capture.texts("CurlEasyWrapper", "writeToWriter")) << c.description;
    }
}

TEST(CurlEasyWrapper, WriterSinkTakesEveryByteUpToItsLimitAndRefusesMore)
{
    String target;
    StringWriter writer(target);
    WriterSink sink{writer, 5, 0};
    // The explicit length keeps the zero byte and what follows it; built from the bare literal,
    // the string would end after "a".
    std::string chunk("a\0b", 3);
    z2test::LogCapture capture;
    EXPECT_EQ(3u, CurlEasyWrapper::writeToWriter(&chunk[0], 3, 1, &sink));
    // 3 + 3 would pass the limit of 5, so the chunk is refused whole and no part of it is written.
    EXPECT_EQ(0u, CurlEasyWrapper::writeToWriter(&chunk[0], 3, 1, &sink));
    // The refused chunk did not count: 3 + 2 is exactly 5 and still fits.
    EXPECT_EQ(2u, CurlEasyWrapper::writeToWriter(&chunk[0], 1, 2, &sink));
    EXPECT_EQ(std::string("a\0ba\0", 5), text(target));
    EXPECT_EQ(std::vector<std::string>{"download longer than 5 bytes"},
              capture.texts("CurlEasyWrapper", "writeToWriter"));
}

// ----------------------------------------------------- cookie versions

TEST(CurlSessionCookies, FarMaxAgeOnlyForCookiesWithoutExpiryInTheAffectedReleases)
{
    struct Case {
        const char* description;
        // Packed as libcurl packs its version number, one byte each for major, minor and patch:
        // 0x080201 is 8.2.1, and 0x075801 is 7.88.1 because 0x58 is 88.
        unsigned int version;
        const char* expires;
        const char* maxAge;
        const char* storedMaxAge;
    };
    // The rows pin both edges of the range, 8.1.0 and 8.3.0 inside, 8.0.1 and 8.4.0 outside, and
    // then show within 8.2.1 that an expiry date or a max-age of the cookie's own prevents the far
    // value.
    const Case cases[] = {
        {"8.2.1 without expiry", 0x080201, "", "", "9999999999"},
        {"8.1.0 is the first affected", 0x080100, "", "", "9999999999"},
        {"8.3.0 is affected", 0x080300, "", "", "9999999999"},
        {"8.4.0 is not", 0x080400, "", "", ""},
        {"7.88.1 is not", 0x075801, "", "", ""},
        {"8.0.1 is not", 0x080001, "", "", ""},
        {"expires 0 counts as none", 0x080201, "0", "", "9999999999"},
        {"a real expiry stays", 0x080201, "Wed, 09 Jun 2021 10:18:14 GMT", "", ""},
        {"a max-age stays", 0x080201, "", "60", "60"},
    };
    for (const Case& c : cases) {
        http::SetCookie cookie;
        cookie.setName("Nuvora-Id");
        cookie.setValue("v");
        cookie.setExpires(c.expires);
        cookie.setMaxAge(c.maxAge);
        // The version is an argument, so the outcome does not depend on the libcurl the tests are
        // linked with.
        const http::SetCookie stored = detail::cookieForStore(cookie, c.version);
        EXPECT_EQ(c.storedMaxAge, text(stored.getMaxAge())) << c.description;
        // Only the max-age may differ in the stored copy; even an expires of "0" is kept as it
        // was.
        EXPECT_EQ(c.expires, text(stored.getExpires())) << c.description;
        EXPECT_EQ(c.maxAge, text(cookie.getMaxAge())) << c.description << ": the caller's cookie changed";
    }
}

// ------------------------------------------------- requests on file URLs

// Sessions allow http and https only; these tests widen that to files.
class FileSession : public CurlSession {
public:
    const char* protocols() const override { return "file"; }
};

class FileRequests : public ::testing::Test {
protected:
    std::string url(const std::string& name) const { return "file://" + m_home / name; }

    z2test::TempHome m_home;
    // Lives as long as the fixture, so it also sees lines logged while a request is being set up.
    z2test::LogCapture m_capture;
};

TEST_F(FileRequests, MemorySinkKeepsWhatItHeld)
{
    m_home.writeFile("body.txt", "new bytes");
    FileSession session;
    Memory memory;
    memory.append(reinterpret_cast<const unsigned char*>("old "), 4);
    // The body is appended to the 4 bytes already there; a request does not clear the caller's
    // memory.
    EXPECT_TRUE(session.request(owned(url("body.txt")), memory));
    EXPECT_EQ("old new bytes", z2test::bytes(memory));
}

TEST_F(FileRequests, BodyBeyondTheMemoryLimitFailsWithTheWriteError)
{
    m_home.writeFile("big.bin", std::string(5000, 'x'));
    CurlEasyWrapper handle;
    // A bare handle has no session to widen its protocols, so the test does it here.
    handle.setProtocols("file");
    Memory memory;
    EXPECT_FALSE(handle.request(owned(url("big.bin")), memory, String(), 4096));
    EXPECT_EQ(CURLE_WRITE_ERROR, handle.lastErrorCode());
    // How much arrived before the refusal depends on the chunk sizes libcurl chooses, so just the
    // upper bound is checked.
    EXPECT_LE(memory.size(), 4096u);
    EXPECT_EQ(std::vector<std::string>{"reply longer than 4096 bytes"},
              m_capture.texts("CurlEasyWrapper", "writeToMemory"));
}

TEST_F(FileRequests, ThrowingWriterFailsTheRequestWithTheWriteError)
{
    m_home.writeFile("body.txt", "bytes");
    FileSession session;
    RequestInfo info;
    z2test::ThrowingWriter<Exception> writer(Exception("EFile", __FILE__, __LINE__));
    EXPECT_FALSE(session.request(owned(url("body.txt")), writer, info));
    EXPECT_EQ(CURLE_WRITE_ERROR, info.m_code);
    EXPECT_EQ("Failed writing received data to disk/application", text(info.m_errorString));
    // The bracketed detail is taken from the request info rather than spelled out, which ties the
    // log line to what the caller receives.
    EXPECT_EQ(std::vector<std::string>{"Failed writing received data to disk/application (#23) [" +
                                       text(info.m_errorBuf) + "]"},
              m_capture.texts("CurlEasyWrapper", "request"));
}

TEST_F(FileRequests, MissingFileIsReportedWithCodeTextsAndAnEmptyHeader)
{
    FileSession session;
    RequestInfo info;
    // Left over from an imagined earlier request. The empty header checked below proves that a
    // failing request clears it instead of leaving a stale 200.
    info.m_respHeader = http::ResponseHeader(String("HTTP/1.1 200 OK\r\n\r\n"));
    Memory memory;
    const std::string path = m_home / "missing.txt";
    EXPECT_FALSE(session.request(owned("file://" + path), memory, info));

    EXPECT_EQ(CURLE_FILE_COULDNT_READ_FILE, info.m_code);
    EXPECT_EQ("Couldn't open file " + path, text(info.m_errorBuf));
    EXPECT_EQ("Code: 37(Couldn't read a file:// file)\nCouldn't open file " + path, text(info.format()));
    EXPECT_EQ("", text(info.m_respHeader.toString()));
    EXPECT_EQ(std::vector<std::string>{"Couldn't read a file:// file (#37) [Couldn't open file " + path + "]"},
              m_capture.texts("CurlEasyWrapper", "request"));
}

// A file announces no length: the writer's cap ends the transfer.
TEST_F(FileRequests, BeyondTheDownloadLimitAWriterGetsNothingMore)
{
    m_home.writeFile("big.bin", std::string(5000, 'x'));
    FileSession session;
    TransferLimits limits;
    limits.downloadLimit = 4096;
    session.setLimits(limits);
    String target;
    StringWriter writer(target);
    RequestInfo info;
    EXPECT_FALSE(session.request(owned(url("big.bin")), writer, info));
    EXPECT_EQ(CURLE_WRITE_ERROR, info.m_code);
    // Nothing at all was written, so the very first chunk already passed 4096 and was refused
    // whole rather than cut to fit.
    EXPECT_EQ(0u, target.length());
}

// Whatever libcurl knows beside http and https is refused before any
// connection, and its name is in the ERROR line.
TEST_F(FileRequests, OtherSchemesThanHttpAndHttpsAreRefused)
{
    // The file exists, so the refusal of its URL cannot come from a failed open.
    m_home.writeFile("a.txt", "a");
    for (const std::string& url : {url("a.txt"), std::string("gopher://127.0.0.1:1/_x"),
                                   std::string("dict://127.0.0.1:1/d:x"), std::string("ftp://127.0.0.1:1/x")}) {
        SCOPED_TRACE(url);
        const std::string scheme = url.substr(0, url.find(':'));
        // Hides the fixture's capture and starts anew for each URL, so the count of one line below
        // holds per URL.
        z2test::LogCapture capture;
        CurlSession session;
        Memory memory;
        RequestInfo info;
        EXPECT_FALSE(session.request(owned(url), memory, info));
        EXPECT_EQ(CURLE_UNSUPPORTED_PROTOCOL, info.m_code);
        EXPECT_TRUE(memory.empty());
        const std::vector<std::string> lines = capture.texts("CurlEasyWrapper", "request");
        // Must be an ASSERT, because the next check reads the first element.
        ASSERT_EQ(1u, lines.size());
        EXPECT_NE(std::string::npos, lines[0].find("\"" + scheme + "\"")) << lines[0];
    }
}

TEST_F(FileRequests, PoliciesAreAskedOnceEachInOrderWithTheUrlAsGiven)
{
    m_home.writeFile("a.txt", "a");
    z2test::PolicySession session;
    Memory memory;
    // The query with its escape shows that the policies get the caller's text, neither shortened
    // nor decoded.
    const std::string first = url("a.txt") + "?x=%20";
    const std::string second = url("a.txt");
    // The results are ignored on purpose: the policies are asked whether or not the transfer
    // succeeds.
    session.request(owned(first), memory);
    session.request(owned(second), memory);
    EXPECT_EQ((std::vector<std::string>{"verifySSL " + first, "getProxy " + first, "verifySSL " + second,
                                        "getProxy " + second}),
              session.calls);
}

TEST_F(FileRequests, UnknownProxyKindFailsTheRequestBeforeTheTransfer)
{
    m_home.writeFile("a.txt", "a");
    z2test::PolicySession session;
    // A value that setProxy does not know, forced in by the cast.
    session.proxy = Proxy(static_cast<Proxy::Type>(4), "127.0.0.1:1");
    Memory memory;
    try {
        session.request(owned(url("a.txt")), memory);
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        // rfind with position 0 yields 0 only when the text starts with the prefix. What follows
        // the file name is left open, so edits to that source do not break the test.
        EXPECT_EQ(0u, text(e.toString()).rfind("Exception:curlwrapper.cpp:", 0)) << text(e.toString());
    }
    EXPECT_TRUE(memory.empty());
    EXPECT_EQ(std::vector<std::string>{"unknown proxy type"}, m_capture.texts("CurlEasyWrapper", "setProxy"));
}

TEST_F(FileRequests, PolicyExceptionsLeaveTheRequest)
{
    z2test::PolicySession session;
    // Unlike an exception from a writer, which becomes a write error, one thrown by a policy hook
    // must reach the caller of request.
    session.verify = [](const std::string&) -> bool { throw Exception("EUri", __FILE__, __LINE__); };
    Memory memory;
    EXPECT_THROW(session.request(owned(url("a.txt")), memory), Exception);
}

// ------------------------------------------------------------ the rest

TEST(CurlSession, UrlEncodingCoversEveryByte)
{
    CurlSession session;
    // The 8 bytes include a slash, a two-byte UTF-8 character and a zero byte. The encoder must go
    // by length, since stopping at the zero byte would lose the final "x".
    const std::string raw("a b/\xc3\xbc\0x", 8);
    EXPECT_EQ("a%20b%2F%C3%BC%00x", text(session.urlEncodeString(owned(raw))));
    EXPECT_EQ("", text(session.urlEncodeString(String())));
}

TEST(CurlInitializer, FullVersionNamesLibcurlAndItsTlsLibrary)
{
    const std::string version = text(CurlInitializer::getCurlFullVersion());
    EXPECT_EQ(0u, version.rfind("libcurl/", 0)) << version;
    // Fails with a libcurl built on another TLS library, even if the rest works.
    EXPECT_NE(std::string::npos, version.find("OpenSSL/")) << version;
}

}  // namespace
}  // namespace z2iveroded
