#include "libs/base/logline.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <limits>

namespace z2iveroded {

namespace {

const char digits[] = "0123456789abcdef";
// The longest form of one unit of text: "\u2028".
const unsigned int longestUnit = 6;
const char markerStart[] = "\\[cut: ";
const char markerEnd[] = " bytes left out]";
// The marker with the largest count it can hold (an unsigned long).
constexpr unsigned int countDigits = std::numeric_limits<unsigned long>::digits10 + 1;
constexpr unsigned int longestMarker = sizeof markerStart - 1 + countDigits + sizeof markerEnd - 1;
// What a line needs: its bound, then its marker.
constexpr unsigned int lineRoom = LogLine::bound + longestMarker;

bool plain(unsigned char byte)
{
    return byte >= 0x20 && byte < 0x7f && byte != '\\';
}

// True when one of the eight bytes is not plain: below 0x20, 0x7f, "\" or
// with its high bit set. Each test tells only whether such a byte exists.
bool holdsOther(std::uint64_t word)
{
    const std::uint64_t ones = 0x0101010101010101ull;
    const std::uint64_t highs = 0x8080808080808080ull;
    auto holdsZero = [&](std::uint64_t v) { return (v - ones) & ~v & highs; };
    return ((word - ones * 0x20) & ~word & highs) | (word & highs) | holdsZero(word ^ (ones * 0x7f)) |
           holdsZero(word ^ (ones * '\\'));
}

// The number of plain bytes at the start of the text, eight at a time while
// they are: ordinary lines are scanned, not copied byte by byte.
unsigned int plainPrefix(const char* bytes, unsigned int length)
{
    unsigned int i = 0;
    for (; i + 8 <= length; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes + i, 8);
        if (holdsOther(word)) {
            break;
        }
    }
    while (i < length && plain(static_cast<unsigned char>(bytes[i]))) {
        ++i;
    }
    return i;
}

bool continuation(unsigned char byte)
{
    return (byte & 0xc0) == 0x80;
}

// The length of the valid UTF-8 character of more than one byte at the start
// of the text (no overlong form, no surrogate, nothing beyond U+10FFFF); 0
// when there is none.
unsigned int characterLength(const unsigned char* p, unsigned int length)
{
    const unsigned char lead = p[0];
    unsigned int n;
    unsigned char low = 0x80;
    unsigned char high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        n = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        n = 3;
        low = lead == 0xe0 ? 0xa0 : 0x80;
        high = lead == 0xed ? 0x9f : 0xbf;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        n = 4;
        low = lead == 0xf0 ? 0x90 : 0x80;
        high = lead == 0xf4 ? 0x8f : 0xbf;
    } else {
        return 0;
    }
    if (length < n || p[1] < low || p[1] > high) {
        return 0;
    }
    for (unsigned int i = 2; i < n; ++i) {
        if (!continuation(p[i])) {
            return 0;
        }
    }
    return n;
}

// One unit of text in its logged form.
struct Unit {
    // Bytes of the text it stands for.
    unsigned int consumed;
    unsigned int written;
    char form[longestUnit];
};

void escapeAs(Unit& unit, char kind, unsigned int codePoint, unsigned int hexDigits)
{
    unit.form[0] = '\\';
    unit.form[1] = kind;
    for (unsigned int i = 0; i < hexDigits; ++i) {
        unit.form[2 + i] = digits[(codePoint >> (4 * (hexDigits - 1 - i))) & 0xf];
    }
    unit.written = 2 + hexDigits;
}

// The unit at the start of a text (length > 0) whose first byte is not
// plain: an escape, or a UTF-8 character as it is.
Unit unitAt(const char* bytes, unsigned int length)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    Unit unit;
    unit.consumed = 1;
    if (p[0] == '\\' || p[0] == '\n') {
        unit.form[0] = '\\';
        unit.form[1] = p[0] == '\n' ? 'n' : '\\';
        unit.written = 2;
        return unit;
    }
    const unsigned int n = p[0] < 0x80 ? 0 : characterLength(p, length);
    if (n == 0) {
        escapeAs(unit, 'x', p[0], 2);
        return unit;
    }
    unit.consumed = n;
    const bool c1 = n == 2 && p[0] == 0xc2 && p[1] < 0xa0;
    const bool separator = n == 3 && p[0] == 0xe2 && p[1] == 0x80 && (p[2] == 0xa8 || p[2] == 0xa9);
    if (c1) {
        escapeAs(unit, 'u', p[1], 4);
    } else if (separator) {
        escapeAs(unit, 'u', 0x2000 | (p[2] - 0x80), 4);
    } else {
        std::memcpy(unit.form, bytes, n);
        unit.written = n;
    }
    return unit;
}

