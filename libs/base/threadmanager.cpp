/*
 * Maps POSIX thread ids to Thread objects under one lock, and keeps each thread's own Thread in a
 * thread-specific key. A thread registers into both, and its removal from the map broadcasts a
 * condition under that lock. killAllThreads relies on this: it cancels a thread, then waits until
 * its id has left the map. A caller whose key holds nothing counts as the MainThread.
 */
#include "libs/base/threadmanager.h"

#include "libs/base/log.h"
#include "libs/base/synchronize.h"

#include <stdio.h>

namespace z2iveroded {

MainThread::MainThread() : Thread("MainThread", PRIORITY_MIN, true) {}

void MainThread::main()
{
    log(LOG_ERROR, "MainThread", "main", "NEVER CALL ME");
}

ThreadManager::ThreadManager() : m_mainThread(nullptr), m_currentThreadKey(), m_keyCreated(false)
{
    init();
}

ThreadManager::~ThreadManager()
{
    uninit();
}

void ThreadManager::init()
{
    m_mainThread = new MainThread;
    m_keyCreated = pthread_key_create(&m_currentThreadKey, nullptr) == 0;
    // Without the key getCurrentThread gives every caller the MainThread, while the map goes on
    // working.
    if (!m_keyCreated) {
        log(LOG_ERROR, "ThreadManager", "init", "Unable to create the currentThreadKey");
    }
}

void ThreadManager::uninit()
{
    if (m_keyCreated) {
        pthread_key_delete(m_currentThreadKey);
        m_keyCreated = false;
    }
    delete m_mainThread;
    m_mainThread = nullptr;
}

void ThreadManager::registerCurrentThread(Thread* thread)
{
    if (m_keyCreated) {
        pthread_setspecific(m_currentThreadKey, thread);
    }
    insertThread(thread);
}

void ThreadManager::insertThread(Thread* thread)
{
    TSynchronize<CriticalSection> guard(m_threads.m_lock);
    // An id that POSIX reuses replaces the old entry instead of failing.
    m_threads.m_map[thread->getThreadId()] = thread;
}

void ThreadManager::removeCurrentThread(Thread* thread)
{
    pthread_t id = thread->getThreadId();
    TSynchronize<CriticalSection> guard(m_threads.m_lock);
    auto found = m_threads.m_map.find(id);
    if (found == m_threads.m_map.end()) {
        printf("ThreadManager::removeCurrentThread(): unable to retrieve thread %lld\n",
               static_cast<long long>(id));
        return;
    }
    m_threads.m_map.erase(found);
    // Sent with the lock still held, so killAllThreads cannot miss it between its count and its
    // wait.
    m_threads.m_left.broadcast();
}

void ThreadManager::forgetCurrentThread(Thread* thread)
{
    removeCurrentThread(thread);
    if (m_keyCreated) {
        pthread_setspecific(m_currentThreadKey, nullptr);
    }
}

void ThreadManager::removeDataByKey(void* key)
{
    TSynchronize<CriticalSection> guard(m_threads.m_lock);
    for (auto& entry : m_threads.m_map) {
        entry.second->removeLocalData(key);
    }
}

unsigned int ThreadManager::getRunningThreads() const
{
    TSynchronize<CriticalSection> guard(m_threads.m_lock);
    return static_cast<unsigned int>(m_threads.m_map.size());
}

void ThreadManager::killAllThreads()
{
    pthread_t self = pthread_self();
    {
        TSynchronize<CriticalSection> guard(m_threads.m_lock);
        for (;;) {
            // Each round starts afresh, since the wait lets other threads change the map. With ids
            // 10 (the caller), 20 and 30, the victims are 20, then 30; after that ++victim reaches
            // the end.
            auto victim = m_threads.m_map.begin();
            if (victim != m_threads.m_map.end() && pthread_equal(victim->first, self)) {
                ++victim;
            }
            if (victim == m_threads.m_map.end()) {
                break;
            }
            pthread_t id = victim->first;
            // While it is in the map under m_lock, its Thread is alive: the
            // thread leaves the map before its end is recorded, which the
            // Thread's destructor waits for. Once it has left, the Thread is
            // not touched again.
            if (!victim->second->cancel()) {
                // A thread of the parent process, in a forked child: it
                // never runs here, so nothing takes it out.
                m_threads.m_map.erase(victim);
                continue;
            }
            // The loop asks by id, as the iterator may be erased during the wait, which gives up
            // the lock so that removeCurrentThread can take it.
            while (m_threads.m_map.count(id) != 0) {
                m_threads.m_left.wait(m_threads.m_lock);
            }
        }
    }
    // The lock's scope is closed by now, so the caller does not stop itself while holding it.
    Thread* current = getCurrentThread();
    if (current != m_mainThread) {
        current->killThread();
    }
}

Thread* ThreadManager::getCurrentThread() const
{
    void* current = m_keyCreated ? pthread_getspecific(m_currentThreadKey) : nullptr;
    return current != nullptr ? static_cast<Thread*>(current) : m_mainThread;
}

}  // namespace z2iveroded
