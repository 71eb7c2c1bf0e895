// An XML element: a name, attributes, an ordered list of child nodes and
// the namespace prefixes in scope, with the lookups, rendering and
// serialised form of the document model and the parse of an element's
// attributes and content (see stringparser.h for the grammar).
//
// Ownership: an element owns its children and attributes and deletes them,
// whole subtrees included, without recursion. A node or attribute given to
// append belongs to the element; remove gives a child back to the caller.
#pragma once

#include "libs/base/gcpointer.h"
#include "libs/xml/attribute.h"
#include "libs/xml/node.h"

#include <list>
#include <map>

namespace z2iveroded {
namespace xml {

class Element : public Node {
public:
    // Nesting deeper than this fails the parse with EXmlElement: the parse
    // descends one call per level, and toolkit threads have 1 MiB stacks.
    static constexpr unsigned int ms_maxDepth = 256;

    Element();
    // The name as given, not folded.
    explicit Element(const String& name);
    ~Element() override;

    // The factory of type ELEMENT: a new element without a name.
    static Node* create();

    String getNodeName() const override { return m_name; }
    void setNodeName(const String& name) { m_name = name; }
    // Always empty: an element's text is in its text children.
    String getNodeValue() const override { return String::null; }
    // The value position of the first child when it is a text node, else
    // String::npos.
    virtual unsigned int getNodeValueStartPos() const;

    Node* getFirstChild() { return m_firstChild; }
    const Node* getFirstChild() const { return m_firstChild; }
    unsigned int getChildCount() const { return m_childCount; }
    Attribute* getFirstAttribute() { return m_firstAttribute; }
    const Attribute* getFirstAttribute() const { return m_firstAttribute; }
    unsigned int getAttributeCount() const { return m_attributeCount; }

    // Add at the end of the list; the element takes ownership. Neither
    // checks whether the node is already in a list.
    void append(Node* node);
    void append(Attribute* attribute);
    // Unlinks a child of this element (not checked) and gives it back to
    // the caller, who owns it from then on.
    void remove(Node* node);

    // The first attribute whose name equals name byte for byte, or null.
    Attribute* getAttribute(const char* name) const;
    // The first attribute whose name equals name, ignoring ASCII case.
    Attribute* getAttribute(const String& name) const;

    // Children that are unhidden elements whose name, folded to lower
    // case, equals the key (which is not folded).
    bool hasElementsByTagName(const String& key) const;
    bool hasElementsByTagName(const char* key) const;
    unsigned int getNbElementsByTagName(const String& key) const;
    unsigned int getNbElementsByTagName(const char* key) const;

    // The element at the end of a "/"-separated path of child names (exact
    // bytes, hidden children included), or null. An empty item logs "empty
    // item in the searched path" at ERROR and gives null.
    Element* getNodeByPath(const char* path);
    // This element when its name equals name, then the matches of the last
    // child's subtree, then those of the child before it, and so on.
    std::list<const Element*> getElementsByName(const String& name) const;
    std::list<const Element*> getElementsByName(const char* name) const;
    // Reorders the direct children by name in the String order (shorter
    // first); equal names end up in reverse order.
    void sort();

    // Sets the value of the "xmlns" attribute, creating it at the end of
    // the list when missing; the namespace-set flag is not touched.
    void setNodeNamespace(const String& uri);
    // The value of the "xmlns" attribute, or empty.
    String getNodeNamespace() const;
    // Whether the parser read this element's own "xmlns" attribute.
    bool isNamespaceSet() const { return m_namespaceSet; }

    void setStartPos(unsigned int pos) { m_startPos = pos; }
    unsigned int getStartPos() const { return m_startPos; }
    unsigned int getEndPos() const { return m_endPos; }

    // The element, its attributes and children as XML text, LF between
    // lines: element and comment children on lines of their own one TAB
    // deeper, text glued to what precedes it; no line end at the end.
    String toXml(const String& indent) const override;

    // Serialised form: the name, the attribute count and each attribute,
    // the child count and, for each child, its node type and the child.
    // Loading appends to what the element holds; a stored type without
    // factory throws EXmlElement.
    void write(IReader& reader) override;
    void read(IWriter& writer) const override;
    using Node::read;
    using Node::write;

    // Reads the attributes and content of this element from text, pos
    // being the offset just past its name. Returns the offset just past
    // its end tag or empty-element tag, or String::npos when the text ends
    // first (the element then ends there, after a TRACE "no tag found: "
    // line). Throws EXmlElement on the failures the grammar names and
    // beyond ms_maxDepth nested elements.
    virtual unsigned int parse(const String& text, unsigned int pos);

    class Initializer {
    public:
        Initializer();
    };
    static Initializer ms_initializer;

private:
    // The parser makes and parses its document element in place.
    friend class StringParser;

    // An element named by text[from, to) folded to lower case; the range
    // holds no trimmed byte at either end.
    Element(const String& text, unsigned int from, unsigned int to);
    // Where the name of the tag from pos on ends: at a blank, "/" or ">".
    static unsigned int tagNameEnd(const String& text, unsigned int pos);
    // Detaches the child list and returns its first node.
    Node* takeChildren();
    // parse, with the new nodes and attributes in the arena; depth counts
    // this element and those it is nested in.
    unsigned int parseTag(const String& text, unsigned int pos, detail::NodeArena& arena, unsigned int depth);
    void parseAttributes(const String& text, unsigned int pos, unsigned int end, detail::NodeArena& arena);
    void resolvePrefixes(detail::NodeArena& arena);
    unsigned int parseContent(const String& text, unsigned int pos, detail::NodeArena& arena, unsigned int depth);
    // The namespace of the prefix, or null when it has none.
    const String* prefixNamespace(const String& prefix) const;
    void appendText(const String& text, unsigned int from, unsigned int to, detail::NodeArena& arena);

    // The prefixes declared on one element, with their namespaces, in front
    // of the scope that the element inherited. Children that inherit a
    // scope share it, so that a declaration costs memory once however many
    // elements see it; a chain is at most ms_maxDepth long.
    struct PrefixScope : gc::ObjectDelete {
        const char* getClassName() const override { return "xml.PrefixScope"; }

        std::map<String, String> declared;
        gc::Pointer<const PrefixScope> outer;
    };

    // The prefixes in scope; null while there is none, as for most elements.
    gc::Pointer<const PrefixScope> m_prefixes;
    String m_name;
    unsigned int m_startPos = String::npos;
    unsigned int m_endPos = String::npos;
    bool m_namespaceSet = false;
    Node* m_firstChild = nullptr;
    Node* m_lastChild = nullptr;
    unsigned int m_childCount = 0;
    Attribute* m_firstAttribute = nullptr;
    Attribute* m_lastAttribute = nullptr;
    unsigned int m_attributeCount = 0;
};

}  // namespace xml
}  // namespace z2iveroded
