// CacheFifo and CacheFifoNoBlockPush: the two first-in-first-out queues with
// a free list, so that a steady flow of items allocates nothing: create()
// hands out a recycled item (or a new one from the factory) and destroy()
// takes an item back. The console queues its lines in a
// CacheFifoNoBlockPush.
//
// Contract. As Fifo and FifoNoBlockPush (fifo.h) for pushing and popping.
// create() and destroy() may be called from any thread, under the queue's
// own lock; destroy() neither deletes nor resets the item, so the caller
// clears it first. The free list keeps every item given back (no bound).
// The destructor deletes the items of the free list, not those still
// queued.
#pragma once

#include "libs/base/fifo.h"
#include "libs/base/synchronize.h"

namespace z2iveroded {

namespace detail {

template <class Queue>
class TCacheFifo : public Queue {
public:
    using Factory = SimpleLinkedList::Item* (*)();

    // Gives its item back to the queue's free list when the scope ends.
    class AutoDestroy {
    public:
        AutoDestroy(TCacheFifo& queue, SimpleLinkedList::Item* item) : m_queue(queue), m_item(item)
        {
        }
        virtual ~AutoDestroy() { m_queue.destroy(m_item); }
        AutoDestroy(const AutoDestroy&) = delete;
        AutoDestroy& operator=(const AutoDestroy&) = delete;

    protected:
        TCacheFifo& m_queue;
        SimpleLinkedList::Item* m_item;
    };

    template <class... Args>
    explicit TCacheFifo(Factory factory, Args... args) : Queue(args...), m_factory(factory)
    {
    }
    ~TCacheFifo()
    {
        while (SimpleLinkedList::Item* item = m_free.pop()) {
            delete item;
        }
    }

    // A recycled item, or else a new one from the factory (called without
    // the lock).
    SimpleLinkedList::Item* create()
    {
        {
            TSynchronize<InternalMutex> guard(this->m_mutex);
            if (SimpleLinkedList::Item* item = m_free.pop()) {
                return item;
            }
        }
        return m_factory();
    }
    void destroy(SimpleLinkedList::Item* item)
    {
        TSynchronize<InternalMutex> guard(this->m_mutex);
        m_free.push(item);
    }

protected:
    Factory m_factory;
    SimpleLinkedList m_free;
};

}  // namespace detail

class CacheFifo : public detail::TCacheFifo<Fifo> {
public:
    CacheFifo(Factory factory, unsigned int limit) : TCacheFifo(factory, limit) {}
};

class CacheFifoNoBlockPush : public detail::TCacheFifo<FifoNoBlockPush> {
public:
    explicit CacheFifoNoBlockPush(Factory factory) : TCacheFifo(factory) {}
};

}  // namespace z2iveroded
