// SimpleLinkedList: an intrusive singly linked FIFO with a front door for
// urgent items. A listed object derives from Item and carries its own link,
// so pushing and popping never allocate; the list never owns its items. The
// list does not lock: its owner (a queue) does.
#pragma once

#include "libs/base/arch/atomic_gcc.h"

namespace z2iveroded {

class SimpleLinkedList {
public:
    class Item {
    public:
        Item() : m_next(nullptr) {}
        Item(const Item&) = delete;
        Item& operator=(const Item&) = delete;
        // Traces an item destroyed while still linked.
        virtual ~Item();

        Item* m_next;
    };

    SimpleLinkedList() : m_first(nullptr), m_tail(nullptr), m_count(0) {}
    SimpleLinkedList(const SimpleLinkedList&) = delete;
    SimpleLinkedList& operator=(const SimpleLinkedList&) = delete;

    // Appends at the tail; a linked item stops the process (check
    // "node->m_next == 0").
    void push(Item* item);
    // Inserts at the front.
    void urgent(Item* item);
    // Removes the first item, or returns null when the list is empty.
    Item* pop();
    Item* front() const { return m_first; }

    unsigned int size() const { return static_cast<unsigned int>(static_cast<long>(m_count)); }
    unsigned int length() const { return size(); }
    bool empty() const { return size() == 0; }

private:
    Item* m_first;
    Item* m_tail;
    AtomicCounter m_count;
};

}  // namespace z2iveroded
