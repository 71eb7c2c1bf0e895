/*
 * Checks how two splitters cut text into fields and how the byte scanners find the next or
 * previous byte of a set. CharSplitter cuts at one character, FirstOfSplitter at each character of
 * a set, and they differ on empty text and on a trailing separator. Both are walked by calling
 * next while valid holds, and rewind starts the walk again; the fields overloads do that walk and
 * copy the results for comparison.
 */
#include "libs/base/fastscanner.h"
#include "libs/base/string.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace z2iveroded {
namespace {

const unsigned int npos = String::npos;

std::vector<std::string> fields(CharSplitter& splitter)
{
    std::vector<std::string> out;
    // The guard ends the loop after 100 fields, so a splitter that stays valid forever fails the
    // comparison instead of hanging.
    for (int guard = 0; splitter.valid() && guard < 100; ++guard) {
        String field = splitter.next();
        out.emplace_back(field.array(), field.length());
    }
    return out;
}

std::vector<std::string> fields(FirstOfSplitter& splitter)
{
    std::vector<std::string> out;
    for (int guard = 0; splitter.valid() && guard < 100; ++guard) {
        String field = splitter.next();
        out.emplace_back(field.array(), field.length());
    }
    return out;
}

// The length is the expected number of fields, not of characters.
struct SplitCase {
    const char* text;
    std::vector<std::string> expected;
    unsigned int length;
};

TEST(CharSplitter, EverySeparatorEndsAField)
{
    // Each separator adds a field, so "a,,b" with two gives three. Empty text is the odd one: its
    // length is 0, yet the walk yields one empty field.
    const SplitCase cases[] = {
        {"a,b", {"a", "b"}, 2},
        {",a", {"", "a"}, 2},
        {"a,", {"a", ""}, 2},
        {"a,,b", {"a", "", "b"}, 3},
        {"", {""}, 0},
        {"abc", {"abc"}, 1},
    };
    for (const auto& c : cases) {
        CharSplitter splitter(String(c.text), ',');
        EXPECT_EQ(c.length, splitter.length()) << c.text;
        EXPECT_EQ(c.expected, fields(splitter)) << c.text;
        EXPECT_FALSE(splitter.valid());
        // Reading past the end gives an empty string, which looks like an empty field; only valid
        // tells them apart.
        EXPECT_TRUE(splitter.next().empty());
    }
}

TEST(CharSplitter, RewindStartsAgainAndFieldsAreViews)
{
    String text = copy("x;y");
    CharSplitter splitter(text, ';');
    // The length is given because a field is not zero-terminated: behind the "x" comes the ";" of
    // the text.
    EXPECT_EQ("x", std::string(splitter.next().array(), 1));
    String last = splitter.next();
    // The "y" sits at offset 2 of "x;y", and the field points right there in the same block, so
    // nothing was copied.
    EXPECT_EQ(text.array() + 2, last.array());
    EXPECT_EQ(text.block().uget(), last.block().uget());
    splitter.rewind();
    EXPECT_TRUE(splitter.valid());
    EXPECT_EQ(std::vector<std::string>({"x", "y"}), fields(splitter));

    CharSplitter empty;
    EXPECT_TRUE(empty.valid());
    EXPECT_EQ(0u, empty.length());
}

TEST(FirstOfSplitter, TrailingSeparatorGivesNoEmptyField)
{
    // Only a separator at the very end is swallowed: "a " gives one field, while " a" and "a  b"
    // keep their empty ones.
    const SplitCase cases[] = {
        {"a b\tc", {"a", "b", "c"}, 3},
        {"a ", {"a"}, 1},
        {" a", {"", "a"}, 2},
        {"a  b", {"a", "", "b"}, 3},
        {"abc", {"abc"}, 1},
    };
    for (const auto& c : cases) {
        FirstOfSplitter splitter(String(c.text), String(" \t"));
        EXPECT_EQ(c.length, splitter.length()) << c.text;
        EXPECT_EQ(c.expected, fields(splitter)) << c.text;
        EXPECT_TRUE(splitter.next().empty());
    }
    FirstOfSplitter empty(String(), String(","));
    // Empty text has no field at all here, whereas a CharSplitter on it is valid at first.
    EXPECT_FALSE(empty.valid());
    EXPECT_EQ(0u, empty.length());
    FirstOfSplitter defaulted;
    EXPECT_FALSE(defaulted.valid());
}

TEST(FirstOfSplitter, RewindStartsAgain)
{
    FirstOfSplitter splitter(String("a,b"), String(","));
    // Runs the splitter to its end so that rewind has something to undo.
    fields(splitter);
    splitter.rewind();
    EXPECT_EQ(std::vector<std::string>({"a", "b"}), fields(splitter));
}

TEST(FastScanner, FindsTheNextMarkedByte)
{
    EXPECT_EQ(3u, nonBlankScanner.findNextPos(String("  \tx"), 0));
    EXPECT_EQ(npos, nonBlankScanner.findNextPos(String(" \r\n\t"), 0));
    EXPECT_EQ(3u, nonDigitScanner.findNextPos(String("123x"), 0));
    EXPECT_EQ(npos, nonDigitScanner.findNextPos(String("123"), 0));
    // A start beyond the end, here 5 in a text of 3 bytes, finds nothing, and so does npos itself,
    // so a failed search can be passed on as a start.
    EXPECT_EQ(npos, nonDigitScanner.findNextPos(String("12x"), 5));
    EXPECT_EQ(npos, nonDigitScanner.findNextPos(String("12x"), npos));
    EXPECT_EQ(4u, nonHexaDigitScanner.findNextPos(String("09aFg"), 0));
    EXPECT_EQ(1u, blankScanner.findNextPos(String("a b"), 0));
}

TEST(FastScanner, HighBytesUseTheirOwnEntry)
{
    // As a signed char this byte is negative, so it must be looked up as unsigned 233 to reach its
    // own entry.
    String e9("\xE9");
    EXPECT_EQ(0u, nonBlankScanner.findNextPos(e9, 0));
    EXPECT_EQ(npos, blankScanner.findNextPos(e9, 0));
    FastScanner1 only(FastScanner1::IN_SET, "\xE9");
    EXPECT_EQ(1u, only.findNextPos(String("a\xE9"), 0));
}

TEST(FastScanner, FindsBackwards)
{
    EXPECT_EQ(0u, blankScanner.rfindNextPos(String(" ab"), 2));
    EXPECT_EQ(npos, blankScanner.rfindNextPos(String("abc"), 2));
    // Searching down from index 3 skips the two blanks and stops at "b", index 1.
    EXPECT_EQ(1u, nonBlankScanner.rfindNextPos(String("ab  "), 3));
    // A start at or past the end is held to the last byte.
    EXPECT_EQ(3u, nonBlankScanner.rfindNextPos(String("ab c"), 10));
    // Empty text has no last byte to start from, so the result is npos.
    EXPECT_EQ(npos, nonBlankScanner.rfindNextPos(String(), 0));
}

}  // namespace
}  // namespace z2iveroded
