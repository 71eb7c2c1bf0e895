// A text node: character data of an element, as decoded by the parser.
#pragma once

#include "libs/xml/node.h"

namespace z2iveroded {
namespace xml {

class Text : public Node {
public:
    Text();
    explicit Text(const String& value);

    // The factory of type TEXT: a new empty text node.
    static Node* create();

    String getNodeValue() const override { return m_value; }
    String getNodeName() const override { return String::null; }
    void setValue(const String& value) { m_value = value; }
    // Offset in the parsed text where the scan for this text began; npos
    // when not parsed.
    unsigned int getValuePos() const { return m_valuePos; }
    void setValuePos(unsigned int pos) { m_valuePos = pos; }

    // The value with its markup characters and the blanks at its ends as
    // references; the indent is not used (text follows what precedes it).
    String toXml(const String& indent) const override;

    // Serialised form: the value as a String.
    void write(IReader& reader) override;
    void read(IWriter& writer) const override;
    using Node::read;
    using Node::write;

    class Initializer {
    public:
        Initializer();
    };
    static Initializer ms_initializer;

private:
    // Element makes the text nodes of a parse.
    friend class Element;

    // The decoded text of text[from, to), which holds no trimmed byte at
    // either end, scanned from valuePos on; decoded into the arena's value
    // space.
    Text(const String& text, unsigned int from, unsigned int to, unsigned int valuePos, detail::NodeArena& arena);

    String m_value;
    unsigned int m_valuePos;
};

}  // namespace xml
}  // namespace z2iveroded
