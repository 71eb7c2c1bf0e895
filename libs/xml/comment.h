// A comment node. The parser keeps the comments inside elements (those
// before the document element are read and dropped).
#pragma once

#include "libs/xml/node.h"

namespace z2iveroded {
namespace xml {

class Comment : public Node {
public:
    Comment();
    explicit Comment(const String& value);

    // The factory of type COMMENT: a new empty comment.
    static Node* create();

    String getNodeValue() const override { return m_value; }
    String getNodeName() const override { return String::null; }

    // Empty for an empty value; otherwise indent "<!--", LF, indent, the
    // value, LF, indent "-->".
    String toXml(const String& indent) const override;
    // Empty for an empty value; otherwise "<!--", CR LF, the value, CR LF
    // and "// -->".
    virtual String toHtml() const;

    // Reads the comment that starts at pos (at its "<!--" or just past it)
    // and returns the offset just past its "-->", or past "-- >" when no
    // "-->" follows at all. The value is trimmed. Without an end it logs
    // "bad xml file format: " with a short excerpt and throws EXmlComment,
    // the value unchanged.
    unsigned int parse(const String& text, unsigned int pos);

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
    String m_value;
};

}  // namespace xml
}  // namespace z2iveroded
