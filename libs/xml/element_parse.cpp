// The parse of an element's start tag and content. Each nested element is
// one more call of Element::parse, so the depth is counted per thread and
// bounded by Element::ms_maxDepth.
#include "libs/xml/comment.h"
#include "libs/xml/element.h"
#include "libs/xml/entities.h"
#include "libs/xml/excerpt.h"
#include "libs/xml/exceptions.h"
#include "libs/xml/text.h"

#include "libs/base/log.h"

#include <memory>

namespace z2iveroded {
namespace xml {

namespace {

// Where a tag name ends.
const char* const nameTerminators = " \r\n\t/>";

thread_local unsigned int nestingDepth = 0;

bool isTrimmed(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\0';
}

// The view of text[from, to) without its leading and trailing blanks and
// NUL bytes (String::trim without the intermediate views); empty when
// nothing is left.
String trimmedRange(const String& text, unsigned int from, unsigned int to)
{
    const char* bytes = text.array();
    while (from < to && isTrimmed(bytes[from])) {
        ++from;
    }
    while (to > from && isTrimmed(bytes[to - 1])) {
        --to;
    }
    return from == to ? String::null : text.range(from, to - from);
}

// A tag name as stored: trimmed and folded to lower case (names are
// mostly lower case already, and then stay views of the text).
String tagName(const String& text, unsigned int from, unsigned int to)
{
    const String name = trimmedRange(text, from, to);
    for (unsigned int i = 0; i < name.length(); ++i) {
        if (name[i] >= 'A' && name[i] <= 'Z') {
            return name.lower();
        }
    }
    return name;
}

// Counts one level of element parsing on this thread for its scope.
class NestingLevel {
public:
    NestingLevel() { ++nestingDepth; }
    ~NestingLevel() { --nestingDepth; }
    NestingLevel(const NestingLevel&) = delete;
    NestingLevel& operator=(const NestingLevel&) = delete;

