#include "libs/base/synchrothread.h"

#include "libs/base/exception.h"
#include "libs/base/log.h"
#include "libs/base/synchronize.h"
#include "libs/base/thread.h"

#include <pthread.h>
#include <stdio.h>

namespace z2iveroded {

namespace {

// Constant-initialised and never destroyed, so it outlives every object it
// guards.
pthread_rwlock_t gateLock = PTHREAD_RWLOCK_INITIALIZER;
bool gateClosed = false;

}  // namespace

namespace detail {

ExitGate::Pass::Pass()
{
    pthread_rwlock_rdlock(&gateLock);
}

ExitGate::Pass::~Pass()
{
    pthread_rwlock_unlock(&gateLock);
}

bool ExitGate::Pass::open() const
{
    return !gateClosed;
}

void ExitGate::close()
{
    pthread_rwlock_wrlock(&gateLock);
    gateClosed = true;
    pthread_rwlock_unlock(&gateLock);
}

}  // namespace detail

void ThreadPrivateBase::add(pthread_t id, Thread* thread)
{
    MapThread* threads = ms_threads.uget();
    if (threads != nullptr) {
        TSynchronize<InternalMutex> guard(threads->m_mutex);
        threads->insert(id, LiveThread(thread));
    }
}

void ThreadPrivateBase::remove(pthread_t id)
{
    MapThread* threads = ms_threads.uget();
    if (threads != nullptr) {
        TSynchronize<InternalMutex> guard(threads->m_mutex);
        MapThread::Iterator found = threads->find(id);
        if (found != threads->end()) {
            threads->erase(found);
        }
    }
}

bool ThreadPrivateBase::waitAllThread(unsigned int ms)
{
    return ms_synchro.wait(ms);
}

SynchroThread::SynchroThread(unsigned int timeout) : m_timeout(timeout) {}

SynchroThread::~SynchroThread()
{
    try {
        if (!wait(m_timeout)) {
            unsigned int count;
            {
                TSynchronize<InternalMutex> guard(m_data.m_mutex);
                count = m_data.m_count;
            }
            fprintf(stderr, "SynchroThread::~SynchroThread\tcannot wait for all threads termination for: %ds\n",
                    static_cast<int>(m_timeout / 1000));
            fprintf(stderr, "got %d remaining threads\nSurvivors:\n", static_cast<int>(count));
            const MapThread* threads = ThreadPrivateBase::ms_threads.uget();
            if (threads != nullptr) {
                TSynchronize<InternalMutex> guard(threads->m_mutex);
                for (auto it = threads->begin(); it != threads->end(); ++it) {
                    fprintf(stderr, " * %s\n", it->value.m_name.str());
                }
            }
        }
    } catch (const Exception&) {
        fprintf(stderr, "execption caught during SynchroThread::~SynchroThread()\n");
    }
    if (this == &ThreadPrivateBase::ms_synchro) {
        detail::ExitGate::close();
    }
}

void SynchroThread::add()
{
    TSynchronize<InternalMutex> guard(m_data.m_mutex);
    ++m_data.m_count;
}

void SynchroThread::remove()
{
    TSynchronize<InternalMutex> guard(m_data.m_mutex);
    --m_data.m_count;
    if (m_data.m_count == 0 && m_data.m_waiting) {
        m_semaphore.release();
    }
}

bool SynchroThread::wait(unsigned int ms)
{
    TSynchronize<InternalMutex> guard(m_data.m_mutex);
    bool result = true;
    if (m_data.m_count != 0) {
        m_data.m_waiting = true;
        try {
            result = m_semaphore.wait(ms, m_data.m_mutex);
        } catch (const Exception& e) {
            log(LOG_TRACE, "Exception", "catch", e.trace(__FILE__, __LINE__));
        }
        m_data.m_waiting = false;
        if (!result) {
            // The semaphore lets go of its own lock before m_mutex is ours
            // again: the last leaver may have seen the flag in between and
            // released a unit that nobody takes. It is taken here, under the
            // same lock that clears the flag, or a later wait would find it
            // with threads still enrolled.
            m_semaphore.wait(0, nomutex);
            result = m_data.m_count == 0;
        }
    }
    return result;
}

}  // namespace z2iveroded
