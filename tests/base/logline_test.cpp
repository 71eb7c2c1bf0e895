/*
 * Checks how a text is made fit for one log line, and how it is read back. loggable escapes what
 * could break or disguise a line, and fromLoggable restores the bytes but accepts no spelling that
 * loggable would not have written. LogLine puts pieces of the program's own and escaped texts into
 * one String, stops at a bound and ends a cut line with a count of the bytes left out.
 */
#include "libs/base/logline.h"

#include <gtest/gtest.h>

#include <string>

namespace z2iveroded {
namespace {

// Passes the length along, so a NUL inside the bytes does not end the String early.
String own(const std::string& bytes)
{
    return copy(bytes.data(), static_cast<unsigned int>(bytes.size()));
}

std::string bytesOf(const String& s)
{
    return std::string(s.array(), s.length());
}

TEST(Loggable, EscapesWhatCouldEndOrForgeALineAndReadsBack)
{
    struct Case {
        const char* name;
        std::string text;
        std::string logged;
    };
    const Case cases[] = {
        {"plain text", "access denied: 42 (a/b) ~", "access denied: 42 (a/b) ~"},
        {"empty", "", ""},
        {"line feed", "a\nb\n", "a\\nb\\n"},
        {"CR LF", "a\r\nb", "a\\x0d\\nb"},
        {"bare CR", "a\rb", "a\\x0db"},
        {"terminal title, cleared screen, hidden text", "\x1b]0;owned\a\x1b[2J\x1b[8mx",
         "\\x1b]0;owned\\x07\\x1b[2J\\x1b[8mx"},
        {"tab and DEL", "a\tb\x7f", "a\\x09b\\x7f"},
        {"NUL inside", std::string("a\0b", 3), "a\\x00b"},
        {"a backslash and n", "a\\nb", "a\\\\nb"},
        {"backslashes", "\\\\x41\\", "\\\\\\\\x41\\\\"},
        {"C1 CSI and NEL", "a\xc2\x9b" "2J\xc2\x85", "a\\u009b2J\\u0085"},
        {"first and last C1", "\xc2\x80\xc2\x9f", "\\u0080\\u009f"},
        {"line and paragraph separators", "a\xe2\x80\xa8" "b\xe2\x80\xa9", "a\\u2028b\\u2029"},
        {"UTF-8 beside the controls", "caf\xc3\xa9 \xc2\xa0\xe2\x80\xa7 \xe6\x97\xa5 \xf0\x9f\x94\x91",
         "caf\xc3\xa9 \xc2\xa0\xe2\x80\xa7 \xe6\x97\xa5 \xf0\x9f\x94\x91"},
        {"lone continuation and C1 byte", "\x80\x9b", "\\x80\\x9b"},
        {"sequence cut by the end", "a\xe2\x80", "a\\xe2\\x80"},
        {"sequence cut by a plain byte", "\xc3x", "\\xc3x"},
        {"overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
        {"overlong three bytes", "\xe0\x80\xaf", "\\xe0\\x80\\xaf"},
        {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"bytes never in UTF-8", "\xfe\xff", "\\xfe\\xff"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.logged, bytesOf(loggable(own(c.text))));
        String back;
        // Reads the expected form, not the output of loggable, so each direction is checked by
        // itself.
        ASSERT_TRUE(fromLoggable(own(c.logged), back));
        EXPECT_EQ(c.text, bytesOf(back));
    }
}

TEST(Loggable, ReadingBackRefusesFormsNeverWritten)
{
    struct Case {
        const char* name;
        std::string logged;
    };
    // A text has one logged form only. \x41 is refused because A is written plain, and caf\xc3\xa9
    // because those two bytes form a valid character that stays as it is.
    const Case cases[] = {
        {"a lone backslash", "\\"},
        {"a backslash at the end", "a\\"},
        {"an unknown escape", "\\t"},
        {"a truncated byte escape", "\\x4"},
        {"a truncated character escape", "\\u20"},
        {"a byte escape without digits", "\\xg1"},
        {"a character escape without digits", "\\u20z8"},
        {"the cut marker", "\\[cut: 3 bytes left out]"},
        {"an escaped plain byte", "\\x41"},
        {"an escaped plain character", "\\u0041"},
        {"a backslash as a byte escape", "\\x5c"},
        {"a line feed as a byte escape", "\\x0a"},
        {"a control as a character escape", "\\u001b"},
        {"upper-case byte digits", "\\x1B"},
        {"upper-case character digits", "\\u009B"},
        {"a surrogate", "\\ud800"},
        {"an upper-case surrogate", "\\uD800"},
        {"an escaped printable character", "\\u00e9"},
        {"a valid character as byte escapes", "caf\\xc3\\xa9"},
        {"a separator as byte escapes", "\\xe2\\x80\\xa8"},
        {"a bare control", "a\tb"},
        {"a bare line feed", "a\nb"},
        {"a bare C1 control", "a\xc2\x85"},
        {"a bare separator", "a\xe2\x80\xa8"},
        {"a bare byte outside UTF-8", "a\xff"},
        {"a bare sequence cut short", "a\xe2\x80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        String text;
        EXPECT_FALSE(fromLoggable(own(c.logged), text));
    }
}

// A piece of the program's own and a text through a line.
std::string written(const std::string& head, const std::string& text)
{
    String out;
    LogLine line(out);
    line.own(head.data(), static_cast<unsigned int>(head.size())).text(own(text));
    // The line is finished before out is read: the count in the marker takes in later pieces too,
    // so it is known only after the last one.
    line.finish();
    return bytesOf(out);
}

// Opens with a backslash and a bracket, which is no escape. A text that holds the same words gets
// its backslash doubled and so cannot pass for a real cut.
std::string marker(unsigned long leftOut)
{
    return "\\[cut: " + std::to_string(leftOut) + " bytes left out]";
}

TEST(LogLine, CutsAfterItsBoundAtTheStartOfAUnitAndCountsTheRest)
{
    const std::string head = "[t] ERROR C.m ";
    // The program's own piece uses up part of the bound, and the text gets what remains.
    const unsigned int room = LogLine::bound - static_cast<unsigned int>(head.size());
    const std::string separator = "\xe2\x80\xa8";
    struct Case {
        const char* name;
        std::string text;
        // The start of the text that the line holds.
        size_t kept;
    };
    // The leading a takes one byte and whole units fill the rest. With a room of 10, line feeds
    // would keep 1 + 9 / 2 = 5 bytes, written as 9, and separators 1 + 9 / 6 * 3 = 4 bytes,
    // written as 7. The division has to come first, as it drops the unit that does not fit.
    const Case cases[] = {
        {"exactly the bound", std::string(room, 'a'), room},
        {"one byte beyond", std::string(room + 1, 'a'), room},
        {"a megabyte", std::string(1 << 20, 'a'), room},
        // Each line feed takes two bytes, after one: the last that fits
        // is whole.
        {"escapes across the bound", "a" + std::string(room, '\n'), 1 + (room - 1) / 2},
        // Three bytes each, written as six: no part of one is written.
        {"separators across the bound", [&] {
             std::string text = "a";
             while (text.size() < room) {
                 text += separator;
             }
             return text;
         }(), 1 + (room - 1) / 6 * 3},
        // A character of four bytes that would end past the bound.
        {"UTF-8 across the bound", std::string(room - 2, 'a') + "\xf0\x9f\x94\x91", room - 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string line = written(head, c.text);
        const std::string logged = bytesOf(loggable(own(c.text.substr(0, c.kept))));
        // The marker counts bytes of the text before escaping, not the bytes they would have taken
        // in the line.
        const std::string cut = c.kept == c.text.size() ? "" : marker(c.text.size() - c.kept);
        EXPECT_EQ(head + logged + cut, line);
        // The bound holds for the line without its marker, which comes on top.
        EXPECT_LE(line.size() - cut.size(), LogLine::bound);
    }
}

TEST(LogLine, PiecesAfterTheCutAreCountedNotWritten)
{
    String out;
    LogLine line(out);
    line.own("[", 1).text(own(std::string(LogLine::bound, 'x'))).own("] ", 2).text(String("tail"));
    line.finish();
    // The bracket takes one byte of the bound, so one x is left out, then the two bytes of the
    // second own piece and the four of tail: 7 in all.
    EXPECT_EQ("[" + std::string(LogLine::bound - 1, 'x') + marker(1 + 2 + 4), bytesOf(out));
}

}  // namespace
}  // namespace z2iveroded
