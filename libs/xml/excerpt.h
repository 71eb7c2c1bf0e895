// The log text of a parse error: a short excerpt of the document and the
// offset where it was taken, never the rest of the document, which may hold
// a stored password.
#pragma once

#include "libs/base/string.h"

namespace z2iveroded {
namespace xml {
namespace detail {

// The longest excerpt, in bytes.
constexpr unsigned int excerptLength = 24;

// prefix, at most excerptLength bytes of text from pos ("..." after them
// when the text goes on), then " (offset <pos>)". A pos at or past the end
// gives an empty excerpt; String::npos (no position) the prefix alone.
String excerpt(const char* prefix, const String& text, unsigned int pos);

}  // namespace detail
}  // namespace xml
}  // namespace z2iveroded
