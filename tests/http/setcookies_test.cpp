/*
 * Checks how cookies and entity tags are taken apart and printed, how a cookie becomes a line in
 * the Netscape format, and how a list of cookies behaves when copied. Parsing goes through the
 * constructor or set(), and toString() builds its text from the parsed parts, so it can differ
 * from the input in order, case and quotes. The expiry of a Netscape line is worked out from
 * max-age, or from expires where no max-age is given.
 */
#include "libs/http/etag.h"
#include "libs/http/setcookies.h"

#include "libs/base/datetime.h"

#include "tests/support/logcapture.h"

#include <gtest/gtest.h>

#include <string>

namespace z2iveroded {
namespace http {
namespace {

std::string text(const String& s)
{
    return std::string(s.array(), s.length());
}

struct CookieCase {
    const char* input;
    const char* name;
    const char* value;
    const char* path;
    const char* domain;
    bool secure;
    // The text built from the parts: attribute names in lower case, domain and path bare, other
    // values in quotes.
    const char* printed;
};

TEST(SetCookieParse, SplitsNameValueAndAttributesAndPrintsThemInOrder)
{
    // The first "=" splits name from value, so "a=b=c" has the value "b=c", and spaces around both
    // are dropped. Attribute names ignore case and the last one wins, so "X=1; x=2" leaves x="2".
    // Secure counts by its presence alone: "Secure=no" still sets it.
    const CookieCase cases[] = {
        {"id=42; Path=/; DOMAIN=h; Secure; HttpOnly", "id", "42", "/", "h", true,
         "id=42; domain=h; path=/; httponly; secure"},
        {"a=b; expires=Wed, 09 Jun 2021 10:18:14 GMT; max-age=60; Version=1", "a", "b", "", "", false,
         "a=b; expires=\"Wed, 09 Jun 2021 10:18:14 GMT\"; version=\"1\"; max-age=60"},
        {"a=b; zz=1; b=2", "a", "b", "", "", false, "a=b; b=\"2\"; zz=\"1\""},
        {"a=b;", "a", "b", "", "", false, "a=b; "},
        {"flag", "flag", "", "", "", false, "flag="},
        {" a = b ;path= /x ", "a", "b", "/x", "", false, "a=b; path=/x"},
        {"a=b=c; Secure=no", "a", "b=c", "", "", true, "a=b=c; secure"},
        {"", "", "", "", "", false, "="},
        {"A=\"q\"; X=1; x=2", "A", "\"q\"", "", "", false, "A=\"q\"; x=\"2\""},
    };
    for (const CookieCase& c : cases) {
        SetCookie cookie{String(c.input)};
        EXPECT_EQ(c.name, text(cookie.getName())) << c.input;
        EXPECT_EQ(c.value, text(cookie.getValue())) << c.input;
        EXPECT_EQ(c.path, text(cookie.getPath())) << c.input;
        EXPECT_EQ(c.domain, text(cookie.getDomain())) << c.input;
        EXPECT_EQ(c.secure, cookie.isSecure()) << c.input;
        EXPECT_EQ(c.printed, text(cookie.toString())) << c.input;
    }
}

// A second set() works on top of the first: name and value are replaced, the domain is added and
// the old path survives. The secure flag is the exception, as a text that does not name it
// switches it off.
TEST(SetCookieParse, ParsingAgainKeepsWhatTheTextDoesNotMentionButTheSecureFlag)
{
    SetCookie cookie{String("a=1; path=/p; secure")};
    cookie.set(String("b=2; domain=d"));
    EXPECT_EQ("b", text(cookie.getName()));
    EXPECT_EQ("/p", text(cookie.getPath()));
    EXPECT_EQ("d", text(cookie.getDomain()));
    EXPECT_FALSE(cookie.isSecure());
}

TEST(SetCookieNetscape, TheIdentityCookieIsASessionLine)
{
    SetCookie cookie;
    cookie.setName(String("Nuvora-Id"));
    cookie.setValue(String("v"));
    cookie.setDomain(String("h"));
    cookie.setPath(String("/"));
    // Seven fields parted by tabs: domain, a flag that stays FALSE here, path, secure flag,
    // expiry, name and value. An expiry of 0 marks a session cookie.
    EXPECT_EQ("h\tFALSE\t/\tFALSE\t0\tNuvora-Id\tv", text(cookie.toNetscapeFormat()));
    cookie.setSecure(true);
    EXPECT_EQ("h\tFALSE\t/\tTRUE\t0\tNuvora-Id\tv", text(cookie.toNetscapeFormat()));
    // Unset parts still take up their field, so the line keeps its six tabs and a reader that
    // counts fields is not thrown off.
    EXPECT_EQ("\tFALSE\t\tFALSE\t0\t\t", text(SetCookie().toNetscapeFormat()));
}

// The digits at the front of max-age are used, so "100x" counts as 100 and "x" as 0. The expires
// date lies ten seconds after the epoch: if it won, the result would be 10 and far below the
// current time.
TEST(SetCookieNetscape, MaxAgeCountsFromNowAndWinsOverExpires)
{
    struct Case {
        const char* maxAge;
        unsigned long offset;
    } cases[] = {{"100", 100}, {"x", 0}, {"100x", 100}};
    for (const Case& c : cases) {
        SetCookie cookie{String("a=b; expires=Thu, 01-Jan-70 00:00:10 GMT")};
        cookie.setMaxAge(String(c.maxAge));
        // The clock is read on both sides of the call because a second may pass in between. The
        // expiry then has to lie from before + offset to after + offset, not at one exact value.
        unsigned long before = DateTime::getTimeSecond();
        unsigned long expiry = std::stoul(text(cookie.getNetscapeExpire()));
        unsigned long after = DateTime::getTimeSecond();
        EXPECT_GE(expiry, before + c.offset) << c.maxAge;
        EXPECT_LE(expiry, after + c.offset) << c.maxAge;
    }
}

// The result is the number of seconds since 1970 as text. The epoch itself gives "0", the same as
// a session cookie. Month names are matched with their case, so "NOV" makes the whole date
// unreadable.
TEST(SetCookieNetscape, ExpiresIsADateInSecondsOrASessionCookie)
{
    struct Case {
        const char* expires;
        const char* field;
    } cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", "784111777"},
        {"Thu, 01-Jan-70 00:00:00 GMT", "0"},
        // Not a date: a session cookie, never a line that libcurl drops.
        {"never", "0"},
        {"0", "0"},
        {"Sun, 06 NOV 1994 08:49:37 GMT", "0"},
    };
    z2test::LogCapture capture;
    for (const Case& c : cases) {
        SetCookie cookie;
        cookie.setExpires(String(c.expires));
        EXPECT_EQ(c.field, text(cookie.getNetscapeExpire())) << c.expires;
    }
}

TEST(SetCookiesList, KeepsTheOrderOfAddAndSharesUntilChanged)
{
    SetCookies list;
    EXPECT_TRUE(list.empty());
    list.add(String("a=1"));
    list.add(String("b=2"));
    // From here on both lists hold a and b. Adding c to the copy must not reach the first list,
    // and clearing the first list must not empty the copy.
    SetCookies copy = list;
    copy.add(String("c=3"));
    std::string names;
    for (const SetCookie& cookie : list) {
        names += text(cookie.getName());
    }
    EXPECT_EQ("ab", names);
    EXPECT_EQ(3u, copy.size());
    list.clear();
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(3u, copy.size());
}

// Only a capital W/ marks a weak tag. With "w/" the text counts as a plain value: the quote at its
// end is stripped, the one inside stays, and w/"abc is left. Doubled outer quotes are all removed,
// spaces outside the quotes are dropped and those inside are kept, and printing puts one pair of
// quotes back.
TEST(ETagParse, ReadsTheWeakPrefixAndQuotes)
{
    struct Case {
        const char* input;
        bool weak;
        const char* value;
        const char* printed;
    } cases[] = {
        {"W/\"abc\"", true, "abc", "W/\"abc\""},
        {"\"abc\"", false, "abc", "\"abc\""},
        {"abc", false, "abc", "\"abc\""},
        {"w/\"abc\"", false, "w/\"abc", "\"w/\"abc\""},
        {"\"\"x\"\"", false, "x", "\"x\""},
        {"  W/\"a b\" ", true, "a b", "W/\"a b\""},
        {"", false, "", "\"\""},
    };
    for (const Case& c : cases) {
        ETag tag{String(c.input)};
        EXPECT_EQ(c.weak, tag.isWeak()) << c.input;
        EXPECT_EQ(c.value, text(tag.getValue())) << c.input;
        EXPECT_EQ(c.printed, text(tag.toString())) << c.input;
    }
    EXPECT_EQ("\"\"", text(ETag().toString()));
}

}  // namespace
}  // namespace http
}  // namespace z2iveroded
