// The parse of an element's start tag and content. Each nested element is
// one more call, so the depth is counted and bounded by
// Element::ms_maxDepth. A parse makes every node and attribute in one arena
// and each stored name or value in one step from the text, as a view of it
// where nothing was decoded or folded.
#include "libs/xml/comment.h"
#include "libs/xml/element.h"
#include "libs/xml/entities.h"
#include "libs/xml/excerpt.h"
#include "libs/xml/exceptions.h"
#include "libs/xml/text.h"

#include "libs/base/fastscanner.h"
#include "libs/base/log.h"

#include <cstring>

namespace z2iveroded {
namespace xml {

namespace {

// Log and exception texts name the unit, libs/xml/element, whose parse this
// file holds.
const char unitFile[] = "element.cpp";

constexpr FastScanner1 tagNameTerminators(FastScanner1::IN_SET, " \r\n\t/>");

// String::find of one byte without its call: the parse looks for the
// next "<" or ">" several times per element.
unsigned int findByte(const String& text, char c, unsigned int pos)
{
    if (pos >= text.length()) {
        return String::npos;
    }
    const char* bytes = text.array();
    const void* hit = std::memchr(bytes + pos, c, text.length() - pos);
    return hit == nullptr ? String::npos : static_cast<unsigned int>(static_cast<const char*>(hit) - bytes);
}

bool equals(const String& text, unsigned int from, unsigned int length, const char* literal, unsigned int n)
{
    return length == n && text.starts(literal, n, from);
}

// A tag name as stored: folded to lower case (names are mostly lower case
// already, and then stay views of the text).
String tagName(const String& text, unsigned int from, unsigned int to)
{
    const char* bytes = text.array();
    for (unsigned int i = from; i < to; ++i) {
        if (bytes[i] >= 'A' && bytes[i] <= 'Z') {
            return text.range(from, to - from).lower();
        }
    }
    return text.range(from, to - from);
}

}  // namespace

Element::Element(const String& text, unsigned int from, unsigned int to)
    : Node(ELEMENT), m_name(tagName(text, from, to))
{
}

unsigned int Element::tagNameEnd(const String& text, unsigned int pos)
{
    return tagNameTerminators.findNextPos(text, pos);
}

unsigned int Element::parse(const String& text, unsigned int pos)
{
    detail::NodeArena arena;
    return parseTag(text, pos, arena, 1);
}

unsigned int Element::parseTag(const String& text, unsigned int pos, detail::NodeArena& arena, unsigned int depth)
{
    if (depth > ms_maxDepth) {
        log(LOG_TRACE, "xml.Element", "parse", detail::excerpt("nesting too deep: ", text, pos));
        throw EXmlElement("EXmlElement", unitFile, __LINE__);
    }
    const unsigned int gt = findByte(text, '>', pos);
    if (gt == String::npos) {
        log(LOG_TRACE, "xml.Element", "parse", "cannot parse attributes");
        throw EXmlElement("EXmlElement", unitFile, __LINE__);
    }
    const bool emptyElement = text[gt - 1] == '/';
    parseAttributes(text, pos, emptyElement ? gt - 1 : gt, arena);
    resolvePrefixes(arena);
    pos = gt + 1;
    if (emptyElement) {
        m_endPos = pos;
        return pos;
    }
    return parseContent(text, pos, arena, depth);
}

void Element::parseAttributes(const String& text, unsigned int pos, unsigned int end, detail::NodeArena& arena)
{
    // The scan of an attribute may run past end (a quoted value holding a
    // ">"); the next one then starts beyond it and the list ends.
    PrefixScope* declared = nullptr;
    while (pos < end) {
        Attribute::Scan scan = Attribute::scanName(text, pos);
        if (scan.nameLength == 0) {
            return;
        }
        try {
            Attribute::scanValue(text, scan);
        } catch (const EXmlAttribute& e) {
            log(LOG_TRACE, "Exception", "catch", e.trace(unitFile, __LINE__));
            throw EXmlElement("EXmlElement", unitFile, __LINE__);
        }
        pos = scan.next;
        const bool named = scan.nameLength >= 5 && text.starts("xmlns", 5, scan.nameFrom);
        if (named && scan.nameLength == 5) {
            if (m_namespaceSet) {
                log(LOG_TRACE, "Element", "parse", "redefinition of xmlns attribute");
            } else {
                m_namespaceSet = true;
                setNodeNamespace(Attribute(text, scan, nullptr).getValue());
            }
        } else if (named && text[scan.nameFrom + 5] == ':') {
            const Attribute declaration(text, scan, nullptr);
            if (declared == nullptr) {
                declared = new PrefixScope;
                declared->outer = m_prefixes;
                m_prefixes = declared;
            }
            declared->declared[declaration.getName().substr(6).lower()] = declaration.getValue();
        } else {
            append(new (arena) Attribute(text, scan, &arena));
        }
    }
}

void Element::resolvePrefixes(detail::NodeArena& arena)
{
    const unsigned int colon = m_name.find(':');
    if (colon != String::npos) {
        if (const String* uri = prefixNamespace(m_name.range(0, colon))) {
            setNodeNamespace(*uri);
            m_name = m_name.substr(colon + 1);
        } else {
            log(LOG_TRACE, "Element", "parse", "non-defined qualified name for element");
        }
    }
    // Declarations appended here are visited too; their "xmlns" prefix
    // makes the walk pass over them.
    for (Attribute* attribute = m_firstAttribute; attribute != nullptr; attribute = attribute->m_next) {
        const unsigned int separator = attribute->getName().find(':');
        if (separator == String::npos) {
            continue;
        }
        const String name = attribute->getName();
        if (equals(name, 0, separator, "xmlns", 5)) {
            continue;
        }
        const String prefix = name.range(0, separator).lower();
        const String* uri = prefixNamespace(prefix);
        if (uri == nullptr) {
            log(LOG_TRACE, "Element", "parse", String("non-defined qualified name for attribute : " + prefix));
            continue;
        }
        Attribute* declaration = new (arena) Attribute(true);
        declaration->setName(String("xmlns:" + prefix));
        declaration->setValue(*uri);
        append(declaration);
        attribute->setName(String(prefix + name.substr(separator)));
    }
}

unsigned int Element::parseContent(const String& text, unsigned int pos, detail::NodeArena& arena,
                                   unsigned int depth)
{
    // Children take the namespace this element has once its start tag is read.
    const Attribute* xmlns = getAttribute("xmlns");
    while (true) {
        const unsigned int lt = findByte(text, '<', pos);
        if (lt == String::npos) {
            log(LOG_TRACE, "xml.Element", "fromXml", detail::excerpt("no tag found: ", text, pos));
            appendText(text, pos, text.length(), arena);
            return String::npos;
        }
        const char marker = text[lt + 1];
        if (marker == '!' && text.starts("<!--", 4, lt)) {
            Comment* comment = new (arena) Comment();
            append(comment);
            try {
                pos = comment->parse(text, lt);
            } catch (const EXmlComment& e) {
                // Nothing after a comment without end can close: the
                // element ends here as at the end of the text.
                log(LOG_TRACE, "Exception", "catch", e.trace(unitFile, __LINE__));
                return String::npos;
            }
            continue;
        }
        if (marker == '?' && text.starts("<?xml", 5, lt)) {
            const unsigned int close = text.find("?>", lt + 5);
            if (close == String::npos) {
                log(LOG_TRACE, "xml.Element", "parse", detail::excerpt("bad xml file format: ", text, lt));
                throw EXmlElement("EXmlElement", unitFile, __LINE__);
            }
            pos = close + 2;
            continue;
        }
        appendText(text, pos, lt, arena);
        const unsigned int terminator = tagNameEnd(text, lt + 1);
        if (terminator == String::npos) {
            log(LOG_ERROR, "xml.element", "parse", detail::excerpt("bad xml file format: ", text, lt + 1));
            throw EXmlElement("EXmlElement", unitFile, __LINE__);
        }
        unsigned int nameFrom = lt + 1;
        unsigned int nameTo = terminator;
        detail::trimBounds(text, nameFrom, nameTo);
        if (nameFrom == nameTo && text[terminator] == '/') {
            const unsigned int gt = findByte(text, '>', terminator);
            if (gt == String::npos) {
                return String::npos;
            }
            m_endPos = gt + 1;
            return m_endPos;
        }
        Element* child = new (arena) Element(text, nameFrom, nameTo);
        append(child);
        if (xmlns != nullptr) {
            child->setNodeNamespace(xmlns->getValue());
            child->m_prefixes = m_prefixes;
        }
        child->setStartPos(pos);
        pos = child->parseTag(text, terminator, arena, depth + 1);
    }
}

const String* Element::prefixNamespace(const String& prefix) const
{
    for (const PrefixScope* scope = m_prefixes.uget(); scope != nullptr; scope = scope->outer.uget()) {
        auto found = scope->declared.find(prefix);
        if (found != scope->declared.end()) {
            return &found->second;
        }
    }
    return nullptr;
}

void Element::appendText(const String& text, unsigned int from, unsigned int to, detail::NodeArena& arena)
{
    const unsigned int scanned = from;
    detail::trimBounds(text, from, to);
    if (from >= to) {
        return;
    }
    append(new (arena) Text(text, from, to, scanned, arena));
}

}  // namespace xml
}  // namespace z2iveroded
