/*
 * Keeps an element's children and attributes in two doubly linked lists, each with a first
 * pointer, a last pointer and a count, and does lookup, sorting, rendering and serialisation by
 * walking them. The methods that relink a list must leave its pointers and count in step, because
 * read stores the count ahead of the items and write trusts it when loading. Loading makes each
 * child through the factory registered for its stored type, so the factories must be in place
 * before write runs.
 */
#include "libs/xml/element.h"

#include "libs/base/log.h"
#include "libs/xml/exceptions.h"
#include "libs/xml/text.h"

#include <typeinfo>
#include <vector>

namespace z2iveroded {
namespace xml {

namespace {

// The node as an element, or null; without the cost of a cast for what
// the parser makes.
Element* asElement(Node* node)
{
    // The typeid test matches Element exactly; a class derived from it takes the dynamic_cast,
    // which gives null for other nodes. The node must not be null, as typeid would then throw.
    return typeid(*node) == typeid(Element) ? static_cast<Element*>(node) : dynamic_cast<Element*>(node);
}

}  // namespace

Element::Element() : Element(String()) {}

Element::Element(const String& name) : Node(ELEMENT), m_name(name) {}

Element::~Element()
{
    // Subtrees are taken apart in document order with a stack of the sibling
    // lists still to go, so neither a deep tree nor a long sibling list
    // recurses. A parsed tree lies in its chunks in document order: this
    // walk reads them front to back, and their counts change once per run.
    const detail::NodeMemory::Batch batch;
    std::vector<Node*> pending;
    Node* node = takeChildren();
    for (;;) {
        if (node == nullptr) {
            if (pending.empty()) {
                break;
            }
            node = pending.back();
            pending.pop_back();
        }
        Node* next = node->m_next;
        node->m_next = nullptr;
        Element* element = node->getNodeType() == ELEMENT ? asElement(node) : nullptr;
        // Taking the children away first means that the destructor run by the delete below finds
        // an empty list, so it does not descend.
        Node* children = element != nullptr ? element->takeChildren() : nullptr;
        delete node;
        // The children go before the remaining siblings, which wait on the stack. For a with
        // children b and c, followed by d, the order is a, b, c, d. A last sibling pushes nothing,
        // so a chain of only children leaves the stack empty.
        if (children != nullptr) {
            if (next != nullptr) {
                pending.push_back(next);
            }
            next = children;
        }
        node = next;
    }
    // Deleting the first attribute is enough, since each one deletes those that follow it.
    delete m_firstAttribute;
}

Node* Element::create()
{
    return new Element();
}

// The returned nodes stay linked to each other through m_next, and the caller has to delete them
// all: this element no longer knows them.
Node* Element::takeChildren()
{
    Node* first = m_firstChild;
    m_firstChild = nullptr;
    m_lastChild = nullptr;
    m_childCount = 0;
    return first;
}

unsigned int Element::getNodeValueStartPos() const
{
    // The cast gives null for an element without children as well as for a first child of another
    // kind.
    const Text* text = dynamic_cast<const Text*>(m_firstChild);
    return text == nullptr ? String::npos : text->getValuePos();
}

// The node's links are overwritten, so it must be out of its former list by now; otherwise that
// list would still point to it and two elements would own it.
void Element::append(Node* node)
{
    node->m_next = nullptr;
    node->m_previous = m_lastChild;
    if (m_lastChild == nullptr) {
        m_firstChild = node;
    } else {
        m_lastChild->m_next = node;
    }
    m_lastChild = node;
    ++m_childCount;
}

void Element::append(Attribute* attribute)
{
    attribute->m_next = nullptr;
    attribute->m_previous = m_lastAttribute;
    if (m_lastAttribute == nullptr) {
        m_firstAttribute = attribute;
    } else {
        m_lastAttribute->m_next = attribute;
    }
    m_lastAttribute = attribute;
    ++m_attributeCount;
}

// The neighbours are joined before the node's own links are cleared, as both ends are read from
// those links. For a, b, c without b, a and c point to each other and the count goes from 3 to 2.
void Element::remove(Node* node)
{
    if (node->m_previous != nullptr) {
        node->m_previous->m_next = node->m_next;
    }
    if (node->m_next != nullptr) {
        node->m_next->m_previous = node->m_previous;
    }
    if (m_firstChild == node) {
        m_firstChild = node->m_next;
    }
    if (m_lastChild == node) {
        m_lastChild = node->m_previous;
    }
    node->m_next = nullptr;
    node->m_previous = nullptr;
    --m_childCount;
}

Attribute* Element::getAttribute(const char* name) const
{
    for (Attribute* attribute = m_firstAttribute; attribute != nullptr; attribute = attribute->m_next) {
        if (attribute->getName() == name) {
            return attribute;
        }
    }
    return nullptr;
}

Attribute* Element::getAttribute(const String& name) const
{
    // equalsNoCase2 does not fold its argument, so the name looked for is folded here once, ahead
    // of the loop.
    const String folded = name.lower();
    for (Attribute* attribute = m_firstAttribute; attribute != nullptr; attribute = attribute->m_next) {
        if (attribute->getName().equalsNoCase2(folded)) {
            return attribute;
        }
    }
    return nullptr;
}

bool Element::hasElementsByTagName(const char* key) const
{
    return hasElementsByTagName(String(key));
}

bool Element::hasElementsByTagName(const String& key) const
{
    for (const Node* child = m_firstChild; child != nullptr; child = child->m_next) {
        // Only direct children are tested. The key must already be lower case: one with a capital
        // letter matches nothing.
        if (!child->hidden() && child->getNodeType() == ELEMENT && child->getNodeName().equalsNoCase2(key)) {
            return true;
        }
    }
    return false;
}

unsigned int Element::getNbElementsByTagName(const char* key) const
{
    return getNbElementsByTagName(String(key));
}

unsigned int Element::getNbElementsByTagName(const String& key) const
{
    unsigned int count = 0;
    for (const Node* child = m_firstChild; child != nullptr; child = child->m_next) {
        if (!child->hidden() && child->getNodeType() == ELEMENT && child->getNodeName().equalsNoCase2(key)) {
            ++count;
        }
    }
    return count;
}

// Walks down one level per item. For "a/b" the first round finds child a and moves pos to 2, the
// second finds b below it and returns it, as no slash is left. Each round follows the first child
// with the right name and does not come back to try a later one of that name.
Element* Element::getNodeByPath(const char* path)
{
    const String items(path);
    Element* current = this;
    unsigned int pos = 0;
    while (true) {
        const unsigned int slash = items.find('/', pos);
        const String item = slash == String::npos ? items.substr(pos) : items.range(pos, slash - pos);
        // A leading, doubled or trailing slash gives an empty item, and so does an empty path.
        if (item.empty()) {
            log(LOG_ERROR, "Element", "getNodeByPath", "empty item in the searched path");
            return nullptr;
        }
        Element* found = nullptr;
        for (Node* child = current->m_firstChild; child != nullptr && found == nullptr; child = child->m_next) {
            Element* element = dynamic_cast<Element*>(child);
            if (element != nullptr && element->m_name == item) {
                found = element;
            }
        }
        if (found == nullptr || slash == String::npos) {
            return found;
        }
        current = found;
        pos = slash + 1;
    }
}

std::list<const Element*> Element::getElementsByName(const String& name) const
{
    std::list<const Element*> found;
    for (const Node* child = m_firstChild; child != nullptr; child = child->m_next) {
        if (const Element* element = dynamic_cast<const Element*>(child)) {
            // Splicing at the front puts each child's matches before those of the children already
            // visited, which gives the last-to-first order, and moves the list nodes without
            // copying them.
            found.splice(found.begin(), element->getElementsByName(name));
        }
    }
    if (m_name == name) {
        found.push_front(this);
    }
    return found;
}

std::list<const Element*> Element::getElementsByName(const char* name) const
{
    return getElementsByName(String(name));
}

// Insertion sort that relinks the nodes into a new list, so no node is copied and the child count
// stays right. Its time grows with the square of the number of children when they arrive in
// ascending order.
void Element::sort()
{
    Node* sortedFirst = nullptr;
    Node* sortedLast = nullptr;
    Node* node = m_firstChild;
    while (node != nullptr) {
        Node* next = node->m_next;
        const String name = node->getNodeName();
        Node* before = sortedFirst;
        // The search stops at the first name that is not smaller, so a node lands in front of its
        // equals: b1, a, b2 with equal names for both b become a, b2, b1.
        while (before != nullptr && name > before->getNodeName()) {
            before = before->m_next;
        }
        node->m_next = before;
        // Without a larger or equal name the node goes to the end, after sortedLast, which is null
        // for the first node and so makes it the head as well.
        node->m_previous = before == nullptr ? sortedLast : before->m_previous;
        if (node->m_previous == nullptr) {
            sortedFirst = node;
        } else {
            node->m_previous->m_next = node;
        }
        if (before == nullptr) {
            sortedLast = node;
        } else {
            before->m_previous = node;
        }
        node = next;
    }
    m_firstChild = sortedFirst;
    m_lastChild = sortedLast;
}

void Element::setNodeNamespace(const String& uri)
{
    // The literal picks the overload that compares byte for byte, so an attribute written "XMLNS"
    // is not found here.
    Attribute* attribute = getAttribute("xmlns");
    if (attribute == nullptr) {
        attribute = new Attribute(true);
        attribute->setName("xmlns");
        append(attribute);
    }
    attribute->setValue(uri);
}

String Element::getNodeNamespace() const
{
    const Attribute* attribute = getAttribute("xmlns");
    return attribute == nullptr ? String::null : attribute->getValue();
}

String Element::toXml(const String& indent) const
{
    String out(indent + '<' + m_name);
    for (const Attribute* attribute = m_firstAttribute; attribute != nullptr; attribute = attribute->m_next) {
        out.append(' ');
        out.append(attribute->toString());
    }
    if (m_firstChild == nullptr) {
        out.append("/>");
        return out;
    }
    out.append('>');
    const String childIndent(indent + '\t');
    bool lineFeed = false;
    for (const Node* child = m_firstChild; child != nullptr; child = child->m_next) {
        // Text children add no line feed. An element with text alone therefore stays on one line,
        // while a single child of another type moves the end tag to a line of its own.
        if (child->getNodeType() != TEXT) {
            out.append('\n');
            lineFeed = true;
        }
        out.append(child->toXml(childIndent));
    }
    if (lineFeed) {
        out.append('\n');
        out.append(indent);
    }
    out.append("</", m_name, '>');
    return out;
}

// Loads the element, despite the name: the reader supplies the data, in the order in which read
// stored it.
void Element::write(IReader& reader)
{
    reader.read(m_name);
    unsigned int attributes = 0;
    reader.read(attributes);
    for (unsigned int i = 0; i < attributes; ++i) {
        Attribute* attribute = new Attribute();
        // Appending before loading gives the attribute an owner, so it is freed with the element
        // if the reader throws. The children below are handled the same way.
        append(attribute);
        reader.read(static_cast<ISerialize&>(*attribute));
    }
    unsigned int children = 0;
    reader.read(children);
    for (unsigned int i = 0; i < children; ++i) {
        unsigned int type = 0;
        reader.read(type);
        Node* child = Node::create(static_cast<Type>(type));
        if (child == nullptr) {
            log(LOG_TRACE, "xml.Element", "write", "cannot create node");
            throw EXmlElement("EXmlElement", __FILE__, __LINE__);
        }
        append(child);
        reader.read(static_cast<ISerialize&>(*child));
    }
}

// Positions, the namespace-set flag and the prefix scope are not stored, so a newly made element
// that is loaded has their initial values.
void Element::read(IWriter& writer) const
{
    writer.write(m_name);
    writer.write(m_attributeCount);
    for (const Attribute* attribute = m_firstAttribute; attribute != nullptr; attribute = attribute->m_next) {
        writer.write(static_cast<const ISerialize&>(*attribute));
    }
    writer.write(m_childCount);
    for (const Node* child = m_firstChild; child != nullptr; child = child->m_next) {
        writer.write(static_cast<unsigned int>(child->getNodeType()));
        writer.write(static_cast<const ISerialize&>(*child));
    }
}

Element::Initializer::Initializer()
{
    addFactory(ELEMENT, &Element::create);
}

}  // namespace xml
}  // namespace z2iveroded
