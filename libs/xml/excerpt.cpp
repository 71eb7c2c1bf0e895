/*
 * Formats a parse position as a short log line.
 */
#include "libs/xml/excerpt.h"

namespace z2iveroded {
namespace xml {
namespace detail {

String excerpt(const char* prefix, const String& text, unsigned int pos)
{
    if (pos == String::npos) {
        return prefix;
    }
    const String shown = text.substr(pos, excerptLength);
    // The first test keeps the unsigned subtraction from wrapping when pos lies past the end.
    const bool cut = pos < text.length() && text.length() - pos > excerptLength;
    return String(prefix + shown + (cut ? "..." : "") + " (offset " + toString(pos) + ")");
}

}  // namespace detail
}  // namespace xml
}  // namespace z2iveroded
