/*
 * Escapes control bytes in two steps: a scan for the first one, which lets a text without any
 * return unchanged, then a byte-by-byte copy from there on.
 */
#include "apps/darudazudadu/logtext.h"

namespace z2iveroded {

namespace {

bool isControl(unsigned char byte)
{
    return byte < 0x20 || byte == 0x7f;
}

}  // namespace

String loggable(const String& text)
{
    const char* const bytes = text.array();
    const unsigned int length = text.length();
    unsigned int clean = 0;
    while (clean < length && !isControl(static_cast<unsigned char>(bytes[clean]))) {
        ++clean;
    }
    if (clean == length) {
        return text;
    }
    static const char digits[] = "0123456789abcdef";
    String escaped;
    escaped.append(bytes, clean);
    for (unsigned int i = clean; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte == '\n') {
            escaped.append("\\n");
        } else if (isControl(byte)) {
            // The high four bits pick the first digit and the low four the second: 0x1b gives "1"
            // and "b". The array has no terminating zero, hence the explicit length.
            const char hex[] = {'\\', 'x', digits[byte >> 4], digits[byte & 0xf]};
            escaped.append(hex, sizeof hex);
        } else {
            escaped.append(static_cast<char>(byte));
        }
    }
    return escaped;
}

}  // namespace z2iveroded
