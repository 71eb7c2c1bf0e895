/*
 * Turns an element into a typed value in two steps: elementText picks the string, then convert or
 * toBoolean interprets it.
 */
#include "libs/xml/elementtext.h"

#include "libs/xml/element.h"
#include "libs/xml/text.h"

namespace z2iveroded {
namespace xml {
namespace detail {

String elementText(const Element* element)
{
    if (element == nullptr) {
        return String::null;
    }
    // Stops at the first text child: with children "a", an element, then "c", the result is "a".
    for (const Node* child = element->getFirstChild(); child != nullptr; child = child->getNextSibling()) {
        if (child->getNodeType() == Node::TEXT) {
            return child->getNodeValue();
        }
    }
    return String::null;
}

void convert(const String& text, unsigned short& value)
{
    value = toUint16(text, 10);
}

void convert(const String& text, unsigned int& value)
{
    value = toUint32(text, 10);
}

void convert(const String& text, short& value)
{
    value = toInt16(text, 10);
}

void convert(const String& text, int& value)
{
    value = toInt32(text, 10);
}

bool toBoolean(const String& text, bool onOff, bool& value)
{
    const String word = text.lower();
    // Without onOff, "on" matches neither list, so the function returns false and leaves value
    // untouched; callers must test the result before using value.
    if (word == "true" || word == "yes" || (onOff && word == "on") || text == "1") {
        value = true;
        return true;
    }
    if (word == "false" || word == "no" || (onOff && word == "off") || text == "0") {
        value = false;
        return true;
    }
    return false;
}

}  // namespace detail
}  // namespace xml
}  // namespace z2iveroded
