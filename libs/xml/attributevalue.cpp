#include "libs/xml/attributevalue.h"

#include "libs/base/log.h"
#include "libs/xml/entities.h"
#include "libs/xml/excerpt.h"
#include "libs/xml/exceptions.h"

namespace z2iveroded {
namespace xml {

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
    const char opening = text[pos];
    String raw;
    unsigned int result;
    if (opening == '\'' || opening == '"') {
        const unsigned int closing = text.find(opening, pos + 1);
        if (closing == String::npos) {
            log(LOG_ERROR, "xml.AttributeValue", "parse", detail::excerpt("Problem with element: ", text, pos));
            throw EXmlAttributeValue("EXmlAttributeValue", __FILE__, __LINE__);
        }
        m_quote = opening == '\'' ? SIMPLE_QUOTE : DOUBLE_QUOTE;
        raw = text.range(pos + 1, closing - pos - 1);
        result = closing + 1;
    } else {
        m_quote = NO_QUOTE;
        const unsigned int terminator = text.findFirstOf(" \r\n\t>", pos + 1);
        raw = terminator == String::npos ? text.substr(pos) : text.range(pos, terminator - pos);
        result = terminator;
    }
    m_value = detail::decode(raw.trim());
    return result;
}

}  // namespace xml
}  // namespace z2iveroded
