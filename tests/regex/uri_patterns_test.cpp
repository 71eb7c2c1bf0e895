// The two patterns of the URI type, matched as the HTTP layer will use them.
#include "libs/regex/pattern.h"

#include "tests/regex/regex_cases.h"

#include <gtest/gtest.h>

namespace z2iveroded {
namespace regex {
namespace {

using testing::Mode;
using testing::MatchCase;
using testing::noMatch;

// Each class stops at the next part's delimiter, so the parts cannot run into each other. Only the
// path is not optional, and it may be empty, which lets the empty text match with group 5 at 0 to
// 0. The fragment alone uses a dot, which takes no line feed or carriage return: "/a\nb" matches
// whole, "/a#b\nc" does not.
const char* const uriPattern = "^(([^:/?#]+):)?(//([^/?#]*))?([^?#]*)(\\?([^#]*))?(#(.*))?";
// Takes exactly two hex digits in either case and captures them without the percent sign, so "%4F"
// gives "4F".
const char* const escapePattern = "%([A-Fa-f0-9]{2})";

class UriPattern : public ::testing::TestWithParam<MatchCase> {};

// URI rows must cover the whole subject, while the escape rows search within it.
TEST_P(UriPattern, SplitsTheParts)
{
    testing::expectCase(GetParam());
}

// Groups: 1 scheme with colon, 2 scheme, 3 authority with slashes,
// 4 authority, 5 path, 6 query with "?", 7 query, 8 fragment with "#",
// 9 fragment.
const MatchCase uriCases[] = {
    {"empty text", uriPattern, 0, "", Mode::whole, {0, 0},
     {{-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {0, 0}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}}},
    {"all parts", uriPattern, 0, "https://h:8443/p/q?lang=fr&x=1#top", Mode::whole, {0, 34},
     {{0, 6}, {0, 5}, {6, 14}, {8, 14}, {14, 18}, {18, 30}, {19, 30}, {30, 34}, {31, 34}}},
    {"urn without authority", uriPattern, 0, "urn:a:b", Mode::whole, {0, 7},
     {{0, 4}, {0, 3}, {-1, -1}, {-1, -1}, {4, 7}}},
    {"host and port read as scheme and path", uriPattern, 0, "h:8080/p", Mode::whole, {0, 8},
     {{0, 2}, {0, 1}, {-1, -1}, {-1, -1}, {2, 8}}},
    {"authority without scheme", uriPattern, 0, "//h/p", Mode::whole, {0, 5},
     {{-1, -1}, {-1, -1}, {0, 3}, {2, 3}, {3, 5}}},
    {"empty authority", uriPattern, 0, "file:///x", Mode::whole, {0, 9},
     {{0, 5}, {0, 4}, {5, 7}, {7, 7}, {7, 9}}},
    {"trailing question mark and hash", uriPattern, 0, "/p?#", Mode::whole, {0, 4},
     {{-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {0, 2}, {2, 3}, {3, 3}, {3, 4}, {4, 4}}},
    {"line feed in the path", uriPattern, 0, "/a\nb", Mode::whole, {0, 4},
     {{-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {0, 4}}},
    {"line feed in the fragment", uriPattern, 0, "/a#b\nc", Mode::whole, noMatch, {}},
    {"carriage return in the fragment", uriPattern, 0, "/a#b\r", Mode::whole, noMatch, {}},
    {"second hash belongs to the fragment", uriPattern, 0, "a#b#c", Mode::whole, {0, 5},
     {{-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {0, 1}, {-1, -1}, {-1, -1}, {1, 5}, {2, 5}}},
    {"escape found", escapePattern, 0, "a%4Fb", Mode::search, {1, 4}, {{2, 4}}},
    {"lower-case escape", escapePattern, 0, "%e9", Mode::search, {0, 3}, {{1, 3}}},
    {"escape needs two digits", escapePattern, 0, "%zz%4", Mode::search, noMatch, {}},
};

INSTANTIATE_TEST_SUITE_P(Uri, UriPattern, ::testing::ValuesIn(uriCases));

TEST(UriEscapePattern, MatchesStepLeftToRightWithoutReadingTwice)
{
    // c owns the matcher that m refers to, so it has to outlive the loop.
    testing::Compiled c(escapePattern);
    Matcher& m = c.over("%41%62%2541");
    std::vector<std::string> digits;
    // Each search goes on from the end of the last match. "%25" covers 6 to 9, leaving "41" with
    // no percent sign before it, so "%2541" counts as one escape followed by plain text and not as
    // two escapes.
    while (m.findNextMatch()) {
        String group = m.getGroup(1);
        digits.emplace_back(group.array(), group.length());
    }
    EXPECT_EQ((std::vector<std::string>{"41", "62", "25"}), digits);
}

}  // namespace
}  // namespace regex
}  // namespace z2iveroded
