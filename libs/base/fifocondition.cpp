#include "libs/base/fifocondition.h"

#include "libs/base/datetime.h"

namespace z2iveroded {

namespace {

// Takes the caller's lock back without holding the queue's lock meanwhile:
// a thread holding the caller's lock may be on its way into this queue.
void retake(IMutex& own, IMutex& caller)
{
    if (&caller == &nomutex) {
        return;
    }
    own.unlock();
    caller.lock();
    own.lock();
}

}  // namespace

void FifoCondition::wait(IMutex& own, IMutex& caller)
{
    ++m_waiters;
    caller.unlock();
    m_condition.wait(own);
    --m_waiters;
    retake(own, caller);
}

bool FifoCondition::wait(unsigned int timeout, IMutex& own, IMutex& caller)
{
    ++m_waiters;
    caller.unlock();
    bool signalled = m_condition.wait(timeout, own);
    --m_waiters;
    retake(own, caller);
    return signalled;
}

void FifoCondition::wait(IMutex& own)
{
    wait(own, nomutex);
}

bool FifoCondition::wait(unsigned int timeout, IMutex& own)
{
    return wait(timeout, own, nomutex);
}

unsigned int FifoTimeout::next()
{
    if (m_left == 0) {
        return 0;
    }
    unsigned long now = DateTime::getTimeMilli();
    if (m_mark != 0) {
        unsigned long elapsed = now >= m_mark ? now - m_mark : 0;
        m_left = elapsed >= m_left ? 0 : m_left - static_cast<unsigned int>(elapsed);
    }
    if (m_left != 0) {
        m_mark = now;
    }
    return m_left;
}

}  // namespace z2iveroded
