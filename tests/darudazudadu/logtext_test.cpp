// Texts from outside as they go into a log line: control bytes escaped.
#include "apps/darudazudadu/logtext.h"

#include <gtest/gtest.h>

#include <string>

using namespace z2iveroded;

namespace {

TEST(Loggable, EscapesControlBytesAndLeavesTheRest)
{
    struct Case {
        const char* name;
        std::string text;
        std::string logged;
    };
    // A line feed gets the short form \n, while the other control bytes and 0x7f become \x and two
    // lower-case hex digits: "a\rb" gives a, \x0d, b. Bytes above 0x7f pass through, which keeps
    // UTF-8 text readable.
    const Case cases[] = {
        {"plain text", "access denied", "access denied"},
        {"empty", "", ""},
        {"line feed", "a\nb\n", "a\\nb\\n"},
        {"carriage return", "a\rb", "a\\x0db"},
        {"escape sequence", "\x1b[2Kx", "\\x1b[2Kx"},
        {"tab and delete", "a\tb\x7f", "a\\x09b\\x7f"},
        {"NUL inside", std::string("a\0b", 3), "a\\x00b"},
        {"0x01 and 0x1f", "\x01z\x1f", "\\x01z\\x1f"},
        {"bytes above 0x7f and backslashes stay", "caf\xc3\xa9 \\n", "caf\xc3\xa9 \\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Passing the size keeps the "NUL inside" text at three bytes; a length found by strlen
        // would end it at "a".
        const String logged = loggable(copy(c.text.data(), static_cast<unsigned int>(c.text.size())));
        EXPECT_EQ(c.logged, std::string(logged.array(), logged.length()));
    }
}

}  // namespace
