/*
 * Walks the bytes one sequence at a time through a single strict decoder, which the check and the
 * conversion share, so both accept exactly the same texts. The conversion gathers its units in a
 * local buffer and hands them over only once the whole text has decoded. The decoder reads the
 * lead byte untested, so both loops check pos < n before each call.
 */
#include "libs/base/arch/utf16.h"

namespace z2iveroded {

namespace {

void appendUnit(Memory& out, unsigned int unit)
{
    out.append(static_cast<unsigned char>(unit & 0xFF));
    out.append(static_cast<unsigned char>(unit >> 8));
}

// The code point of the sequence at text[pos], advancing pos past it; false
// for anything that is not the shortest form of a scalar value.
bool decodeOne(const unsigned char* text, unsigned int n, unsigned int& pos, unsigned int& codePoint)
{
    const unsigned char lead = text[pos];
    unsigned int extra;
    unsigned int minimum;
    if (lead < 0x80) {
        codePoint = lead;
        ++pos;
        return true;
    } else if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        minimum = 0x80;
        codePoint = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        minimum = 0x800;
        codePoint = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        minimum = 0x10000;
        codePoint = lead & 0x07;
    } else {
        return false;
    }
    // At least the lead remains, so the subtraction cannot wrap. With two bytes left, a three-byte
    // lead (extra 2) is refused before the loop reads past the end.
    if (n - pos <= extra) {
        return false;
    }
    for (unsigned int i = 1; i <= extra; ++i) {
        const unsigned char next = text[pos + i];
        if ((next & 0xC0) != 0x80) {
            return false;
        }
        codePoint = (codePoint << 6) | (next & 0x3F);
    }
    // The bytes C0 80 decode to 0, below the minimum 0x80, and are refused here as overlong.
    if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
        return false;
    }
    pos += extra + 1;
    return true;
}

}  // namespace

bool isUtf8(const String& text)
{
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.array());
    const unsigned int n = text.length();
    unsigned int pos = 0;
    unsigned int codePoint;
    while (pos < n) {
        if (!decodeOne(bytes, n, pos, codePoint)) {
            return false;
        }
    }
    return true;
}

bool utf8ToUtf16le(const String& text, Memory& out)
{
    out.clear();
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.array());
    const unsigned int n = text.length();
    Memory converted;
    converted.reserve(2 * n);
    unsigned int pos = 0;
    while (pos < n) {
        unsigned int codePoint;
        if (!decodeOne(bytes, n, pos, codePoint)) {
            return false;
        }
        if (codePoint >= 0x10000) {
            // For U+1F600 this leaves 0xF600: the top ten bits, 0x3D, give 0xD83D and the low ten,
            // 0x200, give 0xDE00.
            codePoint -= 0x10000;
            appendUnit(converted, 0xD800 | (codePoint >> 10));
            appendUnit(converted, 0xDC00 | (codePoint & 0x3FF));
        } else {
            appendUnit(converted, codePoint);
        }
    }
    out = converted;
    return true;
}

}  // namespace z2iveroded
