// PrioList: an intrusive list ordered by priority with aging, the store of
// the priority queue. Items leave in order of priority (255 first), items
// of equal priority in push order; each item that a newcomer overtakes gains
// one step of priority (never beyond the newcomer's), so low priorities are
// not starved. The list has no lock: its owner locks it.
#pragma once

namespace z2iveroded {

class PrioList {
public:
    class Item {
    public:
        Item() : m_priority(128), m_front(nullptr), m_back(nullptr) {}
        Item(const Item&) = delete;
        Item& operator=(const Item&) = delete;
        // Traces an item destroyed while an item still follows it.
        virtual ~Item();

        unsigned char m_priority;
        // The items popped just before and just after this one.
        Item* m_front;
        Item* m_back;
    };

    PrioList() : m_front(nullptr), m_back(nullptr), m_size(0) {}
    PrioList(const PrioList&) = delete;
    PrioList& operator=(const PrioList&) = delete;
    // Traces a list destroyed with items; frees none of them.
    ~PrioList();

    // Places the item behind the last one of at least its priority, aging
    // the items it overtakes. A linked item stops the process.
    void push(Item* item, unsigned char priority);
    void urgent(Item* item) { push(item, 255); }
    // Removes the front item; on an empty list the process stops (check
    // "m_size").
    Item* pop();
    Item* front() const { return m_front; }

    unsigned int size() const { return m_size; }
    unsigned int length() const { return m_size; }
    bool empty() const { return m_size == 0; }

private:
    Item* m_front;
    Item* m_back;
    unsigned int m_size;
};

}  // namespace z2iveroded
