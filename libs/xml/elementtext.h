// What the element reader and the document reader share: the text of an
// element and its conversions to the value types of the keyed interface.
#pragma once

#include "libs/base/serialize.h"
#include "libs/base/string.h"

namespace z2iveroded {
namespace xml {

class Element;

namespace detail {

// The value of the element's first text child, hidden or not; empty when
// it has none (or for a null element).
String elementText(const Element* element);

// Base 10, never failing: the leading digits (after an optional sign),
// wrapped to the width of the target; 0 for a text without digits.
void convert(const String& text, unsigned short& value);
void convert(const String& text, unsigned int& value);
void convert(const String& text, short& value);
void convert(const String& text, int& value);

// A number or byte read through the reader's own (virtual) read of a
// String, so that a reader that overrides that read is obeyed.
template <class T>
void readNumber(IReader& reader, T& value)
{
    String text;
    reader.read(text);
    convert(text, value);
}

template <class T>
void readFirstByte(IReader& reader, T& value)
{
    String text;
    reader.read(text);
    value = static_cast<T>(text[0]);
}

// Whether the text is a boolean word: "true", "yes" (and "on" when
// onOff), "1" for true; "false", "no" (and "off"), "0" for false; the words
// in any case. Sets value only when it is one.
bool toBoolean(const String& text, bool onOff, bool& value);

}  // namespace detail
}  // namespace xml
}  // namespace z2iveroded
