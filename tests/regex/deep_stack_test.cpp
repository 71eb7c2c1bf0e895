// Long subjects and deeply nested patterns on a thread with a 1 MiB stack,
// the size of the toolkit's threads: matching and compiling either work or
// fail cleanly, never overflow the stack.
#include "libs/regex/pattern.h"

#include "tests/regex/regex_cases.h"

#include <gtest/gtest.h>

#include <string>

namespace z2iveroded {
namespace regex {
namespace {

constexpr std::size_t oneMiB = 1024 * 1024;

using testing::runOnSmallStack;

const char* const uriPattern = "^(([^:/?#]+):)?(//([^/?#]*))?([^?#]*)(\\?([^#]*))?(#(.*))?";

TEST(DeepStack, UriPatternSplitsAOneMebibyteUrl)
{
    std::string url = "https://gateway.example:443/";
    url += std::string(oneMiB, 'p');
    url += "?";
    url += std::string(oneMiB / 4, 'q');
    url += "#";
    url += std::string(oneMiB / 4, 'f');
    runOnSmallStack([&] {
        testing::Compiled c(uriPattern);
        ASSERT_NE(nullptr, c.pattern);
        Matcher& m = c.over(testing::text(url));
        ASSERT_TRUE(m.matches());
        EXPECT_EQ("https", m.getGroup(2));
        EXPECT_EQ("gateway.example:443", m.getGroup(4));
        EXPECT_EQ(oneMiB + 1, m.getGroup(5).length());
        EXPECT_EQ(oneMiB / 4, m.getGroup(7).length());
        EXPECT_EQ(oneMiB / 4, m.getGroup(9).length());
    });
}

TEST(DeepStack, UriPatternGivesBackAcrossAOneMebibytePath)
{
    // No scheme: the scheme class runs over the whole text and gives every
    // byte back before the optional group is skipped.
    std::string path(oneMiB, 'x');
    runOnSmallStack([&] {
        testing::Compiled c(uriPattern);
        Matcher& m = c.over(testing::text(path));
        ASSERT_TRUE(m.matches());
        EXPECT_EQ(-1, m.getStartingIndex(2));
        EXPECT_EQ(0, m.getStartingIndex(5));
        EXPECT_EQ(static_cast<int>(oneMiB), m.getEndingIndex(5));
    });
}

TEST(DeepStack, EscapeSearchOverOneMebibyte)
{
    std::string subject;
    while (subject.size() < oneMiB) {
        subject += "ab%41c";
    }
    runOnSmallStack([&] {
        testing::Compiled c("%([A-Fa-f0-9]{2})");
        Matcher& m = c.over(testing::text(subject));
        std::size_t found = 0;
        while (m.findNextMatch()) {
            ++found;
        }
        EXPECT_EQ(subject.size() / 6, found);
    });
}

TEST(DeepStack, GroupLoopTooDeepForTheStackFailsCleanly)
{
    std::string subject;
    for (std::size_t i = 0; i < oneMiB / 2; ++i) {
        subject += "ab";
    }
    runOnSmallStack([&] {
        testing::Compiled c("(ab)*");
        Matcher& m = c.over(testing::text(subject));
        EXPECT_FALSE(m.matches());
        // The same matcher works again on a text that fits.
        m.setString("abab");
        EXPECT_TRUE(m.matches());
        EXPECT_EQ("ab", m.getGroup(1));
    });
}

std::string repeated(const std::string& piece, std::size_t count)
{
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        out += piece;
    }
    return out;
}

TEST(DeepStack, DeeplyNestedPatternsAreSyntaxErrors)
{
    // Each shape takes the parser one call deeper per level (an
    // alternative per "|").
    const std::size_t depth = 200000;
    const struct {
        const char* shape;
        std::string pattern;
    } cases[] = {
        {"groups", std::string(depth, '(') + "a" + std::string(depth, ')')},
        {"classes", std::string(depth, '[') + "a" + std::string(depth, ']')},
        {"non-capturing groups", repeated("(?:", depth) + "a" + std::string(depth, ')')},
        {"look-aheads", repeated("(?=", depth) + "a" + std::string(depth, ')')},
        {"alternatives", "a" + repeated("|a", depth)},
    };
    runOnSmallStack([&] {
        for (const auto& c : cases) {
            EXPECT_EQ(nullptr, Pattern::compile(testing::text(c.pattern), 0)) << c.shape;
        }
        // Moderate nesting still compiles and matches on the same stack.
        std::string fifty = std::string(50, '(') + "a" + std::string(50, ')');
        testing::Compiled c(fifty.c_str());
        ASSERT_NE(nullptr, c.pattern);
        EXPECT_TRUE(c.over("a").matches());
    });
}

TEST(DeepStack, LongLiteralPatternEitherMatchesOrFailsCleanly)
{
    std::string literal(300000, 'a');
    runOnSmallStack([&] {
        testing::Compiled c(literal.c_str());
        ASSERT_NE(nullptr, c.pattern);
        EXPECT_FALSE(c.over(testing::text(literal)).matches());
        testing::Compiled quoted(literal.c_str(), Pattern::LITERAL);
        EXPECT_TRUE(quoted.over(testing::text(literal)).matches());
    });
}

}  // namespace
}  // namespace regex
}  // namespace z2iveroded
