// The form of one log line, as every writer of the log (the files, standard
// output and error, the system log) puts it out: one call, one line. Any
// text in a line may come from outside (a gateway's words, a document it
// sends, a name it gives), so no byte sequence of a text can end the line
// early or reach a terminal or a file as a control; and a line has a bound,
// so that no text can fill the log with one line.
//
// The escaped form of a text: "\" as "\\", a line feed as "\n", every other
// byte below 0x20 and 0x7f as "\x" and two lower-case hexadecimal digits,
// the C1 controls (U+0080 to U+009F) and U+2028 and U+2029 as "\u" and four
// such digits, and each byte that is not part of valid UTF-8 as "\xNN".
// Printable ASCII (but "\") and the rest of valid UTF-8 stay as they are, so
// an ordinary text reads exactly as it was written, and the escaped form
// reads back to the very bytes (fromLoggable).
#pragma once

#include "libs/base/string.h"

namespace z2iveroded {

// The escaped form of the text; the text itself when nothing in it needs
// escaping. Keeps no state: any thread.
String loggable(const String& text);

// Reads back into text what loggable wrote: true exactly when logged is
// loggable(text). Any other form (an escape for a byte that needs none,
// upper-case digits, a surrogate, a truncated escape, a byte bare that
// loggable escapes) is false, with text unspecified.
bool fromLoggable(const String& logged, String& text);

// Builds one line into a String whose buffer is kept from line to line: the
// program's own pieces as they are, the texts escaped, and the whole cut
// after bound bytes, at the start of an escape or of a UTF-8 character,
// with the marker "\[cut: N bytes left out]" (N counts the bytes of the
// pieces and texts as they were given). The marker's single "\" is one no
// escaped text holds. Not shared between threads.
class LogLine {
public:
    // The most bytes of a line before its marker.
    static constexpr unsigned int bound = 8192;

    // Starts an empty line in out.
    explicit LogLine(String& out);
    LogLine(const LogLine&) = delete;
    LogLine& operator=(const LogLine&) = delete;

    // The program's own bytes, all or none of them.
    LogLine& own(const char* bytes, unsigned int n);
    LogLine& own(const String& piece) { return own(piece.array(), piece.length()); }
    // A text of any origin, escaped.
    LogLine& text(const String& text);
    // Ends the line, with its marker when anything was left out.
    void finish();

private:
    String& m_out;
    char* m_bytes;
    unsigned int m_used;
    // Bytes given after the line reached its bound.
    unsigned long m_leftOut;
};

}  // namespace z2iveroded
