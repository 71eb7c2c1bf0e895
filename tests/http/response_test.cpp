/*
 * Checks how ResponseHeader reads the status line, the cookies and the entity tag out of a raw
 * header, and how it writes changes back. The getters work on the parsed text, the setters record
 * a new value, and toString() prints the header with that value in place and the other lines as
 * they were. Parts once read or set are carried by the object, so copying has to take them along
 * and clear() has to drop them before another text is parsed.
 */
#include "libs/http/response.h"

#include "tests/support/logcapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace z2iveroded {
namespace http {
namespace {

std::string text(const String& s)
{
    return std::string(s.array(), s.length());
}

String own(const std::string& s)
{
    return copy(s.data(), static_cast<unsigned int>(s.size()));
}

// Reduces a list to its names in list order, so that one comparison covers both which cookies were
// found and their order.
std::vector<std::string> cookieNames(const SetCookies& cookies)
{
    std::vector<std::string> names;
    for (const SetCookie& cookie : cookies) {
        names.push_back(text(cookie.getName()));
    }
    return names;
}

// Several spaces before the code are skipped, and the reason phrase may be absent. A code that is
// no number reads as 0 and does not throw.
TEST(ResponseHeaderStatus, ReadsVersionAndCode)
{
    struct Case {
        const char* raw;
        const char* version;
        unsigned int code;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n", "HTTP/1.1", 200},
        {"HTTP/1.1   404 Not Found\r\n\r\n", "HTTP/1.1", 404},
        {"HTTP/1.1 abc\r\n\r\n", "HTTP/1.1", 0},
        {"HTTP/1.1 200 OK\r\n", "HTTP/1.1", 200},
        {"HTTP/1.0 302\r\n\r\n", "HTTP/1.0", 302},
    };
    for (const Case& c : cases) {
        ResponseHeader h(own(c.raw));
        EXPECT_EQ(c.version, text(h.getVersion())) << c.raw;
        EXPECT_EQ(c.code, h.getResponseCode()) << c.raw;
    }
    // A header that lacks its closing blank line still gives its version and code, as a case above
    // shows, but isCrlf() tells it apart.
    EXPECT_FALSE(ResponseHeader(own("HTTP/1.1 200 OK\r\n")).isCrlf());
}

// Without a space there is no place where the version ends and the code starts. The failure is not
// remembered: each getter call tries again, throws and logs one line, so two calls for the code
// leave two lines. The version and the code are logged under different class names but the same
// method name.
TEST(ResponseHeaderStatus, ATextWithoutSpaceFailsEachTimeItIsAsked)
{
    ResponseHeader h(own("HTTP/1.1\r\n\r\n"));
    z2test::LogCapture capture;
    EXPECT_THROW(h.getVersion(), EBadHeader);
    EXPECT_THROW(h.getResponseCode(), EBadHeader);
    EXPECT_THROW(h.getResponseCode(), EBadHeader);
    // The header as it is: the log escapes its line ends.
    const std::string logged = "bad header: HTTP/1.1\r\n\r\n";
    EXPECT_EQ(std::vector<std::string>{logged}, capture.texts("http.ResponseHeader", "extractResponseCode"));
    EXPECT_EQ(std::vector<std::string>(2, logged),
              capture.texts("http.Response", "extractResponseCode"));

    // Setting a code succeeds even here. The error comes when toString() looks for the place to
    // put it, while the base class still prints the text unchanged.
    h.setResponseCode(404);
    EXPECT_THROW(h.toString(), EBadHeader);
    EXPECT_EQ("HTTP/1.1\r\n\r\n", text(h.Header::toString()));
}

// Only the digits are exchanged, so double spaces and bare LF line ends come out as they went in.
// Where the code is missing, as in "HTTP/1.1 " with nothing after the space, the new one is
// inserted before the line end.
TEST(ResponseHeaderStatus, RewritingTheCodeKeepsTheReasonAndTheNextLines)
{
    struct Case {
        const char* raw;
        const char* printed;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\n\r\n", "HTTP/1.1 404 OK\r\n\r\n"},
        {"HTTP/1.1  200  OK\r\n\r\n", "HTTP/1.1  404  OK\r\n\r\n"},
        // No reason phrase: the code ends at the line end.
        {"HTTP/1.1 200\r\nServer: s\r\n\r\n", "HTTP/1.1 404\r\nServer: s\r\n\r\n"},
        {"HTTP/1.1 200\nServer: s\n\n", "HTTP/1.1 404\nServer: s\n\n"},
        {"HTTP/1.1 \r\n\r\n", "HTTP/1.1 404\r\n\r\n"},
    };
    for (const Case& c : cases) {
        ResponseHeader h(own(c.raw));
        h.setResponseCode(404);
        EXPECT_EQ(c.printed, text(h.toString())) << c.raw;
        EXPECT_EQ(404u, h.getResponseCode());
    }
}

// Field names are matched without regard to case, but as whole names: Set-Cookie2 must not turn up
// in the list for Set-Cookie, nor the other way round.
TEST(ResponseHeaderCookies, OneCookiePerFieldInTextOrder)
{
    ResponseHeader h(own("HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nX: y\r\nset-cookie: b=2; Path=/\r\n\r\n"));
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), cookieNames(h.getSetCookies()));
    EXPECT_TRUE(h.getSetCookies2().empty());

