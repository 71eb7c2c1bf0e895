/*
 * Chains caller-owned items from m_head, with null links at both ends; it is next() that makes a
 * walk circular by going from the last item to the head. Adding and removing also adjust m_cursor
 * and m_walkStart, so neither is left on an item that remove has unlinked.
 */
#include "libs/base/doublelinkedlist.h"

#include "libs/base/log.h"

namespace z2iveroded {

DoubleLinkedList::Item::~Item()
{
    if (m_next != nullptr || m_previous != nullptr) {
        log(LOG_TRACE, "DoubleLinkedList.Item", "~Item", "the node is not removed from the list");
    }
}

DoubleLinkedList::~DoubleLinkedList()
{
    if (m_head != nullptr) {
        log(LOG_TRACE, "DoubleLinkedList", "~DoubleLinkedList", "the list is not empty");
    }
}

void DoubleLinkedList::add(Item* item)
{
    item->m_previous = nullptr;
    item->m_next = m_head;
    if (m_head != nullptr) {
        m_head->m_previous = item;
    }
    m_head = item;
    m_cursor = item;
    m_walkStart = item;
    ++m_count;
}

void DoubleLinkedList::remove(Item* item)
{
    if (!exists(item)) {
        log(LOG_TRACE, "DoubleLinkedList", "remove", "the node is not in the list");
        return;
    }
    Item* next = item->m_next;
    if (item->m_previous != nullptr) {
        item->m_previous->m_next = next;
    }
    if (next != nullptr) {
        next->m_previous = item->m_previous;
    }
    if (m_head == item) {
        m_head = next;
    }
    // Read after m_head was updated, so removing the sole item yields null here.
    Item* successor = next != nullptr ? next : m_head;
    if (m_cursor == item) {
        m_cursor = successor;
    }
    if (m_walkStart == item) {
        m_walkStart = successor;
    }
    // Cleared links are what exists() and the item's destructor test.
    item->m_next = nullptr;
    item->m_previous = nullptr;
    --m_count;
}

DoubleLinkedList::Item* DoubleLinkedList::begin() const
{
    m_walkStart = m_cursor;
    return m_cursor;
}

DoubleLinkedList::Item* DoubleLinkedList::next() const
{
    if (m_cursor == nullptr) {
        return nullptr;
    }
    // With items A, B, C and the cursor on B, a walk gives B, C, A, then null.
    m_cursor = m_cursor->m_next != nullptr ? m_cursor->m_next : m_head;
    return m_cursor == m_walkStart ? nullptr : m_cursor;
}

bool DoubleLinkedList::exists(const Item* item) const
{
    // A sole item has no links, hence the head test. Links do not tell which list they belong to,
    // so an item linked elsewhere must not be passed.
    return item->m_next != nullptr || item->m_previous != nullptr || item == m_head;
}

}  // namespace z2iveroded
