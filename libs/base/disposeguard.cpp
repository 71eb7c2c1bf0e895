#include "libs/base/disposeguard.h"

#include "libs/base/event.h"
#include "libs/base/exception.h"
#include "libs/base/gcobject.h"
#include "libs/base/imutex.h"
#include "libs/base/log.h"
#include "libs/base/stringaddition.h"

namespace z2iveroded {
namespace gc {

DisposeGuard::DisposeGuard() : m_count(0), m_waiting(false) {}

DisposeGuard::~DisposeGuard()
{
    wait();
}

void DisposeGuard::incr()
{
    ++m_count;
}

void DisposeGuard::decr()
{
    if (m_count.decr() && m_waiting) {
        m_semaphore.release();
    }
}

void DisposeGuard::wait()
{
    m_waiting = true;
    long count = m_count;
    if (count == 0) {
        return;
    }
    log(LOG_TRACE, "DisposeGuard", "~DisposeGuard",
        String("wait for") + toString(count) + " refs for " + "10" + " seconds");
    if (!m_semaphore.wait(10000, nomutex)) {
        log(LOG_ERROR, "DisposeGuard", "~DisposeGuard",
            toString(static_cast<long>(m_count)) + " refs still active, continuing anyway");
    }
}

ObjectDispose::ObjectDispose()
{
    disposeGuard.incr();
}

ObjectDispose::ObjectDispose(const ObjectDispose& other) : Object(other)
{
    disposeGuard.incr();
}

// Runs where a reference is released, often in a destructor: nothing may
// leave it. A deletion that recycle refuses is done by the refused event.
void ObjectDispose::gcDestroy() const
{
    try {
        Recycle::dispose(this);
    } catch (const Exception& e) {
        log(LOG_TRACE, "Exception", "catch", e.trace(__FILE__, __LINE__));
    }
    disposeGuard.decr();
}

}  // namespace gc
}  // namespace z2iveroded
