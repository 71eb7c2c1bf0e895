/*
 * Checks which syntax the regex compiler accepts and what the compiled patterns then match. Most
 * of the cases sit in one table, whose rows each run as a separate test and compare the span of
 * the match and of its groups. The remaining tests look at the compiled Pattern itself: a null
 * result for bad syntax, the node chain built for the empty pattern, and how groups are counted
 * and numbered. The table and the list of bad patterns complement each other, since many bad
 * entries are near misses of accepted rows, so a change to the grammar usually touches both.
 */
#include "libs/regex/pattern.h"

#include "tests/regex/regex_cases.h"

#include <gtest/gtest.h>

namespace z2iveroded {
namespace regex {
namespace {

using testing::Mode;
using testing::MatchCase;
using testing::noMatch;

// Short enough to keep a table row on one line. It combines with other flags by bitwise or, as in
// Pattern::LITERAL | CI.
constexpr unsigned long CI = Pattern::CASE_INSENSITIVE;

// Holds no state, so rows can't affect each other through the fixture. Each MatchCase becomes its
// own test, and a failing row leaves the others running.
class CompiledPatternMatches : public ::testing::TestWithParam<MatchCase> {};

// The mode decides what counts as a match. Under Mode::whole the match has to end where the
// subject ends, so "a{2}" refuses "aaa" although its first two bytes fit. Under Mode::search it
// may begin later and stop earlier, so the lazy "a+?" is content with {0, 1} on the same text.
TEST_P(CompiledPatternMatches, ReportsSpanAndGroups)
{
    // A group inside a loop is expected to report its last pass: "(ab)*?c" on "ababc" goes round
    // twice and leaves group 1 at {2, 4}, not {0, 2}.
    testing::expectCase(GetParam());
}

// A row holds a description, the pattern, the flags, the subject, the mode, the span of the whole
// match and the spans of the groups from 1 up. Ends are exclusive: "a(?=b)" on "acab" passes over
// the a at 0, which c follows, and takes the one at 2, giving {2, 3}. {-1, -1} marks a group that
// took no part, while {0, 0} is a group that matched the empty text. Subjects of byte 0 are built
// with std::string(1, '\0') because a plain literal is cut at its first zero byte when converted.
const MatchCase syntaxCases[] = {
    {"empty right alternative takes a", "a|", 0, "a", Mode::whole, {0, 1}, {}},
    {"empty right alternative takes the empty text", "a|", 0, "", Mode::whole, {0, 0}, {}},
    {"empty left alternative takes a", "|a", 0, "a", Mode::whole, {0, 1}, {}},
    {"empty left alternative takes the empty text", "|a", 0, "", Mode::whole, {0, 0}, {}},
    {"empty group is group 1", "()", 0, "", Mode::whole, {0, 0}, {{0, 0}}},
    {"second alternative's group", "(a)|(b)", 0, "b", Mode::search, {0, 1}, {{-1, -1}, {0, 1}}},
    {"non-capturing group takes no number", "(?:a)(b)", 0, "ab", Mode::search, {0, 2}, {{1, 2}}},
    {"non-capturing alternation", "x(?:a|b)", 0, "xb", Mode::search, {0, 2}, {}},
    {"outer group of an alternation", "((a)|b)", 0, "b", Mode::search, {0, 1}, {{0, 1}, {-1, -1}}},
    {"atomic group gives nothing back", "(?>a+)a", 0, "aaa", Mode::search, noMatch, {}},
    {"positive look-ahead", "a(?=b)", 0, "acab", Mode::search, {2, 3}, {}},
    {"negative look-ahead", "a(?!b)", 0, "abac", Mode::search, {2, 3}, {}},
    {"look-ahead with alternation", "a(?=x|b)", 0, "ab", Mode::search, {0, 1}, {}},
    {"positive look-behind", "(?<=ab)c", 0, "xbcabc", Mode::search, {5, 6}, {}},
    {"negative look-behind", "(?<!a)c", 0, "acbc", Mode::search, {3, 4}, {}},
    {"escaped byte in a look-behind", "(?<=\\))c", 0, "a)c", Mode::search, {2, 3}, {}},
    {"exact count takes two", "a{2}", 0, "aa", Mode::whole, {0, 2}, {}},
    {"exact count refuses one", "a{2}", 0, "a", Mode::whole, noMatch, {}},
    {"exact count refuses three", "a{2}", 0, "aaa", Mode::whole, noMatch, {}},
    {"open count takes five", "a{2,}", 0, "aaaaa", Mode::whole, {0, 5}, {}},
    {"open count refuses one", "a{2,}", 0, "a", Mode::whole, noMatch, {}},
    {"count without minimum takes none", "a{,2}", 0, "", Mode::whole, {0, 0}, {}},
    {"count without minimum refuses three", "a{,2}", 0, "aaa", Mode::whole, noMatch, {}},
    {"empty braces take only the empty text", "a{}", 0, "a", Mode::whole, noMatch, {}},
    {"empty braces match empty", "ba{}", 0, "b", Mode::whole, {0, 1}, {}},
    {"minimum above maximum runs the minimum", "a{3,1}", 0, "aaa", Mode::whole, {0, 3}, {}},
    {"posix lower", "\\p{Lower}+", 0, "abc", Mode::whole, {0, 3}, {}},
    {"posix digit in a class takes 7", "[\\p{Digit}x]", 0, "7", Mode::whole, {0, 1}, {}},
    {"posix digit in a class takes x", "[\\p{Digit}x]", 0, "x", Mode::whole, {0, 1}, {}},
    {"inverted posix takes a letter", "\\P{Digit}", 0, "a", Mode::whole, {0, 1}, {}},
    {"inverted posix refuses a digit", "\\P{Digit}", 0, "7", Mode::whole, noMatch, {}},
    {"posix xdigit", "\\p{XDigit}+", 0, "09afAF", Mode::whole, {0, 6}, {}},
    {"posix print leaves out the space", "\\p{Print}", 0, " ", Mode::whole, noMatch, {}},
    {"posix space takes vertical tab", "\\p{Space}", 0, "\x0b", Mode::whole, {0, 1}, {}},
    {"escape s leaves out vertical tab", "\\s", 0, "\x0b", Mode::whole, noMatch, {}},
    {"escape e is a carriage return", "\\e", 0, "\r", Mode::whole, {0, 1}, {}},
    {"octal escape", "\\0101", 0, "A", Mode::whole, {0, 1}, {}},
    {"two-digit octal escape", "\\077", 0, "?", Mode::whole, {0, 1}, {}},
    {"octal escape with a first digit above 3 takes two digits", "\\0477", 0, "'7", Mode::whole, {0, 2}, {}},
    {"hexadecimal escape", "\\x41", 0, "A", Mode::whole, {0, 1}, {}},
    {"escape E outside a quote is E", "\\E", 0, "E", Mode::whole, {0, 1}, {}},
    {"quoted run is one atom", "\\Qa.b\\E+", 0, "a.ba.b", Mode::whole, {0, 6}, {}},
    {"escaped backslash in a quoted run", "\\Qa\\\\b\\E", 0, "a\\b", Mode::whole, {0, 3}, {}},
    {"range ending in an escape", "[A-\\x5A]+", 0, "AMZ", Mode::whole, {0, 3}, {}},
    {"range ending in an escape refuses a", "[A-\\x5A]", 0, "a", Mode::whole, noMatch, {}},
    {"wrapping range takes z", "[z-a]", 0, "z", Mode::whole, {0, 1}, {}},
    {"wrapping range takes 255", "[z-a]", 0, "\xff", Mode::whole, {0, 1}, {}},
    {"wrapping range takes a", "[z-a]", 0, "a", Mode::whole, {0, 1}, {}},
    {"wrapping range refuses m", "[z-a]", 0, "m", Mode::whole, noMatch, {}},
    {"empty class matches nothing", "[]", 0, "a", Mode::search, noMatch, {}},
    {"complemented empty class takes byte 0", "[^]", 0, std::string(1, '\0'), Mode::whole, {0, 1}, {}},
    {"control class takes byte 0", "[\\p{Cntrl}]", 0, std::string(1, '\0'), Mode::whole, {0, 1}, {}},
    {"control class takes byte 31", "[\\p{Cntrl}]", 0, "\x1f", Mode::whole, {0, 1}, {}},
    {"intersection takes a consonant", "[a-z&&[^aeiou]]", 0, "b", Mode::whole, {0, 1}, {}},
    {"intersection refuses a vowel", "[a-z&&[^aeiou]]", 0, "a", Mode::whole, noMatch, {}},
    {"single ampersand is literal", "[a&b]", 0, "&", Mode::whole, {0, 1}, {}},
    {"nested class is a union", "[a[0-9]]+", 0, "a1", Mode::whole, {0, 2}, {}},
    {"escaped minus in a class", "[a\\-]+", 0, "-a", Mode::whole, {0, 2}, {}},
    {"back reference to group 1 before x", "(a)\\1x", 0, "aax", Mode::whole, {0, 3}, {{0, 1}}},
    {"back reference digits past the groups are literal", "(a)\\12", 0, "aa2", Mode::whole, {0, 3}, {{0, 1}}},
    {"lazy star", "a*?", 0, "aaa", Mode::search, {0, 0}, {}},
    {"lazy plus", "a+?", 0, "aaa", Mode::search, {0, 1}, {}},
    {"possessive plus gives nothing back", "a++a", 0, "aaa", Mode::search, noMatch, {}},
    {"lazy optional", "ab??", 0, "ab", Mode::search, {0, 1}, {}},
    {"lazy count", "a{2,}?", 0, "aaaa", Mode::search, {0, 2}, {}},
    {"possessive count", "a{1,2}+a", 0, "aaa", Mode::search, {0, 3}, {}},
    {"lazy group loop", "(ab)*?c", 0, "ababc", Mode::search, {0, 5}, {{2, 4}}},
    {"caret at the start only", "^a", 0, "ba", Mode::search, noMatch, {}},
    {"dollar is the absolute end", "a$", 0, "a\n", Mode::search, noMatch, {}},
    {"multiline caret after a line end", "^b", Pattern::MULTILINE_MATCHING, "a\nb", Mode::search, {2, 3}, {}},
    {"multiline dollar before a carriage return", "a$", Pattern::MULTILINE_MATCHING, "a\rb", Mode::search, {0, 1}, {}},
    {"escape A", "\\Aa", 0, "aa", Mode::search, {0, 1}, {}},
    {"escape G holds where the search began", "\\Ga", 0, "ba", Mode::search, noMatch, {}},
    {"escape B inside a word", "a\\Bb", 0, "ab", Mode::search, {0, 2}, {}},
    {"escape B refuses a boundary", "a\\B-", 0, "a-", Mode::search, noMatch, {}},
    {"case-insensitive text", "abc", CI, "ABC", Mode::whole, {0, 3}, {}},
    {"case-insensitive hexadecimal escape", "\\x41", CI, "a", Mode::whole, {0, 1}, {}},
    {"case-insensitive quoted run", "\\Qab\\E", CI, "AB", Mode::whole, {0, 2}, {}},
    {"case-insensitive bracket range", "[A-Z]+", CI, "aZ", Mode::whole, {0, 2}, {}},
    {"case-insensitive complement refuses both cases", "[^a]", CI, "A", Mode::whole, noMatch, {}},
    {"case-insensitive complement takes another letter", "[^a]", CI, "B", Mode::whole, {0, 1}, {}},
    {"case-insensitive escape class", "\\p{Lower}+", CI, "aB", Mode::whole, {0, 2}, {}},
    {"case-insensitive back reference is exact", "(a)\\1", CI, "aA", Mode::whole, noMatch, {{-1, -1}}},
    {"literal flag ignores syntax", "a.b(", Pattern::LITERAL, "a.b(", Mode::whole, {0, 4}, {}},
    {"literal flag refuses a look-alike", "a.b(", Pattern::LITERAL, "axb(", Mode::whole, noMatch, {}},
    {"dot refuses a line feed", ".", 0, "\n", Mode::whole, noMatch, {}},
    {"dot refuses a carriage return", ".", 0, "\r", Mode::whole, noMatch, {}},
    {"unix dot takes a carriage return", ".", Pattern::UNIX_LINE_MODE, "\r", Mode::whole, {0, 1}, {}},
    {"unix dot refuses a line feed", ".", Pattern::UNIX_LINE_MODE, "\n", Mode::whole, noMatch, {}},
    {"dot-all takes a line feed", ".", Pattern::DOT_MATCHES_ALL, "\n", Mode::whole, {0, 1}, {}},
    {"dot-all takes a carriage return", ".", Pattern::DOT_MATCHES_ALL, "\r", Mode::whole, {0, 1}, {}},
    {"count beyond the largest bound is clamped", "a{99999999999}", 0, "aaa", Mode::search, noMatch, {}},
    {"maximum beyond the largest bound means no bound", "a{0,99999999999}", 0, "aaaa", Mode::whole, {0, 4}, {}},
    {"back reference beyond the group count matches empty", "(a)\\9b", 0, "ab", Mode::whole, {0, 2}, {{0, 1}}},
    {"search skips to the first possible byte", "(b)(c)", 0, "aaabc", Mode::search, {3, 5}, {{3, 4}, {4, 5}}},
    {"search skips to a byte of either case", "b+", CI, "aaBb", Mode::search, {2, 4}, {}},
    {"search skips to a quoted run of either case", "bc", Pattern::LITERAL | CI, "abBC", Mode::search, {2, 4}, {}},
    {"search does not skip before an optional atom", "b?c", 0, "aac", Mode::search, {2, 3}, {}},
    {"empty pattern matches at 0", "", 0, "ab", Mode::search, {0, 0}, {}},
    {"top-level three alternatives", "a|b|c", 0, "xc", Mode::search, {1, 2}, {}},
    {"group of three alternatives", "(a|b|c)d", 0, "cd", Mode::whole, {0, 2}, {{0, 1}}},
};

// Without this line the test body above would have no rows to run. By default googletest names the
// instances by their index in the table, counting from 0, so inserting a row renumbers the ones
// after it.
INSTANTIATE_TEST_SUITE_P(Syntax, CompiledPatternMatches, ::testing::ValuesIn(syntaxCases));

// Bad syntax has to surface as a null pointer from compile, which callers can tell apart from a
// valid pattern that matches nothing, such as "[]" in the table.
TEST(PatternCompiler, SyntaxErrorsGiveNoPattern)
{
    // Many entries differ little from an accepted row. "\\08" fails because 8 is no octal digit,
    // while "\\077" is fine; "[a-]" fails, while the escaped "[a\\-]+" is a class with a minus;
    // "a{x}" fails, while "a{}" and "a{,2}" are counts. In "(?<=a\\)" the backslash escapes the
    // parenthesis, so the look-behind stays open. Look-arounds and atomic groups take no
    // quantifier, hence "(?=a)*" and "(?>a)?".
    const char* const invalid[] = {
        "a\\",      "\\p{Foo}", "\\x4",  "\\xZZ",   "\\08",    "(a",     "a)",       "(?",
        "(?x)",     "*a",       "a**",   "a*??",    "+",       "?",      "]",        "}",
        "a{",       "a{1,x}",   "a{x}",  "{",       "{1x}",    "[a",     "[a-]",     "[-a]",
        "[a-\\d]",  "[\\Qa\\E]", "[a&&b]", "[a-[]", "\\Qab",   "(?<=ab", "(?<=a\\)", "(?=a)*",
        "(?<=a)+",  "(?>a)?",   "[a-&]", "[\\d-z]", "(a|b",    "a|)",
    };
    for (const char* pattern : invalid) {
        Pattern* compiled = Pattern::compile(pattern, 0);
        // EXPECT rather than ASSERT, so one wrongly accepted pattern doesn't hide the rest of the
        // list. The streamed pattern tells which entry failed.
        EXPECT_EQ(nullptr, compiled) << pattern;
        // Does nothing for the expected null; it frees the Pattern when the expectation above has
        // failed.
        delete compiled;
    }
}

// Pins the smallest graph, which has no node for text between its fixed nodes. Code that relies on
// this order of nodes has to change together with this test.
TEST(PatternCompiler, EmptyPatternBuildsStartSubStartEnd)
{
    testing::Compiled compiled("");
    ASSERT_NE(nullptr, compiled.pattern);
    const Node* head = compiled.pattern->getHead();
    // dynamic_cast of a null pointer gives null, so this one assertion covers both a missing head
    // and a head of another type. It has to stop the test, because the next lines call through
    // head.
    ASSERT_NE(nullptr, dynamic_cast<const StartNode*>(head));
    ASSERT_NE(nullptr, dynamic_cast<const SubStartNode*>(head->getNext()));
    EXPECT_NE(nullptr, dynamic_cast<const EndNode*>(head->getNext()->getNext()));
    // Group 0, the whole match, is included in the count, so a pattern without parentheses reports
    // 1.
    EXPECT_EQ(1, compiled.pattern->getGroupCount());
}

// Under the LITERAL flag the parentheses are ordinary bytes: the same text compiled with flags 0
// would have two capturing groups and would match "ab" instead.
TEST(PatternCompiler, LiteralPatternHasOnlyGroupZero)
{
    testing::Compiled compiled("(a)(b)", Pattern::LITERAL);
    ASSERT_NE(nullptr, compiled.pattern);
    EXPECT_EQ(1, compiled.pattern->getGroupCount());
    Matcher& m = compiled.over("(a)(b)");
    ASSERT_TRUE(m.matches());
    EXPECT_EQ("(a)(b)", m.getGroup(0));
}

// Numbers follow the opening parentheses from left to right: 1 is the outer group, 2 is (a), 3 is
// (c) and 4 is (d) inside the look-ahead. With group 0 that makes 5. "(?:b)" uses up no number and
// is counted separately.
TEST(PatternCompiler, GroupsAreNumberedByOpeningParenthesis)
{
    testing::Compiled compiled("((a)(?:b)(c))(?=(d))");
    ASSERT_NE(nullptr, compiled.pattern);
    EXPECT_EQ(5, compiled.pattern->getGroupCount());
    EXPECT_EQ(1, compiled.pattern->getNonCaptureCount());
    Matcher& m = compiled.over("abcd");
    // A search is needed here, since the look-ahead consumes nothing: the match ends at 3 and
    // leaves the d over, which a whole match would refuse.
    ASSERT_TRUE(m.findFirstMatch());
    EXPECT_EQ("abc", m.getGroup(1));
    EXPECT_EQ("a", m.getGroup(2));
    EXPECT_EQ("c", m.getGroup(3));
    // The capture made inside the look-ahead is kept after it succeeds, although its text lies
    // beyond the end of the match.
    EXPECT_EQ("d", m.getGroup(4));
}

}  // namespace
}  // namespace regex
}  // namespace z2iveroded
