// Texts from outside the client (the gateway's words, the names and URLs
// it sends, the paths built from them) as they go into a log line: with
// their control bytes escaped, so that one log call stays one line and no
// such text can write a line that reads as the client's own.
#pragma once

#include "libs/base/string.h"

namespace z2iveroded {

// The text with a line feed as "\n" and every other byte below 0x20, and
// 0x7f, as "\x" and two lower-case hexadecimal digits; all other bytes as
// they are. Keeps no state: any thread.
String loggable(const String& text);

}  // namespace z2iveroded
