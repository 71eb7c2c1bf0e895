/*
 * Checks the operations that cut, trim, replace, sort, join and extend a String. Beyond the
 * resulting bytes, the tests look at who holds the memory: array() and block() tell whether a
 * result is a view, shares its source or has a block of its own. Sources are made with copy()
 * where a block is needed to compare, and from a literal where the bytes alone matter. Changing a
 * String must leave other holders of the same block as they were, which several tests confirm by
 * reading the original afterwards.
 */
#include "libs/base/memory.h"
#include "libs/base/serializearray.h"
#include "libs/base/string.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace z2iveroded {
namespace {

const unsigned int npos = String::npos;

std::string text(const String& s)
{
    return std::string(s.array(), s.length());
}

// A view shares the block of the String it was cut from.
void expectView(const String& piece, const String& whole)
{
    // The same block alone would not do: both ends are checked too, so a piece that reaches past
    // the text of the whole fails.
    EXPECT_EQ(whole.block().uget(), piece.block().uget());
    EXPECT_GE(piece.array(), whole.array());
    EXPECT_LE(piece.array() + piece.length(), whole.array() + whole.length());
}

struct SubstrCase {
    unsigned int pos;
    unsigned int n;
    const char* expected;
};

TEST(StringSubstr, ViewsAndBounds)
{
    String s = copy("abc");
    // A count beyond the end is cut to the bytes left. The row with npos - 1 guards that limit:
    // adding such a count to the position could wrap round and pass a naive check.
    const SubstrCase cases[] = {
        {1, 0, ""}, {1, 5, "bc"}, {1, npos, "bc"}, {2, npos - 1, "c"}, {0, 2, "ab"}, {3, 1, ""}, {0, 3, "abc"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, text(s.substr(c.pos, c.n))) << c.pos << "," << c.n;
    }
    EXPECT_EQ("c", text(s.substr(2)));
    EXPECT_TRUE(s.substr(3).empty());
    EXPECT_TRUE(s.substr(npos).empty());
    String piece = s.substr(1, 1);
    expectView(piece, s);
    EXPECT_EQ("b", text(s.range(1, 1)));
    EXPECT_EQ("bc", text(s.range(1)));
}

TEST(StringSeparators, LeftRightAndTheirReverseForms)
{
    String s = copy("a=b=c");
    // The flag decides what a missing separator gives: true an empty String, false the whole text,
    // as the second half shows. left and right split at the first separator, rleft and rright at
    // the last.
    EXPECT_EQ("a", text(s.left('=', true)));
    EXPECT_EQ("b=c", text(s.right('=', false)));
    EXPECT_EQ("a=b", text(s.rleft('=')));
    EXPECT_EQ("c", text(s.rright('=')));
    expectView(s.right('=', false), s);

    String none = copy("abc");
    EXPECT_TRUE(none.left('=', true).empty());
    EXPECT_EQ("abc", text(none.left('=', false)));
    EXPECT_TRUE(none.right('=', true).empty());
    EXPECT_EQ("abc", text(none.right('=', false)));
    // The reverse forms have no flag: without a separator rleft returns everything and rright
    // nothing, so the two still add up to the text.
    EXPECT_EQ("abc", text(none.rleft('=')));
    EXPECT_TRUE(none.rright('=').empty());
    EXPECT_TRUE(String("a=").right('=', true).empty());
}

TEST(StringCut, MovesThePrefixOut)
{
    String s = copy("abcd");
    String head = s.cut(2);
    EXPECT_EQ("ab", text(head));
    EXPECT_EQ("cd", text(s));
    // Neither half is copied: the head and the rest are views of one block.
    EXPECT_EQ(head.block().uget(), s.block().uget());

    String t = copy("abcd");
    EXPECT_TRUE(t.cut(0).empty());
    EXPECT_EQ("abcd", text(t));
    // Asking for more than there is takes all four bytes and leaves the source empty.
    EXPECT_EQ("abcd", text(t.cut(9)));
    EXPECT_TRUE(t.empty());

    // The rest is a view inside the block: appending copies it, the head stays.
    String u = copy("abcd");
    String first = u.cut(1);
    u.append('!');
    EXPECT_EQ("bcd!", text(u));
    EXPECT_EQ("a", text(first));
}

struct TrimCase {
    const char* description;
    // A std::string rather than a C string, so that a row can hold NUL bytes.
    std::string input;
    std::string expected;
};

TEST(StringTrim, RemovesBlanksAndNulOnBothSides)
{
    const TrimCase cases[] = {
        {"both sides", "\t a b \r\n", "a b"},
        {"NUL counts as blank", std::string("\0x\0", 3), "x"},
        {"only blanks", "   ", ""},
        {"nothing to trim", "ab", "ab"},
    };
    for (const auto& c : cases) {
        // The length is passed along, since a String made from the pointer alone would end at the
        // first NUL.
        String s(c.input.data(), static_cast<unsigned int>(c.input.size()));
        EXPECT_EQ(c.expected, text(s.trim())) << c.description;
    }
    EXPECT_TRUE(String().trim().empty());
}

TEST(StringTrim, SingleByteForms)
{
    EXPECT_EQ("a/b", text(String("//a/b/").trim('/')));
    EXPECT_TRUE(String("///").trim('/').empty());
    EXPECT_TRUE(String("///").trimLeft('/').empty());
    EXPECT_TRUE(String("///").trimRight('/').empty());
    EXPECT_TRUE(String().trimLeft('/').empty());
    EXPECT_EQ("a//", text(String("//a//").trimLeft('/')));
    EXPECT_EQ("//a", text(String("//a//").trimRight('/')));
    String s = copy("  x  ");
    expectView(s.trim(' '), s);
}

struct ReplaceCase {
    const char* input;
    const char* from;
    const char* to;
    const char* expected;
};

TEST(StringReplace, ReplacesEveryOccurrenceWithoutOverlap)
{
    // After a match the scan goes on behind it: "aaa" gives "b" for the first two bytes and keeps
    // the last a. After a near miss it must step just one byte, or "aab" would lose the match at
    // 1.
    const ReplaceCase cases[] = {
        {"abab", "ab", "x", "xx"},
        {"aab", "ab", "x", "ax"},
        {"aaa", "aa", "b", "ba"},
        {"cd", "ab", "x", "cd"},
        {"xaby", "ab", "", "xy"},
        {"ab", "ab", "long", "long"},
        {"", "ab", "x", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, text(String(c.input).replace(c.from, c.to))) << c.input;
        EXPECT_EQ(c.expected, text(String(c.input).replace(String(c.from), String(c.to)))) << c.input;
    }
}

TEST(StringReplace, UnchangedResultSharesTheSource)
{
    // When nothing matches, the result uses the source's own bytes, so a fruitless replace costs
    // no copy. An empty search text counts as no match and does not loop.
    String s = copy("cd");
    String same = s.replace("ab", "x");
    EXPECT_EQ(s.array(), same.array());
    EXPECT_EQ(s.array(), s.replace('a', 'b').array());
    EXPECT_EQ(s.array(), s.remove("ab").array());
    EXPECT_EQ(s.array(), s.replace(String(), String("x")).array());
}

TEST(StringReplace, ByteReplacementLeavesTheSourceUnchanged)
{
    // Two holders share the block here, so writing the new bytes in place would change both.
    String s = copy("banana");
    String shared(s);
    String replaced = shared.replace('a', 'o');
    EXPECT_EQ("bonono", text(replaced));
    EXPECT_EQ("banana", text(s));
    EXPECT_EQ("banana", text(shared));
}

TEST(StringReplace, NoCase2FindsLowerCaseNeedles)
{
    // Only the searched text is folded, so the needle must be lower case. "XY" finds nothing, even
    // where the text holds exactly those bytes.
    EXPECT_EQ("a-b-c", text(String("aXYbxyc").replaceNoCase2(String("xy"), String("-"))));
    EXPECT_EQ("aXYb", text(String("aXYb").replaceNoCase2(String("XY"), String("-"))));
}

TEST(StringReplace, TableTriesEntriesInOrderAtEachPosition)
{
    // The first entry that fits wins, not the longest: "<" stands before "<<", so "<<" gives two
    // "&lt;" and SHIFT is never reached. The entry with null pointers ends the table.
    const String::ReplaceData table[] = {
        {"&", 1, "&amp;", 5},
        {"<", 1, "&lt;", 4},
        {"<<", 2, "SHIFT", 5},
        {nullptr, 0, nullptr, 0},
    };
    EXPECT_EQ("a&lt;&lt;b&amp;", text(String("a<<b&").replace(table)));
    String plain = copy("plain");
    EXPECT_EQ(plain.array(), plain.replace(table).array());

    // An entry with empty text is passed over. It neither matches at each position nor ends the
    // table, so the entry after it still works.
    const String::ReplaceData withEmpty[] = {{"", 0, "x", 1}, {"a", 1, "b", 1}, {nullptr, 0, nullptr, 0}};
    EXPECT_EQ("bbc", text(String("abc").replace(withEmpty).replace(withEmpty)));
}

TEST(StringReplace, BetweenTwoPositions)
{
    // The second position is exclusive: bytes 1 and 2 go, d and e stay. Positions past the end are
    // held to the length, which makes the call an append.
    EXPECT_EQ("aXYde", text(String("abcde").replaceBetween(1, 3, String("XY"))));
    EXPECT_EQ("XY", text(String("abc").replaceBetween(0, 9, String("XY"))));
    EXPECT_EQ("abcXY", text(String("abc").replaceBetween(7, 9, String("XY"))));
    // The result is the text before the first position, the new text, then everything from the
    // second. With 2 and 1 these parts overlap, so the b appears twice.
    EXPECT_EQ("abXYbc", text(String("abc").replaceBetween(2, 1, String("XY"))));
}

TEST(StringRemove, BytesAndTexts)
{
    EXPECT_EQ("abc", text(String(",a,,b,c,").remove(',')));
    // One pass only: taking out the middle "ab" joins the outer bytes to a new "ab", which stays.
    EXPECT_EQ("ab", text(String("aabb").remove("ab")));
    EXPECT_EQ("xy", text(String("xaby").remove(String("ab"))));
    EXPECT_EQ("", text(String("abab").remove("ab")));
}

TEST(StringSort, OrdersBytesAsSigned)
{
    EXPECT_EQ("abc", text(String("cba").sort()));
    // As a signed byte 0xC1 is -63 and sorts before 'A', which is 65.
    EXPECT_EQ("\xC1\x41", text(String("\x41\xC1").sort()));
    EXPECT_TRUE(String().sort().empty());
    EXPECT_EQ(-1, charcmp("\x80", "\x7F"));
    EXPECT_EQ(0, charcmp("a", "a"));
    EXPECT_EQ(1, charcmp("b", "a"));
}

TEST(StringGlue, JoinsItemsWithThisStringBetween)
{
    Strings items;
    items.add(String("a"));
    items.add(String("b"));
    items.add(String("c"));
    EXPECT_EQ("a, b, c", text(String(", ").glue(items)));
    EXPECT_TRUE(String(", ").glue(Strings()).empty());
    EXPECT_EQ("a", text(String(", ").glue(std::vector<String>{String("a")})));
    EXPECT_TRUE(String(", ").glue(std::vector<String>()).empty());
}

TEST(StringAppend, EmptyAppendsTouchNothing)
{
    String s = copy("abc");
    // The pointer is kept to prove that no append below moved or copied the bytes. A null pointer
    // is accepted as long as the count is 0.
    const char* before = s.array();
    s.append("");
    s.append(0, 'x');
    s.append(String());
    s.append(static_cast<const char*>("xyz"), 0);
    s.append(static_cast<const String*>(nullptr), 0);
    EXPECT_EQ(before, s.array());
    EXPECT_EQ("abc", text(s));
    EXPECT_EQ(1, s.block()->gcRef());
}

TEST(StringAppend, EmptyStringSharesTheAppendedBlock)
{
    String source = copy("shared");
    String target;
    // With nothing of its own to keep, the target takes over the source's block instead of
    // copying, hence two references.
    target.append(source);
    EXPECT_EQ(source.array(), target.array());
    EXPECT_EQ(2, source.block()->gcRef());

    String c;
    c += 'x';
    EXPECT_EQ("x", text(c));
    EXPECT_FALSE(c.block().valid());
}

TEST(StringAppend, EveryFormAddsItsBytes)
{
    String s;
    s += "ab";
    s += 'c';
    s += String("de");
    s.append(3, '-');
    s.append("xyz", 2);
    Memory m;
    const unsigned char raw[] = {'M', '\0', 'N'};
    m.append(raw, 3);
    s += m;
    // The length 13 is given because the expected text holds a NUL: 5 letters, 3 dashes, 2 bytes
    // of "xyz" and 3 from the Memory.
    EXPECT_EQ(std::string("abcde---xyM\0N", 13), text(s));
    EXPECT_EQ('\0', s.array()[s.length()]);
}

TEST(StringAppend, CopyOnWriteKeepsOtherHoldersUnchanged)
{
    String original = copy("abc");
    String shared(original);
    shared.append("def");
    EXPECT_EQ("abc", text(original));
    EXPECT_EQ("abcdef", text(shared));
    EXPECT_NE(original.block().uget(), shared.block().uget());
}

TEST(StringAppend, SoleHolderGrowsInPlace)
{
    String s = copy("a");
    // The block object is compared, not array(), so this does not say whether the bytes themselves
    // moved while growing.
    MemoryBlock* block = s.block().uget();
    for (int i = 0; i < 40; ++i) {
        s.append('x');
    }
    EXPECT_EQ(block, s.block().uget());
    EXPECT_EQ(41u, s.length());
}

TEST(StringAppend, AppendingItselfOrItsOwnBytes)
{
    String s = copy("abc");
    // The source lies in the very buffer that grows, so its bytes must outlast the move and its
    // length must be read before it changes.
    s.append(s);
    EXPECT_EQ("abcabc", text(s));
    // Enough growth that the block has to move.
    String big = copy("0123456789");
    for (int i = 0; i < 8; ++i) {
        big.append(big.array(), big.length());
    }
    // Each round doubles the text: 10 * 2^8 = 2560. The last ten bytes are then the original
    // digits again.
    EXPECT_EQ(2560u, big.length());
    EXPECT_EQ("0123456789", text(big.range(2550)));
}

TEST(StringAppend, PartsUpToTheirTotal)
{
    const String parts[] = {String("ab"), String(), String("cde")};
    String s = copy(">");
    // The 5 is the total of bytes to append, 2 + 0 + 3, not the number of parts. It has to match
    // the array, which has only three elements.
    s.append(parts, 5);
    EXPECT_EQ(">abcde", text(s));
}

TEST(StringAppend, MultiPartFormsReserveOnce)
{
    String s;
    s.append(String("a"), ':', String("b"));
    EXPECT_EQ("a:b", text(s));
    s.append('[', String("x"), ']', String("y"));
    s.append("t", String("u"), 'v', String("w"));
    s.append(String("1"), String("2"), String("3"), String("4"), String("5"));
    EXPECT_EQ("a:b[x]ytuvw12345", text(s));

    String empty;
    // Parts that are all empty must not create a block.
    empty.append(String(), String(), String());
    EXPECT_TRUE(empty.empty());
    EXPECT_FALSE(empty.block().valid());
    empty.append(String(), '!');
    EXPECT_EQ("!", text(empty));
}

TEST(StringSetAt, WritesOnlyThisCopy)
{
    String original = copy("abc");
    String shared(original);
    shared.setAt(0, 'X');
    EXPECT_EQ("Xbc", text(shared));
    EXPECT_EQ("abc", text(original));

    // This String has no block and points at the literal, which must not be written to. setAt
    // therefore makes a copy first, and the block becomes valid.
    String literal("abc");
    literal.setAt(2, 'Z');
    EXPECT_EQ("abZ", text(literal));
    EXPECT_TRUE(literal.block().valid());
}

// The check stands in a file of its own but names the string unit's file.
TEST(StringSetAtDeathTest, PastTheEndStops)
{
    String s = copy("abc");
    // Position 3 equals the length, so it is where the closing NUL stands; even that byte may not
    // be set.
    EXPECT_DEATH(s.setAt(3, 'x'), "Assertion failed: pos < m_length \\(setAt, string\\.cpp:[0-9]+\\)");
}

}  // namespace
}  // namespace z2iveroded
