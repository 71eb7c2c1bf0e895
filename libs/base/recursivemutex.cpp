/*
 * Wraps one pthread mutex, made recursive through an attribute object at construction, and
 * forwards each locking call to it.
 */
#include "libs/base/recursivemutex.h"

#include <cstring>

namespace z2iveroded {
namespace detail {

RecursiveMutex::RecursiveMutex()
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    std::memset(&m_mutex, 0, sizeof m_mutex);
    pthread_mutex_init(&m_mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

RecursiveMutex::~RecursiveMutex()
{
    pthread_mutex_destroy(&m_mutex);
}

void RecursiveMutex::lock()
{
    pthread_mutex_lock(&m_mutex);
}

bool RecursiveMutex::tryLock()
{
    // Also succeeds when the calling thread already owns the mutex, and then needs one more
    // unlock().
    return pthread_mutex_trylock(&m_mutex) == 0;
}

void RecursiveMutex::unlock()
{
    pthread_mutex_unlock(&m_mutex);
}

}  // namespace detail
}  // namespace z2iveroded
