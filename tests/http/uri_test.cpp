/*
 * Checks how Uri splits a text into scheme, authority, path, query and fragment, lets them be
 * changed, and joins them again in getFullUri(). Escapes pass through parsing and composing
 * untouched; encode() and decode() are separate static calls that the caller makes where needed.
 * The query is held as parameters, so repeated names are merged before it is printed. Bad input to
 * parse() or to a setter is logged under the class "Uri" and then thrown as UriComponentException.
 */
#include "libs/http/uri.h"

#include "tests/support/logcapture.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <thread>
#include <vector>

namespace z2iveroded {
namespace http {
namespace {

// Takes the length from the String, as decoded texts may hold zero bytes that would end a C
// string.
std::string text(const String& s)
{
    return std::string(s.array(), s.length());
}

String own(const std::string& s)
{
    return copy(s.data(), static_cast<unsigned int>(s.size()));
}

struct ParseCase {
    const char* input;
    const char* scheme;
    const char* authority;
    const char* path;
    const char* query;
    const char* fragment;
    // Differs from the input where a parameter repeats or where an empty part is dropped.
    const char* composed;
};

TEST(UriParse, SplitsThePartsAndComposesThemAgain)
{
    // Without "//" there is no authority, so "h:8080/p" has the scheme "h" and the path "8080/p".
    // A repeated parameter keeps its first place but takes the last value: "a=1&b&c=&a=2" becomes
    // "a=2&b&c", where "c=" also loses its sign. Empty parameters, as in "a=1&&b=2", are kept. The
    // first "#" starts the fragment, and later ones belong to it.
    const ParseCase cases[] = {
        {"", "", "", "", "", "", ""},
        {"https://h:8443/p/q?lang=fr&x=1#top", "https", "h:8443", "/p/q", "lang=fr&x=1", "top",
         "https://h:8443/p/q?lang=fr&x=1#top"},
        {"urn:a:b", "urn", "", "a:b", "", "", "urn:a:b"},
        {"h:8080/p", "h", "", "8080/p", "", "", "h:8080/p"},
        {"//h/p", "", "h", "/p", "", "", "//h/p"},
        {"file:///x", "file", "", "/x", "", "", "file:/x"},
        {"/p?a=1&b&c=&a=2", "", "", "/p", "a=2&b&c", "", "/p?a=2&b&c"},
        {"/p?a=1&&b=2", "", "", "/p", "a=1&&b=2", "", "/p?a=1&&b=2"},
        {"/p?a=1&", "", "", "/p", "a=1&", "", "/p?a=1&"},
        {"/p?", "", "", "/p", "", "", "/p"},
        {"/p#", "", "", "/p", "", "", "/p"},
        {"/a\nb", "", "", "/a\nb", "", "", "/a\nb"},
        {"http://u@h/%41?q=%20#a#b", "http", "u@h", "/%41", "q=%20", "a#b", "http://u@h/%41?q=%20#a#b"},
    };
    for (const ParseCase& c : cases) {
        Uri uri = Uri::parse(own(c.input));
        EXPECT_EQ(c.scheme, text(uri.getScheme())) << c.input;
        EXPECT_EQ(c.authority, text(uri.getAuthority())) << c.input;
        EXPECT_EQ(c.path, text(uri.getPath())) << c.input;
        EXPECT_EQ(c.query, text(uri.getQuery())) << c.input;
        EXPECT_EQ(c.fragment, text(uri.getFragment())) << c.input;
        EXPECT_EQ(c.composed, text(uri.getFullUri())) << c.input;
    }
}

// This holds for the fragment alone: the same line feed in a path is accepted, as "/a\nb" shows
// above. The other bytes of the text, such as non-ASCII ones or an escape character, change
// neither the refusal nor what is logged.
TEST(UriParse, ALineEndInTheFragmentIsRefused)
{
    // The refused text is logged as it is: the log escapes it.
    const struct {
        const char* input;
        const char* logged;
    } cases[] = {
        {"/a#b\nc", "/a#b\nc"},
        {"/a#\r", "/a#\r"},
        // Whatever the rest of the text holds.
        {"/caf\xc3\xa9#b\nc", "/caf\xc3\xa9#b\nc"},
        {"/\xff#\n", "/\xff#\n"},
        {"/a#\x1b[31m\n", "/a#\x1b[31m\n"},
    };
    for (const auto& c : cases) {
        const char* const input = c.input;
        z2test::LogCapture capture;
        EXPECT_THROW(Uri::parse(String(input)), UriComponentException) << input;
        EXPECT_EQ(std::vector<std::string>{std::string("Invalid uri: ") + c.logged}, capture.texts("Uri", "parse"));
        EXPECT_EQ(LOG_ERROR, capture.lines().at(0).category);
    }
}

TEST(UriParse, LongTextsParse)
{
    // A path of 200001 bytes and a value of 100000, to show that the length of a part is no
    // obstacle to splitting the text.
    std::string path = "/" + std::string(200000, 'p');
    Uri uri = Uri::parse(own("https://h" + path + "?a=" + std::string(100000, 'v') + "#f"));
    EXPECT_EQ(path, text(uri.getPath()));
    EXPECT_EQ(100000u, uri.getParameter(String("a")).length());
    // Refused as soon: a line end in the fragment of a long text, whatever
    // part is long.
    for (const std::string& refused : {"//" + std::string(200000, 'h') + "/#\n", "s" + path + ":#\r",
                                       "/?" + std::string(200000, 'q') + "#x\n"}) {
        z2test::LogCapture quiet;
        EXPECT_THROW(Uri::parse(own(refused)), UriComponentException);
    }

    // A query of a mebibyte in short parameters composes again in time in
    // step with its length: the text is not copied once a parameter.
    std::string query;
    for (int i = 0; query.size() < 1048576; ++i) {
        // The inner parentheses build a std::string first; without them two character pointers
        // would be added, which does not compile. The number makes each name unique, as equal
        // names would be merged and the text would not come back whole.
        query += (i == 0 ? "" : "&") + ("p" + std::to_string(i) + "=v");
    }
    EXPECT_EQ("https://h/?" + query, text(Uri::parse(own("https://h/?" + query)).getFullUri()));
}

// Four threads parse 200 different texts each, and every result is compared with the number put
// into its own text, so a mix-up between threads would lower a count.
TEST(UriParse, RunsOnSeveralThreadsAtOnce)
{
    std::vector<std::thread> threads;
    std::vector<int> good(4, 0);
    for (int t = 0; t < 4; ++t) {
        // The index is captured by value because the loop goes on changing it while the thread
        // runs. Each thread writes only its own element of good, so no lock is needed, and the
        // counts are read after all threads are joined.
        threads.emplace_back([t, &good] {
            for (int i = 0; i < 200; ++i) {
                std::string url = "https://h" + std::to_string(t) + "/p?i=" + std::to_string(i);
                Uri uri = Uri::parse(own(url));
                good[t] += text(uri.getParameter(String("i"))) == std::to_string(i) ? 1 : 0;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(std::vector<int>(4, 200), good);
}

// A ":" or "/" would end a scheme, "/" or "#" an authority, and "?" or "#" a path. Were they let
// in, the composed text would split differently when parsed again.
TEST(UriParts, SettersRefuseBytesThatWouldEndTheirPart)
{
    struct Case {
        // Pointer to the setter under test, so that one loop can serve the three setters.
        void (Uri::*set)(const String&);
        const char* value;
        const char* function;
        const char* line;
    } cases[] = {
        {&Uri::setScheme, "ht:tp", "setScheme", "Invalid scheme: ht:tp"},
        {&Uri::setScheme, "a/b", "setScheme", "Invalid scheme: a/b"},
        {&Uri::setAuthority, "h/x", "setAuthority", "Invalid authority: h/x"},
        {&Uri::setAuthority, "h#", "setAuthority", "Invalid authority: h#"},
        {&Uri::setPath, "a?b", "setPath", "Invalid path: a?b"},
        {&Uri::setPath, "a#b", "setPath", "Invalid path: a#b"},
    };
    for (const auto& c : cases) {
        Uri uri = Uri::parse(String("s://a/p"));
        z2test::LogCapture capture;
        EXPECT_THROW((uri.*c.set)(String(c.value)), UriComponentException) << c.value;
        EXPECT_EQ(std::vector<std::string>{c.line}, capture.texts("Uri", c.function));
        // A refused value leaves the object as it was.
        EXPECT_EQ("s://a/p", text(uri.getFullUri()));
    }
    // What the setters do accept: ":" and "@" in a path, and "#" or even a line feed in a
    // fragment, although parse() refuses the latter. With no authority set, no "//" is printed.
    Uri uri;
    uri.setScheme(String("https"));
    uri.setAuthority(String());
    uri.setPath(String("x:y@z"));
    uri.setFragment(String("a\nb#"));
    EXPECT_EQ("https:x:y@z#a\nb#", text(uri.getFullUri()));
}

// Once there is an authority, a path without a leading slash gets one, whichever of the two is set
// first. Otherwise "h" and "y" would run together as "//hy". A path that has its slash gets no
// second one, and without an authority it stays relative.
TEST(UriParts, AuthorityAndPathAreJoinedBySlash)
{
    Uri relative = Uri::parse(String("x"));
    relative.setAuthority(String("h"));
    EXPECT_EQ("/x", text(relative.getPath()));

    Uri noAuthority;
    noAuthority.setPath(String("x"));
    EXPECT_EQ("x", text(noAuthority.getPath()));
    noAuthority.setAuthority(String("h"));
    noAuthority.setPath(String("y"));
    EXPECT_EQ("/y", text(noAuthority.getPath()));
    noAuthority.setPath(String("/z"));
    EXPECT_EQ("//h/z", text(noAuthority.getFullUri()));
}

// Setting a known name changes its value in place, while a new name goes to the end. Names are
// compared with their case, so "B" is added beside "b". Deleting an absent name does nothing.
TEST(UriParameters, KeepFirstPlaceCaseAndDeletion)
{
    Uri uri = Uri::parse(String("/p?b=1&a=2"));
    uri.setParameter(String("c"), String("3"));
    uri.setParameter(String("b"), String("9"));
    uri.setParameter(String("B"), String("x"));
    EXPECT_EQ("b=9&a=2&c=3&B=x", text(uri.getQuery()));
    EXPECT_TRUE(uri.getParameter(String("lang")).empty());
    uri.delParameter(String("a"));
    uri.delParameter(String("absent"));
    EXPECT_EQ("b=9&c=3&B=x", text(uri.getQuery()));
    // An empty query drops the parameters held so far, and the "?" goes with them.
    uri.parseQuery(String());
    EXPECT_EQ("/p", text(uri.getFullUri()));
}

TEST(UriMediation, RequestUrlComposedFromTheStartUrl)
{
    // What the client core does with a start URL.
    Uri uri = Uri::parse(String("nuvora://alice@gw.example:444/portal/x?lang=de&a=1#frag"));
    // Read before the authority is replaced below, since the user name is found nowhere else. The
    // port stays with the gateway part.
    String authority = uri.getAuthority();
    String user = authority.left('@', true);
    String gateway = authority.right('@', false);
    EXPECT_EQ("alice", text(user));
    EXPECT_EQ("de", text(uri.getParameter(String("lang"))));
    uri.setScheme(String("https"));
    // Puts back the part behind the "@" only, so that the user name does not appear in the
    // composed URL.
    uri.setAuthority(gateway);
    uri.setParameter(String("clientversion"), String("3.1"));
    EXPECT_EQ("https://gw.example:444/portal/x?lang=de&a=1&clientversion=3.1#frag", text(uri.getFullUri()));

    // This start URL already names a clientversion. It is overwritten where it stands, so the URL
    // never carries two. An empty path stays empty: no slash is put before the "?".
    Uri again = Uri::parse(String("nuvora://gw?clientversion=1&lang=fr"));
    again.setScheme(String("https"));
    again.setParameter(String("clientversion"), String("2"));
    EXPECT_EQ("https://gw?clientversion=2&lang=fr", text(again.getFullUri()));
}

// Bytes in keep are passed through unescaped and bytes in drop are left out. If a byte is in both,
// drop wins, so "a b" with a space in each gives "ab". Escapes use upper-case hex digits.
TEST(UriEncode, EscapesAllButUnreservedBytes)
{
    struct Case {
        std::string input;
        const char* keep;
        const char* drop;
        std::string encoded;
    } cases[] = {
        {"a b/c", "", "", "a%20b%2Fc"},
        {"a-b_c.d~e", "", "", "a-b_c.d~e"},
        {"a/b", "/", "", "a/b"},
        {"a b", "", " ", "ab"},
        {"a b", " ", " ", "ab"},
        {"\xe9\x80\xff", "", "", "%E9%80%FF"},
        {std::string("a\0b", 3), "", "", "a%00b"},
        {"", "", "", ""},
        {"  ", "", " ", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.encoded, text(Uri::encode(own(c.input), String(c.keep), String(c.drop)))) << c.input;
    }
    EXPECT_EQ("rulesChecked%3D1%26x", text(Uri::encode(String("rulesChecked=1&x"))));
    // The whole byte range is checked against the rule, so a byte above 127 can't pass as a
    // letter. The int counter stays within 0 to 255, which std::isalnum() requires.
    for (int c = 0; c < 256; ++c) {
        bool unreserved = std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.' || c == '~';
        EXPECT_EQ(unreserved, Uri::isUnreservedChar(static_cast<unsigned char>(c))) << c;
    }
}

// The result of an escape is not looked at again, so "%2541" gives "%41" and not "A". A "%"
// without two hex digits behind it stays as it is, and reading resumes at the next byte: "%%41"
// gives "%A". A "+" is not turned into a space.
TEST(UriDecode, ReplacesEscapesOnceFromLeftToRight)
{
    struct Case {
        const char* input;
        std::string decoded;
    } cases[] = {
        {"%41%62", "Ab"},  {"%e9", "\xe9"},     {"%zz%4", "%zz%4"}, {"a+b", "a+b"},
        {"%2541", "%41"},  {"x%00y", std::string("x\0y", 3)}, {"%%41", "%A"}, {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.decoded, text(Uri::decode(String(c.input)))) << c.input;
    }
    // Each of the 256 byte values, zero included, has to survive the way through encode() and
    // back.
    std::string all;
    for (int c = 0; c < 256; ++c) {
        all += static_cast<char>(c);
    }
    EXPECT_EQ(all, text(Uri::decode(Uri::encode(own(all)))));
}

}  // namespace
}  // namespace http
}  // namespace z2iveroded
