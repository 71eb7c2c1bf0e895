/*
 * Keeps character data in decoded form: the parse constructor decodes on the way in and toXml
 * escapes on the way out, while serialising passes the value unchanged. Constructing an
 * Initializer registers the factory that Node::create needs for this type.
 */
#include "libs/xml/text.h"

#include "libs/xml/entities.h"

namespace z2iveroded {
namespace xml {

Text::Text() : Node(TEXT), m_value(), m_valuePos(String::npos) {}

Text::Text(const String& value) : Node(TEXT), m_value(value), m_valuePos(String::npos) {}

Text::Text(const String& text, unsigned int from, unsigned int to, unsigned int valuePos,
           detail::NodeArena& arena)
    : Node(TEXT), m_value(detail::decode(text, from, to, &arena)), m_valuePos(valuePos)
{
}

Node* Text::create()
{
    return new Text();
}

String Text::toXml(const String&) const
{
    return detail::escape(m_value);
}

void Text::write(IReader& reader)
{
    reader.read(m_value);
}

void Text::read(IWriter& writer) const
{
    writer.write(m_value);
}

Text::Initializer::Initializer()
{
    addFactory(TEXT, &Text::create);
}

}  // namespace xml
}  // namespace z2iveroded
