/*
 * Gives the same bytes to the UTF-8 check and to the converter to little-endian UTF-16, which must
 * agree on whether they are text. Accepted input is compared by the hex of the converted bytes;
 * refused input must leave the output empty.
 */
#include "libs/base/arch/utf16.h"

#include <gtest/gtest.h>

#include <string>

namespace z2iveroded {
namespace {

TEST(Utf8ToUtf16le, ConvertsValidUtf8ToLittleEndianUnits)
{
    struct Case {
        const char* what;
        std::string utf8;
        // Low byte first: U+20AC is ac20, and U+1F600 becomes the surrogates D83D DE00, so
        // 3dd800de.
        std::string utf16le;  // hex
    } cases[] = {
        {"empty", "", ""},
        {"ASCII", "Ab", "41006200"},
        {"NUL kept", std::string("a\0b", 3), "610000006200"},
        {"two bytes", "\xc3\xa9", "e900"},
        {"three bytes", "\xe2\x82\xac", "ac20"},
        {"four bytes: surrogate pair", "\xf0\x9f\x98\x80", "3dd800de"},
        {"largest scalar", "\xf4\x8f\xbf\xbf", "ffdbffdf"},
        {"byte-order mark kept as text", "\xef\xbb\xbf", "fffe"},
    };
    for (const Case& c : cases) {
        Memory out;
        // The size goes along with the pointer, as the NUL case would otherwise end after its
        // first letter.
        EXPECT_TRUE(isUtf8(String(c.utf8.data(), c.utf8.size()))) << c.what;
        ASSERT_TRUE(utf8ToUtf16le(String(c.utf8.data(), c.utf8.size()), out)) << c.what;
        const String h = out.toHex();
        EXPECT_EQ(c.utf16le, std::string(h.array(), h.length())) << c.what;
    }
}

TEST(Utf8ToUtf16le, RefusesTextThatIsNotUtf8)
{
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"stray continuation", "a\x80"},
        {"lead without continuation", "\xc3" "a"},
        {"cut at the end", "\xe2\x82"},
        {"overlong slash", "\xc0\xaf"},
        {"overlong three bytes", "\xe0\x80\x80"},
        {"encoded surrogate", "\xed\xa0\x80"},
        {"above U+10FFFF", "\xf4\x90\x80\x80"},
        {"five-byte lead", "\xf8\x88\x80\x80\x80"},
        {"0xFF", "\xff"},
    };
    for (const Case& c : cases) {
        Memory out;
        // Old content shows that a refusal clears the output rather than merely adding nothing to
        // it.
        out.append(String("stale"));
        EXPECT_FALSE(isUtf8(String(c.bytes.data(), c.bytes.size()))) << c.what;
        EXPECT_FALSE(utf8ToUtf16le(String(c.bytes.data(), c.bytes.size()), out)) << c.what;
        EXPECT_TRUE(out.empty()) << c.what;
    }
}

}  // namespace
}  // namespace z2iveroded