    ResponseHeader only2(own("HTTP/1.1 200 OK\r\nSet-Cookie2: c=3\r\n\r\n"));
    EXPECT_TRUE(only2.getSetCookies().empty());
    EXPECT_EQ(std::vector<std::string>{"c"}, cookieNames(only2.getSetCookies2()));
}

// The old a=1 field gives way to one field for each cookie of the new list, in list order. Cookies
// are printed from their parsed parts, which is why "Path" comes out as "path".
TEST(ResponseHeaderCookies, ChangedListsReplaceTheFields)
{
    ResponseHeader h(own("HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nSet-Cookie2: c=3\r\n\r\n"));
    SetCookies cookies;
    cookies.add(String("x=1; Path=/"));
    cookies.add(String("y=2"));
    h.setSetCookies(cookies);
    h.removeSetCookies2();
    EXPECT_EQ("HTTP/1.1 200 OK\r\nSet-Cookie: x=1; path=/\r\nSet-Cookie: y=2\r\n\r\n", text(h.toString()));
    EXPECT_TRUE(h.getSetCookies2().empty());
}

// A header without the field gives a tag with an empty value, not an exception. A new tag replaces
// the weak mark along with the value, and removal takes out the whole line, line end included.
TEST(ResponseHeaderETag, ReadsWritesAndRemovesTheTag)
{
    ResponseHeader without(own("HTTP/1.1 200 OK\r\n\r\n"));
    EXPECT_TRUE(without.getETag().getValue().empty());

    ResponseHeader h(own("HTTP/1.1 200 OK\r\nETag: W/\"v1\"\r\n\r\n"));
    EXPECT_TRUE(h.getETag().isWeak());
    EXPECT_EQ("v1", text(h.getETag().getValue()));
    h.setETag(ETag(String("\"v2\"")));
    EXPECT_EQ("HTTP/1.1 200 OK\r\nETag: \"v2\"\r\n\r\n", text(h.toString()));
    h.removeETag();
    EXPECT_EQ("HTTP/1.1 200 OK\r\n\r\n", text(h.toString()));
}

TEST(ResponseHeaderClear, ReadsEveryPartFromTheNextText)
{
    ResponseHeader h(own("HTTP/1.0 200 OK\r\nSet-Cookie: a=1\r\nETag: \"x\"\r\n\r\n"));
    // These getters are called for their effect as well: they make the object read each part of
    // the first text, so that anything clear() forgets would show up in the answers for the
    // second.
    EXPECT_EQ(200u, h.getResponseCode());
    EXPECT_EQ("HTTP/1.0", text(h.getVersion()));
    EXPECT_FALSE(h.getSetCookies().empty());
    EXPECT_EQ("x", text(h.getETag().getValue()));
    h.clear();
    String next = own("HTTP/1.1 404 Not Found\r\n\r\n");
    // The second text has neither cookies nor a tag, so an old value could not be hidden by a new
    // one.
    ASSERT_TRUE(h.parse(next, 0));
    EXPECT_EQ(404u, h.getResponseCode());
    EXPECT_EQ("HTTP/1.1", text(h.getVersion()));
    EXPECT_TRUE(h.getSetCookies().empty());
    EXPECT_TRUE(h.getETag().getValue().empty());  // not the tag of the text before
}

TEST(ResponseHeaderCopy, CarriesTheCachedParts)
{
    ResponseHeader h(own("HTTP/1.1 201 Created\r\n\r\n"));
    // The new code is set but not yet printed when the copy is made. The copy has to carry it
    // beside the text, which still says 201.
    h.setResponseCode(202);
    ResponseHeader copy(h);
    EXPECT_EQ(202u, copy.getResponseCode());
    EXPECT_EQ("HTTP/1.1 202 Created\r\n\r\n", text(copy.toString()));
}

}  // namespace
}  // namespace http
}  // namespace z2iveroded
