// The value of an XML attribute: its text and the quote kind it is written
// with. A plain value type.
#pragma once

#include "libs/base/string.h"
#include "libs/xml/nodememory.h"

namespace z2iveroded {
namespace xml {

class AttributeValue {
public:
    enum QuoteKind : int {
        SIMPLE_QUOTE = 0,  // between apostrophes
        DOUBLE_QUOTE = 1,  // between quotation marks
        NO_QUOTE = 2,      // bare
    };

    // Empty, DOUBLE_QUOTE.
    AttributeValue();

    const String& getValue() const { return m_value; }
    // Stores the value without its leading and trailing NUL, TAB, LF, CR
    // and blanks.
    void setValue(const String& value);
    bool empty() const { return m_value.empty(); }
    bool hasQuote() const { return m_quote != NO_QUOTE; }
    QuoteKind getQuoteKind() const { return m_quote; }
    void setDoubleQuote() { m_quote = DOUBLE_QUOTE; }
    // "simple", "double" or "no".
    String getQuoteString() const;
    // "double" or "simple" in any case pick those kinds; any other text
    // picks NO_QUOTE.
    void setQuoteString(const String& kind);

    // The value as written in a tag: within its quotes, with the markup
    // characters, its own quote character (both for a bare value) and the
    // blanks at its ends as references, so that parsing gives it back.
    String toString() const;

    // Reads a value (quoted or bare) from text at pos, blanks first. Returns
    // the offset just past it, or String::npos when the text ends first (a
    // bare value running to the end is still stored). The value is trimmed
    // and its character references decoded. A quote without its closing
    // twin logs "Problem with element: " with a short excerpt and throws
    // EXmlAttributeValue.
    unsigned int parse(const String& text, unsigned int pos);

private:
    // Attribute reads values in place.
    friend class Attribute;

    // Where a value lies in the text: its quote kind, the bytes between its
    // quotes (or the bare run) as [from, to), and the offset just past it
    // (String::npos when the text ends first).
    struct Scan {
        QuoteKind quote;
        unsigned int from;
        unsigned int to;
        unsigned int next;
    };

    // Finds the value that starts at pos, a byte that is not blank; fails
    // as parse does.
    static Scan scan(const String& text, unsigned int pos);
    // The value as stored: trimmed, its references decoded (into the
    // arena's value space when there is one).
    static String stored(const String& text, const Scan& scan, detail::NodeArena* arena);
    AttributeValue(const String& text, const Scan& scan, detail::NodeArena* arena);

    String m_value;
    QuoteKind m_quote;
};

}  // namespace xml
}  // namespace z2iveroded
