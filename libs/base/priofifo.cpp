/*
 * Blocks producers on m_notFull and consumers on m_notEmpty, with m_mutex guarding the list and
 * the running flag that both sides test. A push that gets through ends in insert(), which signals
 * m_notEmpty; a pop that gets an item ends in take(), which signals m_notFull, so progress on one
 * side wakes the other. quit() clears the flag that the waits test through quitted().
 */
#include "libs/base/priofifo.h"

#include "libs/base/synchronize.h"

namespace z2iveroded {

void PrioFifo::insert(PrioList::Item* item, unsigned char priority)
{
    m_items.push(item, priority);
    m_notEmpty.signal();
}

PrioList::Item* PrioFifo::take()
{
    // PrioList::pop() stops the process on an empty list, so callers must have seen an item under
    // this same hold of m_mutex.
    PrioList::Item* item = m_items.pop();
    m_notFull.signal();
    return item;
}

PrioList::Item* PrioFifo::pop(IMutex& caller)
{
    TSynchronize<InternalMutex> guard(m_mutex);
    // A quit queue that is empty stays empty: nothing to wait for.
    if (m_items.empty() && quitted()) {
        return nullptr;
    }
    if (!m_notEmpty.waitFor(
            m_mutex, caller, [this] { return !m_items.empty(); }, [this] { return quitted(); },
            detail::nothingBeforeWait)) {
        return nullptr;
    }
    return take();
}

PrioList::Item* PrioFifo::pop(unsigned int timeout, PrioList::Item* defaultValue, IMutex& caller)
{
    TSynchronize<InternalMutex> guard(m_mutex);
    if (!m_notEmpty.waitFor(
            timeout, m_mutex, caller, [this] { return !m_items.empty(); },
            [this] { return quitted(); }, detail::nothingBeforeWait)) {
        return defaultValue;
    }
    return take();
}

bool PrioFifo::push(PrioList::Item* item, unsigned char priority, unsigned int timeout,
                    IMutex& caller)
{
    TSynchronize<InternalMutex> guard(m_mutex);
    // quitted() comes first so that a push after quit fails even when there is room.
    if (quitted() || !m_notFull.waitFor(
                         timeout, m_mutex, caller, [this] { return hasRoom(); },
                         [this] { return quitted(); }, detail::nothingBeforeWait)) {
        return false;
    }
    insert(item, priority);
    return true;
}

void PrioFifo::push(PrioList::Item* item, unsigned char priority, IMutex& caller)
{
    TSynchronize<InternalMutex> guard(m_mutex);
    if (quitted() || !m_notFull.waitFor(
                         m_mutex, caller, [this] { return hasRoom(); },
                         [this] { return quitted(); }, detail::nothingBeforeWait)) {
        return;
    }
    insert(item, priority);
}

void PrioFifo::quit()
{
    TSynchronize<InternalMutex> guard(m_mutex);
    // Cleared before the broadcasts and under the lock, so a woken waiter finds quitted() true.
    m_running = false;
    m_notEmpty.broadcast();
    m_notFull.broadcast();
}

unsigned int PrioFifo::size() const
{
    TSynchronize<InternalMutex> guard(m_mutex);
    return m_items.size();
}

}  // namespace z2iveroded
