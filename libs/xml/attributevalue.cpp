/*
 * Holds an attribute value as plain text and converts it from and to the form it has in a tag.
 * Reading takes two steps: scan finds the quote kind and the byte range, then stored trims and
 * decodes that range. Both parse and the constructor that takes a Scan go through stored, so they
 * keep the same text for the same input. Writing goes through toString, where the quote kind
 * decides the quotes and which quote characters are escaped.
 */
#include "libs/xml/attributevalue.h"

#include "libs/base/fastscanner.h"
#include "libs/base/log.h"
#include "libs/xml/entities.h"
#include "libs/xml/excerpt.h"
#include "libs/xml/exceptions.h"

namespace z2iveroded {
namespace xml {

namespace {

// Where a value without quotes ends.
constexpr FastScanner1 bareValueEnd(FastScanner1::IN_SET, " \r\n\t>");

}  // namespace

AttributeValue::AttributeValue() : m_value(), m_quote(DOUBLE_QUOTE) {}

void AttributeValue::setValue(const String& value)
{
    m_value = value.trim();
}

String AttributeValue::getQuoteString() const
{
    switch (m_quote) {
    case SIMPLE_QUOTE:
        return "simple";
    case DOUBLE_QUOTE:
        return "double";
    default:
        return "no";
    }
}

void AttributeValue::setQuoteString(const String& kind)
{
    if (kind.equalsNoCase2("double")) {
        m_quote = DOUBLE_QUOTE;
    } else if (kind.equalsNoCase2("simple")) {
        m_quote = SIMPLE_QUOTE;
    } else {
        m_quote = NO_QUOTE;
    }
}

String AttributeValue::toString() const
{
    switch (m_quote) {
    case SIMPLE_QUOTE:
        return String('\'' + detail::escape(m_value, "'") + '\'');
    case DOUBLE_QUOTE:
        return String('"' + detail::escape(m_value, "\"") + '"');
    default:
        return detail::escape(m_value, "\"'");
    }
}

unsigned int AttributeValue::parse(const String& text, unsigned int pos)
{
    pos = text.searchNoSpace(pos);
    if (pos == String::npos) {
        return String::npos;
    }
    // A quote without its closing twin throws here, before either member is assigned, so the
    // earlier value and quote kind stay.
    const Scan found = scan(text, pos);
    m_quote = found.quote;
    m_value = stored(text, found, nullptr);
    return found.next;
}

AttributeValue::AttributeValue(const String& text, const Scan& scan, detail::NodeArena* arena)
    : m_value(stored(text, scan, arena)), m_quote(scan.quote)
{
}

AttributeValue::Scan AttributeValue::scan(const String& text, unsigned int pos)
{
    const char opening = text[pos];
    if (opening == '\'' || opening == '"') {
        const unsigned int closing = text.find(opening, pos + 1);
        if (closing == String::npos) {
            log(LOG_ERROR, "xml.AttributeValue", "parse", detail::excerpt("Problem with element: ", text, pos));
            throw EXmlAttributeValue("EXmlAttributeValue", __FILE__, __LINE__);
        }
        return Scan{opening == '\'' ? SIMPLE_QUOTE : DOUBLE_QUOTE, pos + 1, closing, closing + 1};
    }
    // For the text 12> at pos 0 the terminator is at 2: the range is [0, 2) and next is 2, which
    // leaves the > to the caller. When the text ends first, the range runs to its length while
    // next stays String::npos.
    const unsigned int terminator = bareValueEnd.findNextPos(text, pos + 1);
    return Scan{NO_QUOTE, pos, terminator == String::npos ? text.length() : terminator, terminator};
}

String AttributeValue::stored(const String& text, const Scan& scan, detail::NodeArena* arena)
{
    unsigned int from = scan.from;
    unsigned int to = scan.to;
    // Trimming must come before decoding, so that a blank written as a character reference at
    // either end survives.
    detail::trimBounds(text, from, to);
    return detail::decode(text, from, to, arena);
}

}  // namespace xml
}  // namespace z2iveroded
