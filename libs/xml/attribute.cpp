/*
 * Reads one markup attribute from text and turns it back into text. Parsing has two steps that
 * share a Scan record: scanName finds the name's range, then scanValue must continue from the
 * position it left and records whether a value follows. parse copies the result into an existing
 * attribute, while the private constructor builds a new one from a finished scan. Attributes form
 * a linked list, and deleting one deletes those after it.
 */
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

static_assert(alignof(Attribute) <= detail::NodeMemory::ms_alignment, "attributes fit the node memory");

}  // namespace

Attribute::Attribute() : Attribute(false) {}

Attribute::Attribute(const bool& hasValue)
    : m_name(), m_hasValue(hasValue), m_value(), m_next(nullptr), m_previous(nullptr)
{
}

Attribute::~Attribute()
{
    // Each successor is unlinked before it is deleted, so its own destructor finds no list to
    // walk. Without that, deletion would recurse once per attribute.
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
    // An xmlns with an empty value gives the null string, not a name with an empty value.
    if (m_name == "xmlns" && m_value.empty()) {
        return String::null;
    }
    if (m_value.empty() && !m_value.hasQuote()) {
        return String(m_name + '=');
    }
    return String(m_name + '=' + m_value.toString());
}

// Returns where the next attribute may start, or npos when there is no name or nothing more to
// read.
unsigned int Attribute::parse(const String& text, unsigned int pos)
{
    Scan scan = scanName(text, pos);
    if (scan.nameLength == 0) {
        return String::npos;
    }
    m_name = text.range(scan.nameFrom, scan.nameLength);
    try {
        scanValue(text, scan);
    } catch (const EXmlAttribute&) {
        // A value that fails leaves the attribute marked as having one.
        m_hasValue = m_hasValue || scan.mark == ValueMark::GIVEN;
        throw;
    }
    // UNSEEN, where the text ends after the name, leaves the flag and value as they were.
    if (scan.mark == ValueMark::GIVEN) {
        m_hasValue = true;
        m_value = AttributeValue(text, scan.value, nullptr);
    } else if (scan.mark == ValueMark::NONE) {
        m_hasValue = false;
    }
    return scan.next;
}

Attribute::Attribute(const String& text, const Scan& scan, detail::NodeArena* arena)
    : m_name(text.range(scan.nameFrom, scan.nameLength)),
      m_hasValue(scan.mark == ValueMark::GIVEN),
      m_value(scan.mark == ValueMark::GIVEN ? AttributeValue(text, scan.value, arena) : AttributeValue()),
      m_next(nullptr),
      m_previous(nullptr)
{
}

Attribute::Scan Attribute::scanName(const String& text, unsigned int pos)
{
    Scan scan{0, 0, ValueMark::UNSEEN, {}, String::npos};
    pos = nonBlankScanner.findNextPos(text, pos);
    if (pos == String::npos) {
        return scan;
    }
    // For "  id=x" the name starts at 2 and ends at 4, so the length is 2 and next is 4.
    const unsigned int nameEnd = attributeNameSkipper.findNextPos(text, pos);
    scan.nameFrom = pos;
    scan.nameLength = (nameEnd == String::npos ? text.length() : nameEnd) - pos;
    scan.next = nameEnd;
    return scan;
}

void Attribute::scanValue(const String& text, Scan& scan)
{
    unsigned int pos = scan.next == String::npos ? String::npos : nonBlankScanner.findNextPos(text, scan.next);
    if (pos == String::npos) {
        scan.next = String::npos;
        return;
    }
    // In "a b" the scan stops at b, so a has no value and next is 2.
    if (text[pos] != '=') {
        scan.mark = ValueMark::NONE;
        scan.next = pos;
        return;
    }
    pos = nonBlankScanner.findNextPos(text, pos + 1);
    if (pos == String::npos) {
        log(LOG_ERROR, "Attribute", "parse", "invalid attribute value (missing value with =)");
        throw EXmlAttribute("EXmlAttribute", __FILE__, __LINE__);
    }
    // Set before the value is scanned, so that parse can still see the mark if the scan throws.
    scan.mark = ValueMark::GIVEN;
    try {
        scan.value = AttributeValue::scan(text, pos);
    } catch (const EXmlAttributeValue& e) {
        log(LOG_TRACE, "Exception", "catch", e.trace(__FILE__, __LINE__));
        throw EXmlAttribute("EXmlAttribute", __FILE__, __LINE__);
    }
    pos = scan.value.next;
    if (pos != String::npos) {
        pos = nonBlankScanner.findNextPos(text, pos);
    }
    // A closing > or / after the value ends the attributes.
    scan.next = pos == String::npos || text[pos] == '>' || text[pos] == '/' ? String::npos : pos;
}

void Attribute::write(IReader& reader)
{
    String value;
    reader.read(m_name);
    reader.read(value);
    m_value.setDoubleQuote();
    m_value.setValue(value);
}

// Name then value, the order in which write takes them back.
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