// Writes the logged form of the text into out while it fits into room;
// the bytes of the text that it stands for. Written holds its length.
unsigned int escapeInto(char* out, unsigned int room, const char* bytes, unsigned int length,
                        unsigned int& written)
{
    unsigned int consumed = 0;
    written = 0;
    while (consumed < length && written < room) {
        // No scan beyond what may still be written.
        const unsigned int span = std::min(length - consumed, room - written);
        const unsigned int run = plainPrefix(bytes + consumed, span);
        std::memcpy(out + written, bytes + consumed, run);
        consumed += run;
        written += run;
        if (run == span) {
            continue;
        }
        const Unit unit = unitAt(bytes + consumed, length - consumed);
        if (unit.written > room - written) {
            break;
        }
        std::memcpy(out + written, unit.form, unit.written);
        consumed += unit.consumed;
        written += unit.written;
    }
    return consumed;
}

// The value of the hexadecimal digits at p, or -1 when one is not a digit.
long hexNumber(const char* p, unsigned int digitCount)
{
    for (unsigned int i = 0; i < digitCount; ++i) {
        if (!std::isxdigit(static_cast<unsigned char>(p[i]))) {
            return -1;
        }
    }
    return to<unsigned int>(p, digitCount, 16);
}

void appendUtf8(String& text, unsigned int codePoint)
{
    char bytes[3];
    unsigned int n;
    if (codePoint < 0x80) {
        bytes[0] = static_cast<char>(codePoint);
        n = 1;
    } else if (codePoint < 0x800) {
        bytes[0] = static_cast<char>(0xc0 | codePoint >> 6);
        bytes[1] = static_cast<char>(0x80 | (codePoint & 0x3f));
        n = 2;
    } else {
        bytes[0] = static_cast<char>(0xe0 | codePoint >> 12);
        bytes[1] = static_cast<char>(0x80 | (codePoint >> 6 & 0x3f));
        bytes[2] = static_cast<char>(0x80 | (codePoint & 0x3f));
        n = 3;
    }
    text.append(bytes, n);
}

}  // namespace

String loggable(const String& text)
{
    const unsigned int length = text.length();
    if (plainPrefix(text.array(), length) == length) {
        return text;
    }
    // A few pieces at most (a unit is at most four times its bytes), each
    // with room for at least one unit.
    const unsigned int piece = length + longestUnit;
    String escaped;
    unsigned int consumed = 0;
    while (consumed < length) {
        char* out = escaped.reserve(piece);
        unsigned int written;
        consumed += escapeInto(out, piece, text.array() + consumed, length - consumed, written);
        escaped.resize(escaped.length() + written);
    }
    return escaped;
}

bool fromLoggable(const String& logged, String& text)
{
    const char* p = logged.array();
    const char* const end = p + logged.length();
    text = String();
    while (p < end) {
        const char* escape = static_cast<const char*>(std::memchr(p, '\\', static_cast<size_t>(end - p)));
        if (escape == nullptr) {
            escape = end;
        }
        text.append(p, static_cast<unsigned int>(escape - p));
        p = escape;
        if (p == end) {
            break;
        }
        const unsigned int left = static_cast<unsigned int>(end - p);
        const char kind = left > 1 ? p[1] : '\0';
        const unsigned int hexDigits = kind == 'x' ? 2 : kind == 'u' ? 4 : 0;
        const long number = hexDigits != 0 && left >= 2 + hexDigits ? hexNumber(p + 2, hexDigits) : -1;
        if (kind == '\\' || kind == 'n') {
            text.append(kind == 'n' ? '\n' : '\\');
            p += 2;
        } else if (number < 0) {
            return false;
        } else if (kind == 'x') {
            text.append(static_cast<char>(number));
            p += 4;
        } else {
            appendUtf8(text, static_cast<unsigned int>(number));
            p += 6;
        }
    }
    // Every text has one logged form, and only that form reads back: an
    // escape of a byte that needs none, upper-case digits, a surrogate, or
    // a byte that loggable escapes left bare is another one.
    return loggable(text) == logged;
}

LogLine::LogLine(String& out) : m_out(out), m_bytes(nullptr), m_used(0), m_leftOut(0)
{
    m_out.resize(0);
    m_bytes = m_out.reserve(lineRoom);
}

LogLine& LogLine::own(const char* bytes, unsigned int n)
{
    if (m_leftOut == 0 && n <= bound - m_used) {
        std::memcpy(m_bytes + m_used, bytes, n);
        m_used += n;
    } else {
        m_leftOut += n;
    }
    return *this;
}

LogLine& LogLine::text(const String& text)
{
    const unsigned int length = text.length();
    if (m_leftOut != 0) {
        m_leftOut += length;
        return *this;
    }
    unsigned int written;
    const unsigned int consumed = escapeInto(m_bytes + m_used, bound - m_used, text.array(), length, written);
    m_used += written;
    m_leftOut += length - consumed;
    return *this;
}

void LogLine::finish()
{
    if (m_leftOut != 0) {
        // In the room kept beyond the bound.
        auto put = [this](const char* bytes, unsigned int n) {
            std::memcpy(m_bytes + m_used, bytes, n);
            m_used += n;
        };
        const String count = toString(m_leftOut);
        put(markerStart, sizeof markerStart - 1);
        put(count.array(), count.length());
        put(markerEnd, sizeof markerEnd - 1);
    }
    m_out.resize(m_used);
}

}  // namespace z2iveroded
