#include "libs/xml/attribute.h"

#include "libs/base/exceptions.h"
#include "libs/base/fastscanner.h"
#include "libs/base/log.h"
#include "libs/xml/exceptions.h"

namespace z2iveroded {
namespace xml {

namespace {

// Where an attribute name ends.
constexpr FastScanner1 attributeNameSkipper(FastScanner1::IN_SET, ">/= \r\t\n");

}  // namespace

Attribute::Attribute() : Attribute(false) {}

Attribute::Attribute(const bool& hasValue)
    : m_name(), m_hasValue(hasValue), m_value(), m_next(nullptr), m_previous(nullptr)
{
}

Attribute::~Attribute()
{
    Attribute* next = m_next;
    while (next != nullptr) {
        Attribute* after = next->m_next;
        next->m_next = nullptr;
        delete next;
        next = after;
    }
}

String Attribute::toString() const
{
    if (!m_hasValue) {
        return m_name;
    }
    if (m_name == "xmlns" && m_value.empty()) {
        return String::null;
    }
    if (m_value.empty() && !m_value.hasQuote()) {
        return String(m_name + '=');
    }
    return String(m_name + '=' + m_value.toString());
}

unsigned int Attribute::parse(const String& text, unsigned int pos)
{
    pos = nonBlankScanner.findNextPos(text, pos);
    if (pos == String::npos) {
        return String::npos;
    }
    const unsigned int nameEnd = attributeNameSkipper.findNextPos(text, pos);
    const String name = nameEnd == String::npos ? text.substr(pos) : text.range(pos, nameEnd - pos);
    if (name.empty()) {
        return String::npos;
    }
    m_name = name;
    pos = nameEnd == String::npos ? String::npos : nonBlankScanner.findNextPos(text, nameEnd);
    if (pos == String::npos) {
        return String::npos;
    }
    if (text[pos] != '=') {
        m_hasValue = false;
        return pos;
    }
    pos = nonBlankScanner.findNextPos(text, pos + 1);
    if (pos == String::npos) {
        log(LOG_ERROR, "Attribute", "parse", "invalid attribute value (missing value with =)");
        throw EXmlAttribute("EXmlAttribute", __FILE__, __LINE__);
    }
    m_hasValue = true;
    try {
        pos = m_value.parse(text, pos);
    } catch (const EXmlAttributeValue& e) {
        log(LOG_TRACE, "Exception", "catch", e.trace(__FILE__, __LINE__));
        throw EXmlAttribute("EXmlAttribute", __FILE__, __LINE__);
    }
    if (pos != String::npos) {
        pos = nonBlankScanner.findNextPos(text, pos);
    }
    if (pos == String::npos || text[pos] == '>' || text[pos] == '/') {
        return String::npos;
    }
    return pos;
}

void Attribute::write(IReader& reader)
{
    String value;
    reader.read(m_name);
    reader.read(value);
    m_value.setDoubleQuote();
    m_value.setValue(value);
}

void Attribute::read(IWriter& writer) const
{
    writer.write(m_name);
    writer.write(m_value.getValue());
}

void Attribute::write(IKeyReader&)
{
    throw ENotImplemented("ENotImplemented", __FILE__, __LINE__);
}

void Attribute::read(IKeyWriter&) const
{
    throw ENotImplemented("ENotImplemented", __FILE__, __LINE__);
}

}  // namespace xml
}  // namespace z2iveroded
