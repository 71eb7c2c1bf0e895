/*
 * Frees sibling lists and makes nodes by type. A factory registered with addFactory is what create
 * later finds and calls. Both go through one shared table whose checked index throws for an
 * unknown type before a slot is touched.
 */
#include "libs/xml/node.h"

#include "libs/base/exceptions.h"
#include "libs/base/log.h"
#include "libs/xml/exceptions.h"

namespace z2iveroded {
namespace xml {

Node::Factory& Node::Factories::operator[](int type)
{
    if (type < 0 || type >= ms_count) {
        log(LOG_TRACE, "Node::Factory", "create", String(toString(type) + ": invalid xml type"));
        throw XmlException("XmlException", __FILE__, __LINE__);
    }
    return m_slots[type];
}

Node::Node(Type type) : m_next(nullptr), m_previous(nullptr), m_type(type), m_hidden(false) {}

Node::~Node()
{
    Node* next = m_next;
    while (next != nullptr) {
        Node* after = next->m_next;
        // Clearing the link first leaves the nested destructor no siblings to follow, so the
        // recursion stays one level deep: with A, B and C in a list, deleting A frees B and then C
        // from this loop.
        next->m_next = nullptr;
        delete next;
        next = after;
    }
}

void Node::write(IKeyReader&)
{
    throw ENotImplemented("ENotImplemented", __FILE__, __LINE__);
}

void Node::read(IKeyWriter&) const
{
    throw ENotImplemented("ENotImplemented", __FILE__, __LINE__);
}

void Node::addFactory(Type type, Factory factory)
{
    ms_factories[type] = factory;
}

void Node::removeFactory(Type type)
{
    ms_factories[type] = nullptr;
}

Node* Node::create(Type type)
{
    Factory factory = ms_factories[type];
    if (factory == nullptr) {
        log(LOG_TRACE, "xml.Node", "create", String(String("cannot create for type: ") + toString(static_cast<int>(type))));
        return nullptr;
    }
    return factory();
}

}  // namespace xml
}  // namespace z2iveroded
