// Character references in XML text and attribute values: what the writers
// escape so that a value reads back byte for byte, and what the parser
// decodes. Values are trimmed of NUL, TAB, LF, CR and blanks when they are
// read, so those bytes at either end of a value are written as numeric
// references, which the trimming does not touch.
#pragma once

#include "libs/base/string.h"

namespace z2iveroded {
namespace xml {
namespace detail {

// "&", "<" and ">" as entity references, each byte of quotes as its
// reference ("&quot;" or "&#39;"), and the blank bytes at both ends as
// numeric references. The value itself, shared, when nothing needs it.
String escape(const String& value, const char* quotes = "");

// The text with the predefined entity references (amp, lt, gt, quot, apos)
// and the decimal and hexadecimal character references replaced by their
// characters, UTF-8 encoded above 127. A reference that is malformed,
// unknown, or names no Unicode scalar value stays as written. The text
// itself, shared, when it holds no "&".
String decode(const String& text);

}  // namespace detail
}  // namespace xml
}  // namespace z2iveroded
