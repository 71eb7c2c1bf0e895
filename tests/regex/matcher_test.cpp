/*
 * Exercises the Matcher's calls and the state they leave behind: group spans, the position of the
 * next search, the step limit and the loop counters. Most tests compile a pattern, bind a subject
 * with over, run a match and then read the groups. The results depend on that order, because the
 * group tables hold different values before a match, after a success, after a failure and after
 * setString.
 */
#include "libs/regex/matcher.h"

#include "tests/regex/regex_cases.h"

#include <gtest/gtest.h>

namespace z2iveroded {
namespace regex {
namespace {

using testing::Compiled;

// Copies by pointer and length, so the texts need no terminating zero, and yields values that
// compare and print easily in expectations.
std::vector<std::string> strings(const std::vector<String>& texts)
{
    std::vector<std::string> out;
    for (const String& t : texts) {
        out.emplace_back(t.array(), t.length());
    }
    return out;
}

TEST(Matcher, BeforeAnyMatchGroupZeroIsEmptyAtZero)
{
    Compiled c("a");
    Matcher& m = c.over("a");
    EXPECT_EQ("", m.getGroup(0));
    EXPECT_EQ(0, m.getStartingIndex(0));
    EXPECT_EQ(0, m.getEndingIndex(0));
}

TEST(Matcher, OptionalGroupThatTookNoPart)
{
    Compiled c("(a)(b)?");
    Matcher& m = c.over("a");
    ASSERT_TRUE(m.matches());
    EXPECT_EQ("a", m.getGroup(1));
    EXPECT_EQ(-1, m.getStartingIndex(2));
    EXPECT_EQ("", m.getGroup(2));
}

// A failed match leaves group 0 at -1, unlike the 0 of a matcher that hasn't run yet.
TEST(Matcher, PartialWholeMatchIsFalse)
{
    Compiled c("ab");
    Matcher& m = c.over("abc");
    EXPECT_FALSE(m.matches());
    EXPECT_EQ(-1, m.getEndingIndex(0));
    EXPECT_EQ("", m.getGroup(0));
}

// On "baa" the star first matches the empty text before the b, then "aa" from 1 to 3. No further
// empty match is reported at the end of the subject, yet an empty subject does give one.
TEST(Matcher, FindAllIncludesEmptyMatches)
{
    Compiled c("a*");
    EXPECT_EQ((std::vector<std::string>{"", "aa"}), strings(c.over("baa").findAll()));
    EXPECT_EQ((std::vector<std::string>{""}), strings(c.over("").findAll()));
}

TEST(Matcher, FindNextStepsAndStartsOverAfterFalse)
{
    Compiled c("ab");
    Matcher& m = c.over("abxab");
    ASSERT_TRUE(m.findFirstMatch());
    EXPECT_EQ(0, m.getStartingIndex(0));
    EXPECT_EQ(2, m.getEndingIndex(0));
    ASSERT_TRUE(m.findNextMatch());
    EXPECT_EQ(3, m.getStartingIndex(0));
    EXPECT_EQ(5, m.getEndingIndex(0));
    // The false result also rewinds the search, so the call after it finds the match at 0 again.
    EXPECT_FALSE(m.findNextMatch());
    EXPECT_EQ(-1, m.getEndingIndex(0));
    ASSERT_TRUE(m.findNextMatch());
    EXPECT_EQ(0, m.getStartingIndex(0));
    EXPECT_EQ(2, m.getEndingIndex(0));

    Matcher& short_ = c.over("abx");
    ASSERT_TRUE(short_.findFirstMatch());
    EXPECT_FALSE(short_.findNextMatch());
    ASSERT_TRUE(short_.findNextMatch());
    EXPECT_EQ(0, short_.getStartingIndex(0));
    EXPECT_EQ(2, short_.getEndingIndex(0));
}

TEST(Matcher, GroupNumbersOutsideTheCapturingRange)
{
    Compiled c("(?:a)");
    Matcher& m = c.over("a");
    ASSERT_TRUE(m.matches());
    EXPECT_EQ(-1, m.getStartingIndex(-1));
    EXPECT_EQ(-1, m.getEndingIndex(1));
    EXPECT_EQ("", m.getGroup(7));
    EXPECT_TRUE(m.getGroups(false).empty());
    EXPECT_EQ((std::vector<std::string>{"a"}), strings(m.getGroups(true)));
}

// A reference reads all its digits, so "\\10" means group 10, which doesn't exist, and becomes
// empty. "\\9" and "\\0" begin with a digit that is no usable group here and keep that digit as
// text.
TEST(Matcher, ReplacementExpandsGroupReferences)
{
    Compiled c("(x)");
    Matcher& m = c.over("x");
    ASSERT_TRUE(m.matches());
    struct {
        const char* replacement;
        const char* expected;
    } const cases[] = {
        {"\\1-\\1", "x-x"},
        {"a\\", "a\\"},
        {"\\9", "9"},
        {"\\0", "0"},
        {"\\\\", "\\"},
        {"\\10", ""},
        {"<\\19999999999999999999>", "<>"},
        {"plain", "plain"},
    };
    for (const auto& t : cases) {
        EXPECT_EQ(t.expected, m.replaceWithGroups(t.replacement)) << t.replacement;
    }
}

TEST(Matcher, SetStringClearsTheGroups)
{
    Compiled c("a");
    Matcher& m = c.over("a");
    ASSERT_TRUE(m.findFirstMatch());
    m.setString("b");
    EXPECT_EQ(-1, m.getStartingIndex(0));
    EXPECT_EQ(String("b"), m.getText());
}

TEST(Matcher, GroupTextSharesTheSubjectBytes)
{
    Compiled c("b+");
    String subject = copy("abbc");
    Matcher& m = c.over(subject);
    ASSERT_TRUE(m.findFirstMatch());
    String group = m.getGroup(0);
    EXPECT_EQ("bb", group);
    // Comparing addresses proves that the group points into the subject at offset 1 and isn't a
    // copy.
    EXPECT_EQ(subject.array() + 1, group.array());
}

TEST(Matcher, PatternWithoutGraphMatchesNothing)
{
    Pattern broken;
    broken.parse("(", 0);
    EXPECT_EQ(nullptr, broken.getHead());
    EXPECT_FALSE(broken.matches("("));
    EXPECT_TRUE(broken.findAll("(").empty());
}

// Forty a's split into pieces of one and two in 165580141 ways, and without a c each of them
// fails. The limit cuts this short, while the small subject below still matches under the same
// limit.
TEST(Matcher, StepLimitFailsAnExponentialSearch)
{
    Compiled c("(a|aa)*c");
    std::string subject(40, 'a');
    Matcher& m = c.over(testing::text(subject));
    m.setStepLimit(100000);
    EXPECT_FALSE(m.findFirstMatch());
    m.setStepLimit(0);
    Matcher& quick = c.over("aaac");
    quick.setStepLimit(100000);
    EXPECT_TRUE(quick.matches());
}

// Capturing groups use the indexes 0 to 2 and the non-capturing group uses -1, so valid indexes
// run from -1 to 2. Before a match the former start at 0, the latter at -1.
TEST(MatcherRecord, TablesSpanNonCapturingAndCapturingGroups)
{
    Compiled c("(a)(?:b)(c)");
    ASSERT_EQ(3, c.pattern->getGroupCount());
    ASSERT_EQ(1, c.pattern->getNonCaptureCount());
    Matcher& m = c.over("abc");
    for (int g = 0; g <= 2; ++g) {
        EXPECT_EQ(0, m.groupStart(g));
        EXPECT_EQ(0, m.groupEnd(g));
    }
    EXPECT_EQ(-1, m.groupStart(-1));
    EXPECT_EQ(-1, m.groupEnd(-1));
    EXPECT_TRUE(m.hasGroup(-1));
    EXPECT_FALSE(m.hasGroup(-2));
    EXPECT_FALSE(m.hasGroup(3));

    ASSERT_TRUE(m.matches());
    EXPECT_EQ(1, m.groupStart(-1));
    EXPECT_EQ(2, m.groupEnd(-1));
    // Values other than -1 make the reset by clearGroups visible.
    m.loopCount(-1) = 5;
    m.loopCount(1) = 5;
    m.clearGroups();
    for (int g = 0; g <= 2; ++g) {
        EXPECT_EQ(-1, m.groupStart(g));
        EXPECT_EQ(-1, m.groupEnd(g));
        EXPECT_EQ(-1, m.loopCount(g));
    }
    EXPECT_EQ(-1, m.loopCount(-1));
    // clearGroups resets the loop counter of the non-capturing group but leaves its span from the
    // last match.
    EXPECT_EQ(1, m.groupStart(-1));
    EXPECT_EQ(2, m.groupEnd(-1));
}

}  // namespace
}  // namespace regex
}  // namespace z2iveroded
