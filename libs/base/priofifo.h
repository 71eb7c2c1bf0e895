// PrioFifo: the bounded, blocking priority queue of the event manager, over
// a PrioList (priority with aging), with a final quit.
//
// Contract. Any number of threads may push and pop; items derive from
// PrioList::Item and belong to the queue from push to pop. Every operation
// runs under the queue's own lock; a blocking operation releases the
// caller's lock (nomutex when none, held exactly once) for the whole wait
// and holds it again on return. Time-outs are wall-clock milliseconds over
// all the waits of one call. quit() is final: every later push fails, the
// items already queued can still be popped, and every waiter wakes: a
// waiting push fails, a waiting pop returns null (untimed) or its default
// (timed). After quit an untimed pop on an empty queue returns null at once,
// while a timed one waits out its time-out. The destructor frees no item:
// the owner empties the queue first, once its threads are stopped.
#pragma once

#include "libs/base/fifocondition.h"
#include "libs/base/internalmutex.h"
#include "libs/base/priolist.h"

namespace z2iveroded {

class PrioFifo {
public:
    // Accepts a push only while it holds fewer than limit items.
    explicit PrioFifo(unsigned int limit) : m_running(true), m_limit(limit) {}
    PrioFifo(const PrioFifo&) = delete;
    PrioFifo& operator=(const PrioFifo&) = delete;

    // Waits while empty; null once the queue has quit.
    PrioList::Item* pop(IMutex& caller);
    PrioList::Item* pop(unsigned int timeout, PrioList::Item* defaultValue, IMutex& caller);
    // False at once after quit, or when no room came within the time-out;
    // the item then stays the caller's.
    bool push(PrioList::Item* item, unsigned char priority, unsigned int timeout, IMutex& caller);
    // Waits as long as it takes for room; after quit it queues nothing.
    void push(PrioList::Item* item, unsigned char priority, IMutex& caller);
    void quit();

    unsigned int size() const;
    unsigned int length() const { return size(); }
    unsigned int limit() const { return m_limit; }
    bool empty() const { return size() == 0; }

private:
    bool hasRoom() const { return m_items.size() < m_limit; }
    bool quitted() const { return !m_running; }
    // Inserts or takes under the lock, waking the other side.
    void insert(PrioList::Item* item, unsigned char priority);
    PrioList::Item* take();

    mutable InternalMutex m_mutex;
    bool m_running;
    PrioList m_items;
    unsigned int m_limit;
    FifoCondition m_notFull;
    FifoCondition m_notEmpty;
};

}  // namespace z2iveroded
