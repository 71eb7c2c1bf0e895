/*
 * Checks how a String is searched and compared: forward and reverse finds, scans for blanks,
 * prefixes and suffixes, lookup in a table, and change of case. Positions count from 0, the end of
 * a range is exclusive, and npos stands for "not found" and is also tried as a start. The forms
 * ending in NoCase2 are tested with needles in both cases, because most of them fold only the
 * String itself. Each test builds its own Strings, so order does not matter.
 */
#include "libs/base/string.h"

#include <gtest/gtest.h>

#include <string>

namespace z2iveroded {
namespace {

const unsigned int npos = String::npos;

std::string text(const String& s)
{
    return std::string(s.array(), s.length());
}

struct FindCase {
    const char* description;
    const char* haystack;
    const char* needle;
    unsigned int first;
    unsigned int last;
    unsigned int expected;
};

TEST(StringFind, FindsTextsWithinTheGivenRange)
{
    // A match must lie wholly before last: the "abc" at 3 ends at 6, so it is missed with last 5.
    // An empty needle is found where the search starts, even at the length, but not past it. A
    // last beyond the length is cut back.
    const FindCase cases[] = {
        {"at the start", "abcabc", "abc", 0, 6, 0},
        {"from a later start", "abcabc", "abc", 1, 6, 3},
        {"needle must end before last", "abcabc", "abc", 1, 5, npos},
        {"absent", "abcabc", "abd", 0, 6, npos},
        {"empty needle at the start position", "abcde", "", 3, 5, 3},
        {"empty needle at the length", "abcde", "", 5, 5, 5},
        {"empty needle past the length", "abcde", "", 6, 5, npos},
        {"start npos", "abcde", "a", npos, 5, npos},
        {"start past last", "abcde", "c", 4, 3, npos},
        {"last beyond the length is held to it", "abcde", "de", 0, 100, 3},
        {"needle longer than the text", "ab", "abc", 0, 2, npos},
    };
    for (const auto& c : cases) {
        String s(c.haystack);
        EXPECT_EQ(c.expected, s.find(c.needle, length(c.needle), c.first, c.last)) << c.description;
    }
}

TEST(StringFind, AgreesWithStdStringOnRepetitiveText)
{
    // Many near matches: every start position is a candidate.
    std::string hay(300, 'a');
    // The only b stands at 301. The starts below fall before it, on it and just behind it, so "ab"
    // is found at 300 from the first three and not at all from the others.
    hay += "ab";
    hay += std::string(40, 'a');
    String s(hay.data(), static_cast<unsigned int>(hay.size()));
    const char* needles[] = {"ab", "aab", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "ba", "abb", "aaaa"};
    for (const char* needle : needles) {
        for (unsigned int from : {0u, 1u, 250u, 301u, 302u}) {
            size_t expected = hay.find(needle, from);
            // std::string::npos is a wider type than this npos, so it is translated before the
            // comparison.
            EXPECT_EQ(expected == std::string::npos ? npos : expected, s.find(needle, from))
                << needle << " from " << from;
        }
    }
}

TEST(StringFind, ForwardFormsStartAtTheirPosition)
{
    String s("a,b,,c");
    EXPECT_EQ(1u, s.find(','));
    EXPECT_EQ(3u, s.find(',', 2));
    EXPECT_EQ(npos, s.find('x'));
    EXPECT_EQ(npos, s.find('x', npos));
    EXPECT_EQ(npos, s.find("x", npos));
    // The length itself is a valid start with nothing left to search.
    EXPECT_EQ(npos, s.find(',', 6));
    EXPECT_EQ(3u, s.find(",,"));
    EXPECT_EQ(3u, s.find(String(",,"), 2));
    // The pair begins at 3 and would end at 5, beyond the given last of 4.
    EXPECT_EQ(npos, s.find(String(",,"), 0, 4));
    // Bytes after a NUL are searched too.
    String withNul("a\0b", 3);
    EXPECT_EQ(2u, withNul.find('b'));
    EXPECT_EQ(1u, withNul.find(String("\0b", 2)));
}

TEST(StringFind, NoCase2FoldsOnlyThisString)
{
    String s("Transfer-Encoding: CHUNKED");
    EXPECT_EQ(19u, s.findNoCase2("chunked"));
    EXPECT_EQ(19u, s.findNoCase2(String("chunked"), 5));
    // The needle is taken as it stands. The folded text has no capitals left, so one with a
    // capital is never found.
    EXPECT_EQ(npos, s.findNoCase2("Chunked"));
    EXPECT_EQ(npos, s.findNoCase2("chunked", 20));
    EXPECT_EQ(npos, s.findNoCase2("chunked", npos));
    // An empty needle is found only before last.
    EXPECT_EQ(2u, s.findNoCase2("", 0, 2, 5));
    EXPECT_EQ(npos, s.findNoCase2("", 0, 5, 5));
}

TEST(StringFind, FindFirstOfFindsAnyByteOfTheSet)
{
    String s("key = value;next");
    EXPECT_EQ(3u, s.findFirstOf(" =;"));
    EXPECT_EQ(4u, s.findFirstOf("=;", 0));
    EXPECT_EQ(11u, s.findFirstOf(String(";"), 5));
    EXPECT_EQ(npos, s.findFirstOf("#"));
    EXPECT_EQ(npos, s.findFirstOf(" ", npos));
    EXPECT_EQ(npos, s.findFirstOf("", 0u, 0));
    // With an explicit length the set can contain a NUL, and the call finds the one at position 1.
    EXPECT_EQ(1u, String("a\0b", 3).findFirstOf("\0", 1, 0));
}

TEST(StringFind, BlankScansTreatNulAsNotBlank)
{
    EXPECT_EQ(4u, String("  \t x").searchNoSpace(0));
    // Here NUL counts as text, whereas trim() strips it as a blank. Code that mixes the two must
    // allow for that.
    EXPECT_EQ(0u, String("\0 x", 3).searchNoSpace(0));
    EXPECT_EQ(npos, String("   ").searchNoSpace(0));
    EXPECT_EQ(npos, String("abc").searchNoSpace(npos));
    // The x stands at 2, the exclusive end, so it is out of reach.
    EXPECT_EQ(npos, String("  x").searchNoSpace(0, 2));
    EXPECT_EQ(3u, String("abc\r\n").searchSpace(0));
    EXPECT_EQ(4u, String("abc\r\n").searchSpace(4, npos));
    EXPECT_EQ(npos, String("abc\r\n").searchSpace(0, 3));
    EXPECT_EQ(npos, String("a b").searchSpace(npos));
}

TEST(StringFind, ReverseBlankScans)
{
    // The scan begins on the given position, that byte included, and goes down to 0.
    EXPECT_EQ(1u, searchReverseNoSpace(String("ab   "), 4));
    EXPECT_EQ(npos, searchReverseNoSpace(String("     "), 4));
    // A start past the end comes back as it is, 7 for a text of two bytes. The result is thus no
    // proof of a valid position unless the start was one.
    EXPECT_EQ(7u, searchReverseNoSpace(String("ab"), 7));
    EXPECT_EQ(1u, searchReverseSpace(String("a\tbcd"), 4));
    EXPECT_EQ(npos, searchReverseSpace(String("abcd"), 3));
    EXPECT_EQ(3u, searchReverseSpace(String("abc "), 3));
}

TEST(StringRfind, FindsTheLastOccurrence)
{
    String s("abcabc");
    EXPECT_EQ(3u, s.rfind("abc"));
    EXPECT_EQ(4u, s.rfind(String("bc")));
    EXPECT_EQ(5u, s.rfind('c'));
    // The position is where the backward search begins, so the c at 5 is passed over and the one
    // at 2 found.
    EXPECT_EQ(2u, s.rfind('c', 4));
    EXPECT_EQ(npos, s.rfind("abcabcd"));
    EXPECT_EQ(npos, s.rfind("x"));
    EXPECT_EQ(0u, s.rfind("abcabc"));
}

TEST(StringRfind, EdgeCases)
{
    // An empty needle gives the last byte's position, 2, where std::string would give the length,
    // 3. An empty text has no last byte, hence npos below.
    EXPECT_EQ(2u, String("abc").rfind(""));
    EXPECT_EQ(npos, String().rfind(""));
    EXPECT_EQ(npos, String().rfind('a'));
    // A start beyond the text finds nothing. It is not pulled back to the end as
    // std::string::rfind does.
    EXPECT_EQ(npos, String("abc").rfind('a', 10));
    EXPECT_EQ(npos, String("abc").rfind('a', npos));
    EXPECT_EQ(0u, String("abc").rfind('a', 2));
}

TEST(StringStarts, PrefixAtAPosition)
{
    String s("abc");
    EXPECT_TRUE(s.starts(""));
    EXPECT_TRUE(s.starts("ab"));
    EXPECT_TRUE(s.starts(String("bc"), 1));
    EXPECT_FALSE(s.starts("abcd"));
    EXPECT_FALSE(s.starts('a', 5));
    EXPECT_TRUE(s.starts('c', 2));
    // Only one byte is left from position 1, so the prefix cannot fit although its first byte
    // agrees.
    EXPECT_FALSE(String("ab").starts("bc", 1));
    EXPECT_FALSE(s.starts("", npos));
    EXPECT_TRUE(String("CONTENT-type").startsNoCase2(String("content")));
    EXPECT_TRUE(String("x-Type").startsNoCase2(String("type"), 2));
    // As with the finds, the prefix must be lower case: the text's T is folded to t and no longer
    // equals the T given.
    EXPECT_FALSE(String("x-Type").startsNoCase2("Type", 2));
    // The arguments are prefix, length and position. Even an empty prefix fails at npos.
    EXPECT_FALSE(s.startsNoCase2("", 0, npos));
    EXPECT_FALSE(s.startsNoCase2("c", 1, 3));
}

TEST(StringEnds, SuffixesAndCase)
{
    String s("archive.ZIP");
    EXPECT_TRUE(s.ends("ZIP"));
    EXPECT_FALSE(s.ends("zip"));
    EXPECT_TRUE(s.ends(String("")));
    // A suffix longer than the text must be turned down before comparing, as its start would lie
    // in front of the first byte.
    EXPECT_FALSE(String("p").ends("zip"));
    EXPECT_TRUE(s.endsNoCase2(".zip"));
    // endsNoCase2 folds both sides.
    EXPECT_TRUE(String("archive.zip").endsNoCase2("ZIP"));
    EXPECT_FALSE(String("zip").endsNoCase2(".zip"));
}

TEST(StringEqualsNoCase2, ArgumentMustBeLowerCase)
{
    EXPECT_TRUE(String("TRUE").equalsNoCase2("true"));
    EXPECT_TRUE(String("True").equalsNoCase2(String("true")));
    EXPECT_FALSE(String("true").equalsNoCase2("True"));
    EXPECT_FALSE(String("truer").equalsNoCase2("true"));
    String mixed("MiXeD");
    // The argument has capitals, yet a String equals itself, so the rule of a lower case argument
    // does not apply to this call.
    EXPECT_TRUE(mixed.equalsNoCase2(mixed));
}

TEST(StringSearchTable, FindsTheEntryOfTheSameText)
{
    // The entry of length 0 closes the table and is never a result, so an empty String gives
    // nullptr. For searchNoCase2 the entries must be lower case, since only the String is folded.
    const String::SearchPattern upper[] = {{"GET", 3, nullptr}, {"POST", 4, nullptr}, {"", 0, nullptr}};
    const String::SearchPattern lower[] = {{"get", 3, nullptr}, {"post", 4, nullptr}, {"", 0, nullptr}};
    EXPECT_EQ(&upper[1], String("POST").search(upper));
    EXPECT_EQ(nullptr, String("Post").search(upper));
    // The whole text must agree; an entry that is merely a prefix does not count.
    EXPECT_EQ(nullptr, String("POSTS").search(upper));
    EXPECT_EQ(nullptr, String().search(upper));
    EXPECT_EQ(&lower[1], String("PoSt").searchNoCase2(lower));
    EXPECT_EQ(&lower[0], String("get").searchNoCase2(lower));
    EXPECT_EQ(nullptr, String().searchNoCase2(lower));
}

TEST(StringCase, AsciiOnlyAndSharedWhenUnchanged)
{
    String plain = copy("abc");
    String lowered = plain.lower();
    // With nothing to change, lower() returns the same bytes in the same block. Only a real change
    // pays for a new one.
    EXPECT_EQ(plain.array(), lowered.array());
    EXPECT_EQ(plain.block().uget(), lowered.block().uget());

    String mixed = copy("aBc");
    String changed = mixed.lower();
    EXPECT_EQ("abc", text(changed));
    EXPECT_NE(mixed.block().uget(), changed.block().uget());
    EXPECT_EQ("aBc", text(mixed));
    EXPECT_EQ("ABC", text(mixed.upper()));
    EXPECT_TRUE(String().lower().empty());

    std::string high;
    // In Latin-1 these bytes are mostly capital letters. They must pass unchanged, or the bytes of
    // UTF-8 text would be damaged.
    for (int c = 0xC0; c <= 0xDF; ++c) {
        high += static_cast<char>(c);
    }
    String latin(high.data(), static_cast<unsigned int>(high.size()));
    EXPECT_EQ(high, text(latin.lower()));
    EXPECT_EQ(latin.array(), latin.lower().array());
    EXPECT_EQ('a', toLower('A'));
    // The bracket follows Z directly in ASCII, so it shows a range check that is one too wide.
    EXPECT_EQ('[', toLower('['));
    EXPECT_EQ('Z', toUpper('z'));
    EXPECT_EQ('\xE9', toUpper('\xE9'));
}

}  // namespace
}  // namespace z2iveroded
