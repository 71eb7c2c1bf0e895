/*
 * Stores the text of a comment and converts it between its XML, HTML and serialised forms. The
 * value is kept without delimiters: parse cuts them off, and toXml and toHtml put them back on
 * lines of their own. Constructing an Initializer registers create as the factory for COMMENT
 * nodes.
 */
#include "libs/xml/comment.h"

#include "libs/base/log.h"
#include "libs/xml/excerpt.h"
#include "libs/xml/exceptions.h"

namespace z2iveroded {
namespace xml {

Comment::Comment() : Node(COMMENT), m_value() {}

Comment::Comment(const String& value) : Node(COMMENT), m_value(value) {}

Node* Comment::create()
{
    return new Comment();
}

String Comment::toXml(const String& indent) const
{
    if (m_value.empty()) {
        return String::null;
    }
    return String(indent + "<!--\n" + indent + m_value + '\n' + indent + "-->");
}

String Comment::toHtml() const
{
    if (m_value.empty()) {
        return String::null;
    }
    return String("<!--\r\n" + m_value + "\r\n// -->");
}

unsigned int Comment::parse(const String& text, unsigned int pos)
{
    if (text.starts("<!--", pos)) {
        pos += 4;
    }
    unsigned int end = text.find("-->", pos);
    unsigned int closerLength = 3;
    if (end == String::npos) {
        end = text.find("-- >", pos);
        closerLength = 4;
    }
    if (end == String::npos) {
        log(LOG_TRACE, "xml.Comment", "parse", detail::excerpt("bad xml file format: ", text, pos));
        throw EXmlComment("EXmlComment", __FILE__, __LINE__);
    }
    // With the opening delimiter at 0 and "-->" at 7, the value is cut from [4, 7) and 10 is
    // returned.
    m_value = text.range(pos, end - pos).trim();
    return end + closerLength;
}

void Comment::write(IReader& reader)
{
    reader.read(m_value);
}

void Comment::read(IWriter& writer) const
{
    writer.write(m_value);
}

Comment::Initializer::Initializer()
{
    addFactory(COMMENT, &Comment::create);
}

}  // namespace xml
}  // namespace z2iveroded
