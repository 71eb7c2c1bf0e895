// Character references in XML text and attribute values: what the writers
// escape so that a value reads back byte for byte, and what the parser
// decodes. Values are trimmed of NUL, TAB, LF, CR and blanks when they are
// read, so those bytes at either end of a value are written as numeric
// references, which the trimming does not touch.
#pragma once

#include "libs/base/string.h"
#include "libs/xml/nodememory.h"

namespace z2iveroded {
namespace xml {
namespace detail {

// "&", "<" and ">" as entity references, each byte of quotes as its
// reference ("&quot;" or "&#39;"), and the blank bytes at both ends as
// numeric references. The value itself, shared, when nothing needs it.
String escape(const String& value, const char* quotes = "");

// Whether a value loses the byte at its ends when it is read: NUL, TAB,
// LF, CR and blank.
inline bool isTrimmed(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\0';
}

// Narrows [from, to) of the text to its bytes between the trimmed runs at
// both ends; from == to when nothing else is left.
void trimBounds(const String& text, unsigned int& from, unsigned int& to);

// The bytes of text[from, to) with the predefined entity references (amp,
// lt, gt, quot, apos) and the decimal and hexadecimal character references
// replaced by their characters, UTF-8 encoded above 127. A reference that
// is malformed, unknown, or names no Unicode scalar value stays as written.
// A view of the text when no reference was replaced; otherwise the decoded
// bytes in the arena's value space, or without an arena in a block of
// their own.
String decode(const String& text, unsigned int from, unsigned int to, NodeArena* arena = nullptr);

}  // namespace detail
}  // namespace xml
}  // namespace z2iveroded
