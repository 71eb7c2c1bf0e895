#include "libs/base/disposeguard.h"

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

}  // namespace gc
}  // namespace z2iveroded
