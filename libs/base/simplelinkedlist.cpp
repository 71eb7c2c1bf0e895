/*
 * Links and unlinks the caller's items by pointer changes alone. Both ends are null while the list
 * is empty.
 */
#include "libs/base/simplelinkedlist.h"

#include "libs/base/check.h"
#include "libs/base/log.h"


namespace z2iveroded {

SimpleLinkedList::Item::~Item()
{
    if (m_next != nullptr) {
        log(LOG_TRACE, "SimpleLinkedList.Item", "~Item", "the node is not removed from the list");
    }
}

void SimpleLinkedList::push(Item* item)
{
    stopUnless(item->m_next == nullptr, "node->m_next == 0");
    if (m_first == nullptr) {
        m_first = item;
    } else {
        stopUnless(m_tail != nullptr, "m_tail");
        m_tail->m_next = item;
    }
    m_tail = item;
    ++m_count;
}

void SimpleLinkedList::urgent(Item* item)
{
    item->m_next = m_first;
    m_first = item;
    if (m_tail == nullptr) {
        m_tail = item;
    }
    ++m_count;
}

SimpleLinkedList::Item* SimpleLinkedList::pop()
{
    Item* item = m_first;
    if (item == nullptr) {
        return nullptr;
    }
    m_first = item->m_next;
    // Without this, an urgent item put into the emptied list would leave m_tail at the removed
    // one.
    if (m_first == nullptr) {
        m_tail = nullptr;
    }
    --m_count;
    // push stops the process on an item whose link is still set.
    item->m_next = nullptr;
    return item;
}

}  // namespace z2iveroded
