// The process-wide ThreadManager knows every running toolkit thread by POSIX
// id and which Thread the calling thread is (a thread-specific key);
// MainThread stands for every thread the toolkit did not start, the
// process's main thread above all.
#pragma once

#include "libs/base/condition.h"
#include "libs/base/criticalsection.h"
#include "libs/base/thread.h"

#include <pthread.h>

#include <map>

namespace z2iveroded {

// Never started: its main() only logs.
class MainThread : public Thread {
public:
    MainThread();

protected:
    void main() override;
};

class ThreadManager {
public:
    ThreadManager();
    ~ThreadManager();
    ThreadManager(const ThreadManager&) = delete;
    ThreadManager& operator=(const ThreadManager&) = delete;

    // Creates the MainThread and the current-thread key (a failure is
    // logged and the manager goes on).
    void init();
    void uninit();

    // On the new thread: makes it the current thread and registers it.
    void registerCurrentThread(Thread* thread);
    void insertThread(Thread* thread);
    // Forgets the thread; a thread it never knew is reported on stdout.
    void removeCurrentThread(Thread* thread);
    // On a thread whose Thread is destroyed while the thread runs on: the
    // same, and the calling thread's current Thread is the MainThread again.
    void forgetCurrentThread(Thread* thread);
    // Removes the key's local data from every registered thread.
    void removeDataByKey(void* key);
    unsigned int getRunningThreads() const;
    // Stops every registered thread by force (Thread::killThread), one after
    // the other, lowest id first, and returns once each has left the
    // manager and, before that, the exit-time wait; joining one returns
    // once its end is recorded. The calling thread, when registered, is
    // stopped last: then this does not return.
    void killAllThreads();
    pthread_key_t getCurrentThreadKey() const { return m_currentThreadKey; }
    // The calling thread's Thread, else the MainThread (null before init).
    Thread* getCurrentThread() const;

private:
    struct AllThreads {
        std::map<pthread_t, Thread*> m_map;
        mutable CriticalSection m_lock;
        // Broadcast when a thread leaves m_map.
        Condition m_left;
    };

    MainThread* m_mainThread;
    AllThreads m_threads;
    pthread_key_t m_currentThreadKey;
    bool m_keyCreated;
};

extern ThreadManager threadManager;

}  // namespace z2iveroded
