// The node of the XML document model: the base of element, text and comment
// nodes, linked into the ordered child lists of elements, and the table of
// node factories through which a node of a given type is made (the parser
// and the loading of a serialised element use it).
//
// Ownership: a node owns the siblings that follow it, so deleting the first
// node of a list deletes the whole list; an element owns its children and
// attributes. Nothing here takes a lock: a tree is used by one thread at a
// time, and the factory table is filled during static initialisation.
#pragma once

#include "libs/base/serialize.h"
#include "libs/base/string.h"
#include "libs/xml/nodememory.h"

namespace z2iveroded {
namespace xml {

class Element;

class Node : public ISerialize, public detail::NodeMemory {
public:
    // The node types of the document object model, less one. Only ELEMENT,
    // TEXT and COMMENT have classes and factories.
    enum Type : int {
        ELEMENT = 0,
        ATTRIBUTE = 1,
        TEXT = 2,
        CDATA_SECTION = 3,
        ENTITY_REFERENCE = 4,
        ENTITY = 5,
        PROCESSING_INSTRUCTION = 6,
        COMMENT = 7,
        DOCUMENT = 8,
        DOCUMENT_TYPE = 9,
        DOCUMENT_FRAGMENT = 10,
        NOTATION = 11,
    };

    // Makes a new node that the caller owns.
    using Factory = Node* (*)();

    // One factory slot per node type, all empty at construction.
    class Factories {
    public:
        static constexpr int ms_count = 12;

        constexpr Factories() : m_slots() {}

        // The slot of the type; a type below 0 or above 11 logs
        // "<type>: invalid xml type" and throws XmlException.
        Factory& operator[](int type);

    private:
        Factory m_slots[ms_count];
    };

    // Deletes the siblings that follow this node, one after the other (a
    // long list does not deepen the stack).
    ~Node() override;
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    Type getNodeType() const { return m_type; }
    Node* getNextSibling() { return m_next; }
    const Node* getNextSibling() const { return m_next; }
    Node* getPreviousSibling() { return m_previous; }
    const Node* getPreviousSibling() const { return m_previous; }
    // A mark for the keyed reader: the element was consumed by key.
    bool hidden() const { return m_hidden; }
    void hide(bool hidden) { m_hidden = hidden; }

    // No node has a keyed form: both throw ENotImplemented.
    void write(IKeyReader& reader) override;
    void read(IKeyWriter& writer) const override;
    using ISerialize::read;
    using ISerialize::write;

    virtual String getNodeValue() const = 0;
    virtual String getNodeName() const = 0;
    // The node as XML text, each line of it starting with indent.
    virtual String toXml(const String& indent) const = 0;

    static void addFactory(Type type, Factory factory);
    static void removeFactory(Type type);
    // A new node from the type's factory; null after a TRACE line when the
    // type has none. A type outside the table throws XmlException.
    static Node* create(Type type);

    static Factories ms_factories;

protected:
    explicit Node(Type type);

private:
    // Element links and unlinks its children.
    friend class Element;

    Node* m_next;
    Node* m_previous;
    Type m_type;
    bool m_hidden;
};

}  // namespace xml
}  // namespace z2iveroded
