// Thread: the base of every thread of the toolkit. A subclass supplies
// main(); run() starts a detached POSIX thread with a 1 MiB stack that names
// itself, registers with the thread manager, enrols (synchro threads) in the
// registry of named threads and the exit-time wait, runs main() and records
// its end, so that other threads can ask whether it runs, join it with a
// time-out and start it again. Each thread also keeps a store of local data.
//
// A Thread is started from one thread at a time. From run() until its end is
// recorded it counts as running for run(), join() and the destructor. The
// destructor joins without limit: a subclass whose main() uses its members
// stops and joins the thread in its own destructor. A Thread may also be
// destroyed by its own thread (the last reference to the object that owns
// it released there): the thread then runs on without it, and its state
// goes when the thread function ends.
//
// Forced stop (killThread, ThreadManager::killAllThreads): the thread is
// cancelled (pthread_cancel) and stops at its next cancellation point
// inside main(): a condition wait, a sleep, blocking I/O. Its stack unwinds
// as for an exception (abi::__forced_unwind, which any catch (...) on the
// way must rethrow): destructors run, so locks held by guards, and the
// lock a condition or semaphore wait gives back, are released; its end is
// then recorded as after a return of main(). Left behind are whatever
// main() held without a guard: a lock taken by hand stays taken, memory
// owned by plain pointers is lost, and a data structure in mid-update
// stays so. A thread that reaches no cancellation point is not stopped,
// and the stop waits for it.
#pragma once

#include "libs/base/condition.h"
#include "libs/base/criticalsection.h"
#include "libs/base/dict.h"
#include "libs/base/gcobject.h"
#include "libs/base/internalmutex.h"
#include "libs/base/mutex.h"
#include "libs/base/string.h"

#include <pthread.h>

#include <exception>
#include <map>

namespace z2iveroded {

class Thread;
class ThreadPrivate;
class SynchroThread;

// True inside a catch (...) handler that caught the unwinding of a forced
// stop (or another exception foreign to C++), which the handler must
// rethrow. That unwinding carries no C++ exception object, so there is no
// current exception_ptr; catching it by its type, abi::__forced_unwind,
// would bind a reference to null, which the undefined-behaviour sanitizer
// stops.
inline bool catchingForcedStop()
{
    return !std::current_exception();
}

// A user's per-thread value; the store deletes it through this destructor.
class ThreadLocalData {
public:
    virtual ~ThreadLocalData() = default;
};

// Local data by key, owned by the store; each operation under m_lock.
class ThreadLocalDatas {
public:
    ThreadLocalDatas() = default;
    ThreadLocalDatas(const ThreadLocalDatas&) = delete;
    ThreadLocalDatas& operator=(const ThreadLocalDatas&) = delete;
    ~ThreadLocalDatas() { clear(); }

    // Stores the value; another value under the key is deleted first.
    void set(void* key, ThreadLocalData* data);
    // Deletes the value of the key when there is one.
    void remove(void* key);
    // Deletes every value.
    void clear();

private:
    std::map<void*, ThreadLocalData*> m_datas;
    CriticalSection m_lock;
};

// An entry of the registry of enrolled threads: the name at enrolment.
class LiveThread {
public:
    LiveThread() : m_name(), m_thread(nullptr) {}
    explicit LiveThread(Thread* thread);
    operator Thread*() const { return m_thread; }

    String m_name;
    Thread* m_thread;
};

// The registry of enrolled threads by POSIX id; its m_mutex is the
// registry's lock.
class MapThread : public gc::ObjectDelete, public Dict<pthread_t, LiveThread, InternalMutex> {
public:
    const char* getClassName() const override { return "MapThread"; }
};

class ThreadPrivateBase {
public:
    ThreadPrivateBase() : m_running(false), m_finished(false) {}
    virtual ~ThreadPrivateBase() = default;
    ThreadPrivateBase(const ThreadPrivateBase&) = delete;
    ThreadPrivateBase& operator=(const ThreadPrivateBase&) = delete;

    // Enters or removes an enrolled thread (no effect without a registry).
    static void add(pthread_t id, Thread* thread);
    static void remove(pthread_t id);
    // True when no enrolled thread is left, at once or within ms.
    static bool waitAllThread(unsigned int ms);

    // Guards the flags below and the thread id.
    Mutex m_mutex;
    bool m_running;
    bool m_finished;
    Condition m_sleepCondition;
    ThreadLocalDatas m_localDatas;

    static gc::Pointer<MapThread> ms_threads;
    static SynchroThread ms_synchro;
};

class Thread {
public:
    enum Priority {
        PRIORITY_MIN = 0,
        PRIORITY_MIDDLE = 1,
        PRIORITY_MAX = 2,
    };

    // Nothing starts here; synchro enrols the thread while it runs.
    Thread(const String& name, Priority priority, bool synchro);
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts the thread unless it runs (or was started and has not ended).
    // With noWait false, returns once the thread runs (or has already
    // ended). A failure to create the thread is logged and ends the process.
    void run(bool noWait);
    // Waits up to ms for the end (each wake-up waits the full ms again);
    // ms = -1 waits without limit. True when the thread is not running, false
    // on time-out and at once when called from the thread itself.
    bool join(unsigned long ms);

    bool isRunning() const;
    // True on the thread itself.
    bool isMyThread() const;
    // Null when no thread runs.
    pthread_t getThreadId() const;
    String getName() const { return m_name; }
    // No lock: call it from the thread itself, or while it does not run.
    void setName(const String& name) { m_name = name; }
    // The stack size of the next start; the POSIX result.
    int setStackSize(unsigned int size);

    // Waits up to ms (cut to 32 bits) with the caller's lock released; true
    // when wakeUp() (or a spurious wake-up) ended it, false at the time-out.
    bool sleep(unsigned long ms, IMutex& lock);
    void wakeUp();

    void setLocalData(void* key, ThreadLocalData* data);
    void removeLocalData(void* key);

    // Stops the running thread by force (see above) and returns once its
    // end is recorded: it then counts as not running, its local data are
    // deleted, its joiners woken and it has left the exit-time wait. No
    // effect when no thread was started or it has ended; called on the
    // thread itself, it ends that thread and does not return.
    void killThread();

    // Releases the caller's lock and sleeps ms (the product ms * 1000 taken
    // in 32 bits) in microseconds.
    static void wait(unsigned long ms, IMutex& lock);
    static pthread_t getMyId();
    // The calling thread's name when it is enrolled, else its id as "%p".
    static String getMyIdString();
    // The calling thread's Thread; the MainThread for threads the toolkit
    // did not start.
    static Thread* getCurrentThread();
    static int getNbCpus();
    static bool waitAllThread(unsigned int ms) { return ThreadPrivateBase::waitAllThread(ms); }

protected:
    virtual void main() = 0;

private:
    static void* threadFunction(void* argument);
    // Enrols (synchro threads, while the exit gate is open) and creates the
    // POSIX thread; under the thread's own mutex.
    void start(bool gateOpen);
    // The new thread's start bookkeeping.
    void started();
    // The end bookkeeping, on the thread; without the Thread when the
    // thread destroyed it, then the state is freed too.
    static void ended(Thread* thread, ThreadPrivate* state);
    // The destructor on the thread itself: the registries forget this
    // object and the state is left to the thread function.
    void leaveToThread();
    // Asks the started thread to stop by force, from another thread; false
    // when no thread of this process was started or it has ended.
    bool cancel();

    String m_name;
    bool m_synchro;
    ThreadPrivate* m_private;

    friend class ThreadManager;
};

}  // namespace z2iveroded
