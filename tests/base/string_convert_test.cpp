/*
 * Checks conversions between text and numbers in both directions, and of UTF-16, wildcard patterns
 * and IPv6 text. The larger tests walk a local table of inputs and expected results and use
 * EXPECT, so one bad row is reported and the rest still run. Results held in a String pass through
 * text() to be compared as std::string. The tests share no state and can run in any order.
 */
#include "libs/base/string.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace z2iveroded {
namespace {

// Copies by length, not up to the first NUL, so a stray or missing byte at the end shows up in the
// comparison.
std::string text(const String& s)
{
    return std::string(s.array(), s.length());
}

struct Uint32Case {
    const char* input;
    int base;
    unsigned int expected;
};

TEST(TextToNumber, Uint32InEveryBase)
{
    // Base 0 takes the base from the prefix: "017" is octal, 1*8+7 = 15, and "019" stops at the 9,
    // which is no octal digit, leaving 1. Reading ends at the first byte that is no digit of the
    // base. Larger values wrap modulo 2^32, so 4294967297 gives 1.
    const Uint32Case cases[] = {
        {"0x1F", 0, 31},         {"0X1f", 0, 31},    {"017", 0, 15},         {"019", 0, 1},
        {"0", 0, 0},             {"0x", 0, 0},       {"42", 0, 42},          {"0x1F", 16, 31},
        {"1F", 16, 31},          {"12ab", 10, 12},   {"", 10, 0},            {" 12", 10, 0},
        {"-1", 10, 4294967295u}, {"+42", 10, 42},    {"+-4", 10, 0},         {"zz", 36, 1295},
        {"1010", 2, 10},         {"102", 2, 2},      {"4294967296", 10, 0},  {"4294967297", 10, 1},
        {"0x1F", 10, 0},         {"ff", 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, toUint32(c.input, c.base)) << c.input << " base " << c.base;
        EXPECT_EQ(c.expected, toUint32(String(c.input), c.base)) << c.input << " base " << c.base;
    }
}

TEST(TextToNumber, NamedFormsWrapToTheirWidth)
{
    EXPECT_EQ(-5, toInt16("-5", 10));
    EXPECT_EQ(-5, toInt16(String("-5"), 10));
    // 70000 - 65536 = 4464: the value is cut to 16 bits, not held at the maximum.
    EXPECT_EQ(4464, toUint16("70000", 10));
    EXPECT_EQ(4464, toUint16(String("70000"), 10));
    EXPECT_EQ(42, toInt32("+42", 10));
    EXPECT_EQ(INT_MIN, toInt32(String("-2147483648"), 10));
    EXPECT_EQ(INT_MIN, toInt32("2147483648", 10));
    EXPECT_EQ(18446744073709551615ul, toUint64("18446744073709551615", 10));
    EXPECT_EQ(18446744073709551615ul, toUint64(String("-1"), 10));
    EXPECT_EQ(-9223372036854775807l - 1, toLong(String("-9223372036854775808"), 10));
    EXPECT_EQ(255l, toLong(String("0xff"), 16));
}

TEST(TextToNumber, RawDigitsTakeNoSign)
{
    // The second argument is the number of bytes to read. A sign is no digit here, so "-1" ends at
    // once with 0, where toUint32 would have wrapped it.
    EXPECT_EQ(0u, to<unsigned int>("-1", 2, 10));
    EXPECT_EQ(12u, to<unsigned int>("123", 2, 10));
    EXPECT_EQ(7, to<int>("7x", 2, 0));
    EXPECT_EQ(0, to<short>("", 0, 10));
}

TEST(TextToNumber, SmartIntConversionFallsBack)
{
    // Unlike the readers above, this one rejects the whole text for one wrong byte: "12a" gives
    // the fallback, not 12. Empty text and a sign give the fallback too.
    EXPECT_EQ(123, smartIntConversion("123", 3, -1));
    EXPECT_EQ(-1, smartIntConversion("12a", 3, -1));
    EXPECT_EQ(-1, smartIntConversion("", 0, -1));
    EXPECT_EQ(-1, smartIntConversion("-12", 3, -1));
    EXPECT_EQ(12, smartIntConversion("123", 2, -1));
}

TEST(TextToNumber, HexReaders)
{
    // The String form takes bare digits, so "0x10" stops at the x and gives 0. The C string form
    // further down skips leading blanks and a 0x prefix, giving 16 for the same text.
    EXPECT_EQ(255u, hexToUint32(String("ff")));
    EXPECT_EQ(1u, hexToUint32(String("1G")));
    EXPECT_EQ(0u, hexToUint32(String("0x10")));
    EXPECT_EQ(0u, hexToUint32(String()));
    EXPECT_EQ(0xABCDEF01u, hexToUint32(String("abCDef01")));
    EXPECT_EQ(16u, hexToUint32("0x10"));
    EXPECT_EQ(31u, hexToUint32("  1f"));
    EXPECT_EQ(0u, hexToUint32("zz"));
}

struct NumberTextCase {
    String actual;
    const char* expected;
};

TEST(NumberToText, EveryType)
{
    const NumberTextCase cases[] = {
        {toString(INT_MIN), "-2147483648"},
        {toString(static_cast<short>(SHRT_MIN)), "-32768"},
        {toString(4294967295u), "4294967295"},
        {toString(0u), "0"},
        {toString(static_cast<unsigned char>(255)), "255"},
        {toString(static_cast<unsigned short>(65535)), "65535"},
        {toString(18446744073709551615ul), "18446744073709551615"},
        {toString(-9223372036854775807l - 1), "-9223372036854775808"},
        {toString(-7), "-7"},
        {uint16ToHex(0x00AB), "ab"},
        {uint16ToHex(0), "0"},
        {uint32ToHex(0xDEADBEEFu), "deadbeef"},
        {toString(42u, "[%05u]"), "[00042]"},
        {toString(true), "true"},
        {toString(false), "false"},
        {toString("copied"), "copied"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, text(c.actual));
        // The byte just after the text must be NUL, or array() could not be handed to code
        // expecting a C string.
        EXPECT_EQ('\0', c.actual.array()[c.actual.length()]) << c.expected;
    }
}

TEST(NumberToText, PointerAndLongFormat)
{
    int object = 0;
    char expected[32];
    // What %p prints depends on the platform, so the expected text is made at run time.
    std::snprintf(expected, sizeof expected, "%p", static_cast<void*>(&object));
    EXPECT_EQ(expected, text(toString(static_cast<const void*>(&object))));

    // The full output would be 300 x's and a 7. It is cut to 255 bytes, so the number is lost
    // without an error.
    std::string format(300, 'x');
    format += "%u";
    String cut = toString(7u, format.c_str());
    EXPECT_EQ(255u, cut.length());
    EXPECT_EQ(std::string(255, 'x'), text(cut));
}

TEST(NumberToText, BooleansAndTextsAllocateNothing)
{
    // The booleans need no block, and a String is passed on with the same bytes. A plain C string
    // is copied, so the result does not depend on the caller's buffer.
    EXPECT_FALSE(toString(true).block().valid());
    String s = copy("kept");
    EXPECT_EQ(s.array(), toString(s).array());
    const char* literal = "lit";
    EXPECT_NE(literal, toString(literal).array());
}

TEST(Utf16, ConvertsToUtf8AndHtml)
{
    // 0xE9 becomes the two bytes C3 A9. 0x20AC would need three, and units above 0x7FF come out as
    // a question mark.
    const unsigned short units[] = {0x41, 0xE9, 0x20AC, 0};
    EXPECT_EQ("A\xC3\xA9?", text(utf16toutf8(units)));
    EXPECT_EQ("A\xC3\xA9?", text(toString(units)));
    EXPECT_EQ("A&eacute;?", text(utf16tohtml(units)));

    // Both sides of each limit: 0x7F takes one byte, 0x80 and 0x7FF take two. The two surrogates
    // are not joined into one character but give a question mark each.
    const unsigned short edges[] = {0x7F, 0x80, 0x7FF, 0x800, 0xD800, 0xDC00, 0xFFFF, 0};
    EXPECT_EQ("\x7F\xC2\x80\xDF\xBF????", text(utf16toutf8(edges)));

    // Only the Latin-1 units from 0xA0 up turn into entities here; & and < pass unescaped, so the
    // result is not escaped HTML.
    const unsigned short latin[] = {0xA0, 0xFF, '&', '<', 0x9F, 0};
    EXPECT_EQ("&nbsp;&yuml;&<\xC2\x9F", text(utf16tohtml(latin)));
    const unsigned short empty[] = {0};
    EXPECT_TRUE(utf16toutf8(empty).empty());
}

struct WildcardCase {
    const char* pattern;
    const char* expected;
};

TEST(Wildcard, BecomesARegularExpression)
{
    // Outside brackets * becomes .* and ? becomes a dot, while inside a set they stay as they are
    // and just the backslash is doubled. A ] directly after [ or [^ belongs to the set instead of
    // closing it. An unclosed set is copied unchanged.
    const WildcardCase cases[] = {
        {"*.log", ".*\\.log"},
        {"a?c", "a.c"},
        {"$()+.\\^{|}", "\\$\\(\\)\\+\\.\\\\\\^\\{\\|\\}"},
        {"[]a]*", "[]a].*"},
        {"[^]x]", "[^]x]"},
        {"[*?]", "[*?]"},
        {"[a\\b]", "[a\\\\b]"},
        {"a[", "a["},
        {"x]y-/", "x]y-/"},
        {"[abc", "[abc"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, text(wildcard2regex(String(c.pattern)))) << c.pattern;
    }
}

struct Ipv6Case {
    const char* text;
    bool valid;
};

TEST(Ipv6Text, AcceptsOneDoubleColonAtMost)
{
    const Ipv6Case cases[] = {
        {"::1", true},
        {"fe80::1ff:fe23:4567:890a", true},
        {"2001:db8::", true},
        {"::", true},
        {"1:2:3:4:5:6:7:8", true},
        {"1::2::3", false},
        {"12345::1", false},
        {"192.168.0.1", false},
        {"fe80::g", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.valid, checkIpv6(String(c.text))) << c.text;
    }
}

}  // namespace
}  // namespace z2iveroded
