/*
 * Checks repetition from pattern text to reported spans: greedy, lazy and possessive quantifiers
 * on single bytes, quoted runs, references and groups, together with atomic groups. Each row is
 * compiled afresh and run by expectCase, so rows share no state and can be added or moved freely.
 */
#include "libs/regex/quantifier.h"

#include "tests/regex/regex_cases.h"

#include <gtest/gtest.h>

namespace z2iveroded {
namespace regex {
namespace {

using testing::Mode;
using testing::MatchCase;
using testing::noMatch;

class RepetitionMatches : public ::testing::TestWithParam<MatchCase> {};

TEST_P(RepetitionMatches, ReportsSpanAndGroups)
{
    testing::expectCase(GetParam());
}

// At its maximum, the possessive "(a){1,2}+" over "aa" gives one iteration back to the final a, so
// group 1 is 0 to 1; "(a)*+" has no maximum to reach and gives nothing back. In "a{0,2}?b" over
// "aaab", two a's from 0 still leave an a before b, so the match starts at 1. For "((a)+b)+" the
// second outer round covers 3 to 5, and the inner loop counts anew there, giving 3 to 4.
const MatchCase repetitionCases[] = {
    {"possessive group loop at its maximum gives back once", "(a){1,2}+a", 0, "aa", Mode::whole, {0, 2}, {{0, 1}}},
    {"possessive group star keeps everything", "(a)*+a", 0, "aa", Mode::search, noMatch, {}},
    {"possessive star keeps everything", "a*+a", 0, "aaaa", Mode::search, noMatch, {}},
    {"captures report the last iteration", "(a)*b", 0, "xaab", Mode::search, {1, 4}, {{2, 3}}},
    {"an empty iteration ends the loop", "(x*)*", 0, "y", Mode::search, {0, 0}, {{0, 0}}},
    {"lazy star before b", "a*?b", 0, "aab", Mode::search, {0, 3}, {}},
    {"count takes at most three", "a{2,3}", 0, "aaaa", Mode::search, {0, 3}, {}},
    {"count needs two", "a{2,3}", 0, "a", Mode::search, noMatch, {}},
    {"greedy star gives back for the rest", "a*ab", 0, "aaab", Mode::whole, {0, 4}, {}},
    {"greedy quoted run gives back a whole run", "(?:\\Qab\\E)*ab", 0, "ababab", Mode::whole, {0, 6}, {}},
    {"quantified quoted run gives back a whole run", "\\Qab\\E*ab", 0, "ababab", Mode::whole, {0, 6}, {}},
    {"quantified back reference", "(a)\\1*b", 0, "aaab", Mode::whole, {0, 4}, {{0, 1}}},
    {"quantified zero-width atom stops at once", "\\b*a", 0, "a", Mode::whole, {0, 1}, {}},
    {"lazy quantifier adds one at a time", "a+?b", 0, "aaab", Mode::whole, {0, 4}, {}},
    {"lazy maximum is kept", "a{0,2}?b", 0, "aaab", Mode::search, {1, 4}, {}},
    {"nested group loops start afresh", "((a)+b)+", 0, "aabab", Mode::whole, {0, 5}, {{3, 5}, {3, 4}}},
    {"lazy group loop takes its minimum first", "(a){2,}?", 0, "aaaa", Mode::search, {0, 2}, {{1, 2}}},
    {"possessive group loop needs its minimum", "(ab){2}+", 0, "ab", Mode::search, noMatch, {}},
    {"atomic group keeps its first end", "(?>a|ab)c", 0, "abc", Mode::search, noMatch, {}},
    {"atomic group then the rest", "(?>ab|a)c", 0, "abc", Mode::search, {0, 3}, {}},
    {"case-insensitive class loop", "[a-c]+", Pattern::CASE_INSENSITIVE, "xAbCd", Mode::search, {1, 4}, {}},
};

INSTANTIATE_TEST_SUITE_P(Loops, RepetitionMatches, ::testing::ValuesIn(repetitionCases));

}  // namespace
}  // namespace regex
}  // namespace z2iveroded
