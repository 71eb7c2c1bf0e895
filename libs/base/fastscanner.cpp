/*
 * Scans a text forwards or backwards, looking each byte up in the scanner's table of marks, and
 * defines the shared scanners.
 */
#include "libs/base/fastscanner.h"

namespace z2iveroded {

// Built at compile time, so they serve before any constructor has run.
constexpr FastScanner1 nonBlankScanner(FastScanner1::NOT_IN_SET, " \t\n\r");
constexpr FastScanner1 blankScanner(FastScanner1::IN_SET, " \t\n\r");
constexpr FastScanner1 nonDigitScanner(FastScanner1::NOT_IN_SET, "0123456789");
constexpr FastScanner1 nonHexaDigitScanner(FastScanner1::NOT_IN_SET, "0123456789abcdefABCDEF");

unsigned int FastScanner1::findNextPos(const String& text, unsigned int pos) const
{
    // Read as unsigned, bytes from 0x80 up index the table's upper half instead of becoming
    // negative where char is signed.
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.array());
    for (unsigned int p = pos; p < text.length(); ++p) {
        if (m_marked[bytes[p]]) {
            return p;
        }
    }
    return String::npos;
}

unsigned int FastScanner1::rfindNextPos(const String& text, unsigned int pos) const
{
    if (text.empty()) {
        return String::npos;
    }
    // Needs the empty test above, or length() - 1 would wrap. The clamp also keeps pos + 1 below
    // from overflowing: nonDigitScanner on "ab 7" from any pos past the end gives 2.
    if (pos >= text.length()) {
        pos = text.length() - 1;
    }
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.array());
    for (unsigned int p = pos + 1; p > 0; --p) {
        if (m_marked[bytes[p - 1]]) {
            return p - 1;
        }
    }
    return String::npos;
}

}  // namespace z2iveroded