    bool tooDeep() const { return nestingDepth > Element::ms_maxDepth; }
};

}  // namespace

unsigned int Element::parse(const String& text, unsigned int pos)
{
    const NestingLevel level;
    if (level.tooDeep()) {
        log(LOG_TRACE, "xml.Element", "parse", detail::excerpt("nesting too deep: ", text, pos));
        throw EXmlElement("EXmlElement", __FILE__, __LINE__);
    }
    const unsigned int gt = text.find('>', pos);
    if (gt == String::npos) {
        log(LOG_TRACE, "xml.Element", "parse", "cannot parse attributes");
        throw EXmlElement("EXmlElement", __FILE__, __LINE__);
    }
    const bool emptyElement = text[gt - 1] == '/';
    parseAttributes(text, pos, emptyElement ? gt - 1 : gt);
    resolvePrefixes();
    pos = gt + 1;
    if (emptyElement) {
        m_endPos = pos;
        return pos;
    }
    return parseContent(text, pos);
}

void Element::parseAttributes(const String& text, unsigned int pos, unsigned int end)
{
    while (pos < end) {
        std::unique_ptr<Attribute> attribute(new Attribute());
        try {
            pos = attribute->parse(text, pos);
        } catch (const EXmlAttribute& e) {
            log(LOG_TRACE, "Exception", "catch", e.trace(__FILE__, __LINE__));
            throw EXmlElement("EXmlElement", __FILE__, __LINE__);
        }
        const String& name = attribute->getName();
        if (name == "xmlns") {
            if (m_namespaceSet) {
                log(LOG_TRACE, "Element", "parse", "redefinition of xmlns attribute");
            } else {
                m_namespaceSet = true;
                setNodeNamespace(attribute->getValue());
            }
        } else if (name.starts("xmlns:")) {
            m_prefixes[name.substr(6).lower()] = attribute->getValue();
        } else if (!name.empty()) {
            append(attribute.release());
        }
    }
}

void Element::resolvePrefixes()
{
    const unsigned int colon = m_name.find(':');
    if (colon != String::npos) {
        auto found = m_prefixes.find(m_name.range(0, colon));
        if (found != m_prefixes.end()) {
            setNodeNamespace(found->second);
            m_name = m_name.substr(colon + 1);
        } else {
            log(LOG_TRACE, "Element", "parse", "non-defined qualified name for element");
        }
    }
    // Declarations appended here are visited too; their "xmlns" prefix
    // makes the walk pass over them.
    for (Attribute* attribute = m_firstAttribute; attribute != nullptr; attribute = attribute->m_next) {
        const String name = attribute->getName();
        const unsigned int separator = name.find(':');
        if (separator == String::npos || name.range(0, separator) == "xmlns") {
            continue;
        }
        const String prefix = name.range(0, separator).lower();
        auto found = m_prefixes.find(prefix);
        if (found == m_prefixes.end()) {
            log(LOG_TRACE, "Element", "parse", String("non-defined qualified name for attribute : " + prefix));
            continue;
        }
        Attribute* declaration = new Attribute(true);
        declaration->setName(String("xmlns:" + prefix));
        declaration->setValue(found->second);
        append(declaration);
        attribute->setName(String(prefix + name.substr(separator)));
    }
}

unsigned int Element::parseContent(const String& text, unsigned int pos)
{
    while (true) {
        const unsigned int lt = text.find('<', pos);
        if (lt == String::npos) {
            log(LOG_TRACE, "xml.Element", "fromXml", detail::excerpt("no tag found: ", text, pos));
            appendText(text, pos, text.length());
            return String::npos;
        }
        if (text.starts("<!--", lt)) {
            Comment* comment = new Comment();
            append(comment);
            try {
                pos = comment->parse(text, lt);
            } catch (const EXmlComment& e) {
                // Nothing after a comment without end can close: the
                // element ends here as at the end of the text.
                log(LOG_TRACE, "Exception", "catch", e.trace(__FILE__, __LINE__));
                return String::npos;
            }
            continue;
        }
        if (text.starts("<?xml", lt)) {
            const unsigned int close = text.find("?>", lt + 5);
            if (close == String::npos) {
                log(LOG_TRACE, "xml.Element", "parse", detail::excerpt("bad xml file format: ", text, lt));
                throw EXmlElement("EXmlElement", __FILE__, __LINE__);
            }
            pos = close + 2;
            continue;
        }
        appendText(text, pos, lt);
        const unsigned int terminator = text.findFirstOf(nameTerminators, lt + 1);
        if (terminator == String::npos) {
            log(LOG_ERROR, "xml.element", "parse", detail::excerpt("bad xml file format: ", text, lt + 1));
            throw EXmlElement("EXmlElement", __FILE__, __LINE__);
        }
        const String name = tagName(text, lt + 1, terminator);
        if (name.empty() && text[terminator] == '/') {
            const unsigned int gt = text.find('>', terminator);
            if (gt == String::npos) {
                return String::npos;
            }
            m_endPos = gt + 1;
            return m_endPos;
        }
        pos = openChild(name, pos)->parse(text, terminator);
    }
}

void Element::appendText(const String& text, unsigned int from, unsigned int to)
{
    if (from >= to) {
        return;
    }
    const String value = trimmedRange(text, from, to);
    if (value.empty()) {
        return;
    }
    Text* node = new Text(detail::decode(value));
    node->setValuePos(from);
    append(node);
}

Element* Element::openChild(const String& name, unsigned int startPos)
{
    Element* child = new Element(name);
    append(child);
    if (const Attribute* xmlns = getAttribute("xmlns")) {
        child->setNodeNamespace(xmlns->getValue());
        child->m_prefixes = m_prefixes;
    }
    child->setStartPos(startPos);
    return child;
}

}  // namespace xml
}  // namespace z2iveroded
