/*
 * Passes items between threads through a list under one lock and two conditions. A push waits on
 * m_notFull and wakes a popper through append(); a pop waits on m_notEmpty and, in a bounded
 * queue, wakes a pusher through take(). The successful test and the change to the list happen
 * under one hold of m_mutex, so no other thread can take the item or the room in between.
 */
#include "libs/base/fifo.h"

#include "libs/base/log.h"
#include "libs/base/stringaddition.h"
#include "libs/base/synchronize.h"

namespace z2iveroded {

namespace detail {

unsigned int FifoItems::size() const
{
    // The count may be outdated once the lock is released, so the waits below test m_items
    // themselves under the lock they hold.
    TSynchronize<InternalMutex> guard(m_mutex);
    return m_items.size();
}

void FifoItems::append(SimpleLinkedList::Item* item)
{
    m_items.push(item);
    m_notEmpty.signal();
}

// The caller holds m_mutex and has seen an item. notFull is null for the unbounded queue, where no
// push waits.
SimpleLinkedList::Item* FifoItems::take(FifoCondition* notFull)
{
    SimpleLinkedList::Item* item = m_items.pop();
    if (notFull != nullptr) {
        notFull->signal();
    }
    return item;
}

SimpleLinkedList::Item* FifoItems::popItem(IMutex& caller, FifoCondition* notFull)
{
    TSynchronize<InternalMutex> guard(m_mutex);
    m_notEmpty.waitFor(
        m_mutex, caller, [this] { return !m_items.empty(); }, neverStopped, nothingBeforeWait);
    return take(notFull);
}

SimpleLinkedList::Item* FifoItems::popItem(unsigned int timeout,
                                           SimpleLinkedList::Item* defaultValue, IMutex& caller,
                                           FifoCondition* notFull)
{
    TSynchronize<InternalMutex> guard(m_mutex);
    // The list is tested before the time-out, so a time-out of 0 still takes an item that is
    // already there.
    if (!m_notEmpty.waitFor(
            timeout, m_mutex, caller, [this] { return !m_items.empty(); }, neverStopped, nothingBeforeWait)) {
        return defaultValue;
    }
    return take(notFull);
}

// True reserves nothing: another popper may take the item once the lock is released.
bool FifoItems::waitItem(unsigned int timeout, IMutex& caller)
{
    TSynchronize<InternalMutex> guard(m_mutex);
    return m_notEmpty.waitFor(
        timeout, m_mutex, caller, [this] { return !m_items.empty(); }, neverStopped, nothingBeforeWait);
}

}  // namespace detail

namespace {

// Written before each wait for room.
void traceFull(const char* method, unsigned int size)
{
    log(LOG_TRACE, "Fifo", method, String("size: ") + toString(size));
}

}  // namespace

bool Fifo::push(SimpleLinkedList::Item* item, unsigned int timeout, IMutex& caller)
{
    TSynchronize<InternalMutex> guard(m_mutex);
    // The time-out spans all waits: of 500 ms, a wake-up after 200 ms that finds the queue full
    // again leaves 300.
    if (!m_notFull.waitFor(
            timeout, m_mutex, caller, [this] { return hasRoom(); }, detail::neverStopped,
            [this] { traceFull("push", m_items.size()); })) {
        return false;
    }
    append(item);
    return true;
}

void Fifo::push(SimpleLinkedList::Item* item, IMutex& caller)
{
    TSynchronize<InternalMutex> guard(m_mutex);
    // The result needs no test: without a stop condition the untimed wait returns only when there
    // is room.
    m_notFull.waitFor(
        m_mutex, caller, [this] { return hasRoom(); }, detail::neverStopped,
        [this] { traceFull("push2", m_items.size()); });
    append(item);
}

bool Fifo::waitpush(unsigned int timeout, IMutex& caller)
{
    TSynchronize<InternalMutex> guard(m_mutex);
    return m_notFull.waitFor(
        timeout, m_mutex, caller, [this] { return hasRoom(); }, detail::neverStopped, detail::nothingBeforeWait);
}

void FifoNoBlockPush::push(SimpleLinkedList::Item* item)
{
    TSynchronize<InternalMutex> guard(m_mutex);
    append(item);
}

}  // namespace z2iveroded
