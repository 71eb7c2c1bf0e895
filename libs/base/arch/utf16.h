// UTF-8 to UTF-16LE, the text form of NTLM messages: every valid UTF-8
// text converts, without a byte-order mark; anything that is not UTF-8
// (stray continuation bytes, overlong forms, encoded surrogates, values
// above U+10FFFF, a sequence cut short) is refused whole.
#pragma once

#include "libs/base/memory.h"
#include "libs/base/string.h"

namespace z2iveroded {

// True with the UTF-16LE bytes of text in out; false with out empty when
// text is not valid UTF-8. An empty text converts to an empty result.
bool utf8ToUtf16le(const String& text, Memory& out);
// True when text is valid UTF-8 in that sense (the empty text is).
bool isUtf8(const String& text);

}  // namespace z2iveroded
