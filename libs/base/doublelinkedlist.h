// DoubleLinkedList: an intrusive doubly linked list with a persistent cursor
// for rotating walks (begin/next): a walk that stops early leaves the cursor
// where it stopped, and the next begin() resumes there. A listed object
// derives from Item; the list never owns or allocates. No locking: the
// owner locks.
#pragma once

namespace z2iveroded {

class DoubleLinkedList {
public:
    class Item {
    public:
        Item() : m_next(nullptr), m_previous(nullptr) {}
        Item(const Item&) = delete;
        Item& operator=(const Item&) = delete;
        // Traces an item destroyed while still linked.
        virtual ~Item();

        Item* m_next;
        Item* m_previous;
    };

    DoubleLinkedList() : m_head(nullptr), m_cursor(nullptr), m_walkStart(nullptr), m_count(0) {}
    DoubleLinkedList(const DoubleLinkedList&) = delete;
    DoubleLinkedList& operator=(const DoubleLinkedList&) = delete;
    // Traces a list destroyed with items; the items are left alone.
    ~DoubleLinkedList();

    // Inserts at the head, where the cursor and the walk start then stand.
    void add(Item* item);
    // Unlinks the item; a cursor or walk start on it moves to its next (or
    // to the head). An item not in the list is traced and left alone.
    void remove(Item* item);

    // Starts a walk at the cursor; null when the list is empty.
    Item* begin() const;
    // The next item of the walk, wrapping at the end; null once the walk is
    // back at its start.
    Item* next() const;

    Item* head() const { return m_head; }
    Item* getNext(const Item* item) const { return item == nullptr ? nullptr : item->m_next; }
    unsigned int size() const { return m_count; }
    bool empty() const { return m_count == 0; }
    // False exactly when the item has no links and is not the head.
    bool exists(const Item* item) const;

private:
    Item* m_head;
    // The walk state is not part of the list's value: const walks move it.
    mutable Item* m_cursor;
    mutable Item* m_walkStart;
    unsigned int m_count;
};

}  // namespace z2iveroded
