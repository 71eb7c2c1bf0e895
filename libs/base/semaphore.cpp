#include "libs/base/semaphore.h"

#include "libs/base/synchronize.h"

namespace z2iveroded {

Semaphore::Semaphore(unsigned int count) : m_count(count), m_waiters(0) {}

void Semaphore::wait(IMutex& lock)
{
    take(nullptr, lock);
}

bool Semaphore::wait(unsigned int ms, IMutex& lock)
{
    return take(&ms, lock);
}

bool Semaphore::take(const unsigned int* ms, IMutex& lock)
{
    {
        TSynchronize<InternalMutex> own(m_mutex);
        if (m_count > 0) {
            --m_count;
            return true;
        }
    }
    // The caller's lock is free for the whole wait; the own lock goes
    // (end of its scope) before the caller's comes back.
    TRSynchronize<IMutex> released(lock);
    TSynchronize<InternalMutex> own(m_mutex);
    ++m_waiters;
    while (m_count == 0) {
        if (ms == nullptr) {
            m_condition.wait(m_mutex);
        } else if (!m_condition.wait(*ms, m_mutex)) {
            break;
        }
    }
    --m_waiters;
    if (m_count == 0) {
        return false;
    }
    --m_count;
    return true;
}

void Semaphore::release()
{
    TSynchronize<InternalMutex> own(m_mutex);
    if (m_waiters != 0) {
        m_condition.signal();
    }
    ++m_count;
}

}  // namespace z2iveroded
