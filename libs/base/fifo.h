// The toolkit's thread-safe first-in-first-out queues: Fifo, bounded, whose
// push waits for room; FifoNoBlockPush, unbounded, whose push never blocks;
// and TFifo<T>, a bounded queue of copied values over a Fifo.
//
// Contract. Any number of threads may push and pop. Fifo and
// FifoNoBlockPush are intrusive: a queued object derives from
// SimpleLinkedList::Item, belongs to the queue from its push until its pop
// and to the popper afterwards; an item is in one list at a time. Their
// destructors free nothing (items still queued stay allocated); TFifo frees
// what it still holds. Every operation runs under the queue's own lock. A
// blocking operation takes the caller's lock (nomutex when the caller holds
// none) held exactly once, releases it for the whole wait and holds it again
// when it returns. Time-outs are milliseconds on the wall clock, counted
// over all the waits of one call; 0 never waits. No operation throws. These
// queues have no quit: a consumer is stopped by a message of its own (the
// console pushes an empty line). Destroy a queue only once no thread uses it.
#pragma once

#include "libs/base/fifocondition.h"
#include "libs/base/imutex.h"
#include "libs/base/internalmutex.h"
#include "libs/base/simplelinkedlist.h"

namespace z2iveroded {

namespace detail {

// The lock, the items and the pops shared by both queues. A pop signals
// notFull when the queue has one.
class FifoItems {
public:
    FifoItems() = default;
    FifoItems(const FifoItems&) = delete;
    FifoItems& operator=(const FifoItems&) = delete;

    unsigned int size() const;
    unsigned int length() const { return size(); }
    bool empty() const { return size() == 0; }

protected:
    SimpleLinkedList::Item* popItem(IMutex& caller, FifoCondition* notFull);
    SimpleLinkedList::Item* popItem(unsigned int timeout, SimpleLinkedList::Item* defaultValue,
                                    IMutex& caller, FifoCondition* notFull);
    bool waitItem(unsigned int timeout, IMutex& caller);
    // Appends and wakes a popper; the caller holds m_mutex.
    void append(SimpleLinkedList::Item* item);
    SimpleLinkedList::Item* take(FifoCondition* notFull);

    mutable InternalMutex m_mutex;
    SimpleLinkedList m_items;
    FifoCondition m_notEmpty;
};

}  // namespace detail

class Fifo : public detail::FifoItems {
public:
    // Accepts a push only while it holds fewer than limit items (0: never).
    explicit Fifo(unsigned int limit) : m_limit(limit) {}

    // Waits while empty.
    SimpleLinkedList::Item* pop(IMutex& caller) { return popItem(caller, &m_notFull); }
    // defaultValue when nothing came within the time-out.
    SimpleLinkedList::Item* pop(unsigned int timeout, SimpleLinkedList::Item* defaultValue,
                                IMutex& caller)
    {
        return popItem(timeout, defaultValue, caller, &m_notFull);
    }
    // False when no room came within the time-out: the item stays the
    // caller's. Each wait for room writes the TRACE line "size: <count>".
    bool push(SimpleLinkedList::Item* item, unsigned int timeout, IMutex& caller);
    // Waits as long as it takes for room.
    void push(SimpleLinkedList::Item* item, IMutex& caller);
    // True as soon as there is room / an item; they push and pop nothing.
    bool waitpush(unsigned int timeout, IMutex& caller);
    bool waitpop(unsigned int timeout, IMutex& caller) { return waitItem(timeout, caller); }

    unsigned int limit() const { return m_limit; }

private:
    bool hasRoom() const { return m_items.size() < m_limit; }

    unsigned int m_limit;
    FifoCondition m_notFull;
};

class FifoNoBlockPush : public detail::FifoItems {
public:
    FifoNoBlockPush() = default;

    SimpleLinkedList::Item* pop(IMutex& caller) { return popItem(caller, nullptr); }
    SimpleLinkedList::Item* pop(unsigned int timeout, SimpleLinkedList::Item* defaultValue,
                                IMutex& caller)
    {
        return popItem(timeout, defaultValue, caller, nullptr);
    }
    // Appends at once; takes no caller's lock and never blocks.
    void push(SimpleLinkedList::Item* item);
    bool waitpop(unsigned int timeout, IMutex& caller) { return waitItem(timeout, caller); }
};

// Copies of values in a bounded Fifo.
template <class T>
class TFifo {
public:
    class Item : public SimpleLinkedList::Item {
    public:
        explicit Item(const T& value) : m_value(value) {}
        T m_value;
    };

    explicit TFifo(unsigned int limit) : m_fifo(limit) {}
    // Frees the copies still queued.
    ~TFifo()
    {
        while (SimpleLinkedList::Item* item = m_fifo.pop(0, nullptr, nomutex)) {
            delete item;
        }
    }
    TFifo(const TFifo&) = delete;
    TFifo& operator=(const TFifo&) = delete;

    // Queues a copy; waits while the queue is full.
    void push(const T& value, IMutex& caller) { m_fifo.push(new Item(value), caller); }
    // False on time-out, leaving out untouched.
    bool pop(T& out, unsigned int timeout, IMutex& caller)
    {
        SimpleLinkedList::Item* item = m_fifo.pop(timeout, nullptr, caller);
        if (item == nullptr) {
            return false;
        }
        Item* typed = static_cast<Item*>(item);
        out = typed->m_value;
        delete typed;
        return true;
    }

    unsigned int size() const { return m_fifo.size(); }
    bool empty() const { return m_fifo.empty(); }

private:
    Fifo m_fifo;
};

}  // namespace z2iveroded
