#include "libs/base/thread.h"

#include "libs/base/arch/cancellation.h"
#include "libs/base/arch/forkcount.h"
#include "libs/base/arch/threadplatform.h"
#include "libs/base/log.h"
#include "libs/base/sanitizers.h"
#include "libs/base/stringaddition.h"
#include "libs/base/synchronize.h"
#include "libs/base/synchrothread.h"
#include "libs/base/threadmanager.h"

#include <errno.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

namespace z2iveroded {

namespace {

// The stack of every thread. ThreadSanitizer keeps its own state of a
// thread (most of a mebibyte) on the thread's stack, and its instrumented
// frames are larger: under it a thread gets room for both, so that it runs
// what it runs in any other build.
#if Z2_THREAD_SANITIZER
constexpr size_t stackSize = 0x500000;
#else
constexpr size_t stackSize = 0x100000;
#endif

}  // namespace

// The POSIX state of one Thread. m_threadId is set from run() until the end
// is recorded: while it is set, in the process that started it, the Thread
// counts as started. The child of a fork has none of its parent's threads,
// so joining one there returns at once instead of waiting forever.
class ThreadPrivate : public ThreadPrivateBase {
public:
    explicit ThreadPrivate(Thread::Priority priority) : m_threadId(), m_forks(0)
    {
        arch::forkCount();
        pthread_attr_init(&m_attr);
        pthread_attr_setstacksize(&m_attr, stackSize);
        pthread_attr_setschedpolicy(&m_attr, SCHED_RR);
        pthread_attr_setdetachstate(&m_attr, PTHREAD_CREATE_DETACHED);
        // The inherit-scheduling attribute stays at its default, so the
        // priority never makes the creation fail for an unprivileged user.
        sched_param param;
        pthread_attr_getschedparam(&m_attr, &param);
        int low = sched_get_priority_min(SCHED_RR);
        int high = sched_get_priority_max(SCHED_RR);
        switch (priority) {
        case Thread::PRIORITY_MIN:
            param.sched_priority = low;
            break;
        case Thread::PRIORITY_MIDDLE:
            param.sched_priority = (low + high) / 2;
            break;
        case Thread::PRIORITY_MAX:
            param.sched_priority = high;
            break;
        }
        pthread_attr_setschedparam(&m_attr, &param);
    }
    ~ThreadPrivate() override { pthread_attr_destroy(&m_attr); }

    bool started() const { return m_threadId != pthread_t() && m_forks == arch::forkCount(); }
    bool running() const { return m_running && m_forks == arch::forkCount(); }

    Condition m_startCondition;
    Condition m_endCondition;
    pthread_t m_threadId;
    // Enrolled in the registry and the exit-time wait for the current run.
    bool m_enrolled = false;
    // The Thread was destroyed by its own thread: the thread function frees
    // this state at its end. Written and read on that thread only.
    bool m_orphaned = false;
    // arch::forkCount() when the thread was started.
    unsigned int m_forks;
    pthread_attr_t m_attr;
};

namespace {

// Lets a forced stop take effect for its scope: main() only, so that the
// unwinding always passes the thread function's handler, which records
// the end, and never cuts the start or end bookkeeping short.
class Cancellable {
public:
    Cancellable() { pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr); }
    ~Cancellable() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr); }
    Cancellable(const Cancellable&) = delete;
    Cancellable& operator=(const Cancellable&) = delete;
};

const char* creationError(int code)
{
    switch (code) {
    case EPERM:
        return "The caller does not have appropriate permission";
    case ENOMEM:
        return "Not enough memory to allocate a thread stack";
    case EINVAL:
        return "Invalid argument for attr";
    case EAGAIN:
        return "Not enough system resources to create the thread";
    default:
        return nullptr;
    }
}

// "%p" text of a pointer-sized value.
String pointerText(const void* value)
{
    char text[32];
    int n = snprintf(text, sizeof text, "%p", value);
    return copy(text, static_cast<unsigned int>(n));
}

}  // namespace

void ThreadLocalDatas::set(void* key, ThreadLocalData* data)
{
    TSynchronize<CriticalSection> guard(m_lock);
    auto found = m_datas.find(key);
    if (found == m_datas.end()) {
        m_datas[key] = data;
    } else if (found->second != data) {
        delete found->second;
        found->second = data;
    }
}

void ThreadLocalDatas::remove(void* key)
{
    TSynchronize<CriticalSection> guard(m_lock);
    auto found = m_datas.find(key);
    if (found != m_datas.end()) {
        delete found->second;
        m_datas.erase(found);
    }
}

void ThreadLocalDatas::clear()
{
    TSynchronize<CriticalSection> guard(m_lock);
    for (auto& entry : m_datas) {
        delete entry.second;
    }
    m_datas.clear();
}

LiveThread::LiveThread(Thread* thread) : m_name(thread->getName()), m_thread(thread) {}

Thread::Thread(const String& name, Priority priority, bool synchro)
    : m_name(name), m_synchro(synchro), m_private(new ThreadPrivate(priority))
{
}

Thread::~Thread()
{
    if (isMyThread()) {
        leaveToThread();
        return;
    }
    join(static_cast<unsigned long>(-1));
    delete m_private;
}

void Thread::leaveToThread()
{
    detail::ExitGate::Pass pass;
    if (pass.open()) {
        threadManager.forgetCurrentThread(this);
    }
    TSynchronize<Mutex> guard(m_private->m_mutex);
    // The registry names threads through their Thread: the thread is shown
    // by its id from now on, and stays counted by the exit-time wait.
    if (m_private->m_enrolled && pass.open()) {
        ThreadPrivateBase::remove(m_private->m_threadId);
    }
    m_private->m_orphaned = true;
}

void Thread::run(bool noWait)
{
    // The gate before the thread's own mutex, as everywhere.
    detail::ExitGate::Pass pass;
    TSynchronize<Mutex> guard(m_private->m_mutex);
    if (!m_private->started()) {
        start(pass.open());
    }
    while (!noWait && m_private->started() && !m_private->running()) {
        m_private->m_startCondition.wait(m_private->m_mutex);
    }
}

void Thread::start(bool gateOpen)
{
    m_private->m_finished = false;
    m_private->m_forks = arch::forkCount();
    // Enrolled before the thread exists: a caller that ends the process right
    // after run() still has the exit-time wait count this thread, so it never
    // runs on among destroyed process-wide objects.
    m_private->m_enrolled = m_synchro && gateOpen;
    if (m_private->m_enrolled) {
        ThreadPrivateBase::ms_synchro.add();
    }
    int code = pthread_create(&m_private->m_threadId, &m_private->m_attr, threadFunction, this);
    if (code != 0) {
        const char* text = creationError(code);
        if (text != nullptr) {
            log(LOG_ERROR, "Thread", "run", text);
        } else {
            log(LOG_ERROR, "Thread", "run",
                String("thread not launched: ") + toString(static_cast<unsigned int>(code)));
        }
        log(LOG_ERROR, "Thread", "run", strerror(code));
        abort();
    }
    if (m_private->m_enrolled) {
        ThreadPrivateBase::add(m_private->m_threadId, this);
    }
}

bool Thread::join(unsigned long ms)
{
    TSynchronize<Mutex> guard(m_private->m_mutex);
    if (m_private->started() && pthread_equal(m_private->m_threadId, pthread_self())) {
        return false;
    }
    if (ms == static_cast<unsigned long>(-1)) {
        while (m_private->started()) {
            m_private->m_endCondition.wait(m_private->m_mutex);
        }
        return true;
    }
    while (m_private->started()) {
        if (!m_private->m_endCondition.wait(static_cast<unsigned int>(ms), m_private->m_mutex)) {
            return !m_private->started();
        }
    }
    return true;
}

bool Thread::isRunning() const
{
    TSynchronize<Mutex> guard(m_private->m_mutex);
    return m_private->running();
}

bool Thread::isMyThread() const
{
    TSynchronize<Mutex> guard(m_private->m_mutex);
    return m_private->started() && pthread_equal(m_private->m_threadId, pthread_self());
}

pthread_t Thread::getThreadId() const
{
    TSynchronize<Mutex> guard(m_private->m_mutex);
    return m_private->m_threadId;
}

int Thread::setStackSize(unsigned int size)
{
    TSynchronize<Mutex> guard(m_private->m_mutex);
    return pthread_attr_setstacksize(&m_private->m_attr, size);
}

bool Thread::sleep(unsigned long ms, IMutex& lock)
{
    return m_private->m_sleepCondition.wait(static_cast<unsigned int>(ms), lock);
}

void Thread::wakeUp()
{
    m_private->m_sleepCondition.broadcast();
}

void Thread::killThread()
{
    if (isMyThread()) {
        // The forced unwind records the end in the thread function.
        pthread_exit(nullptr);
    }
    TSynchronize<Mutex> guard(m_private->m_mutex);
    if (cancel()) {
        while (m_private->started()) {
            m_private->m_endCondition.wait(m_private->m_mutex);
        }
    }
}

bool Thread::cancel()
{
    TSynchronize<Mutex> guard(m_private->m_mutex);
    // Started, maybe not marked running yet: the request waits for main(),
    // where the thread first lets it take effect.
    if (!m_private->started()) {
        return false;
    }
    pthread_cancel(m_private->m_threadId);
    return true;
}

void Thread::setLocalData(void* key, ThreadLocalData* data)
{
    m_private->m_localDatas.set(key, data);
}

void Thread::removeLocalData(void* key)
{
    m_private->m_localDatas.remove(key);
}

void Thread::wait(unsigned long ms, IMutex& lock)
{
    TRSynchronize<IMutex> released(lock);
    arch::cancellationPoint([ms] { return usleep(static_cast<unsigned int>(ms) * 1000u); });
}

pthread_t Thread::getMyId()
{
    return pthread_self();
}

String Thread::getMyIdString()
{
    pthread_t self = pthread_self();
    {
        detail::ExitGate::Pass pass;
        MapThread* threads = ThreadPrivateBase::ms_threads.uget();
        if (pass.open() && threads != nullptr) {
            TSynchronize<InternalMutex> guard(threads->m_mutex);
            MapThread::Iterator found = threads->find(self);
            if (found != threads->end()) {
                const MapThread& view = *threads;
                return MapThread::ConstIterator(&view, found.m_index)->value.m_thread->getName();
            }
        }
    }
    return pointerText(reinterpret_cast<const void*>(self));
}

Thread* Thread::getCurrentThread()
{
    detail::ExitGate::Pass pass;
    return pass.open() ? threadManager.getCurrentThread() : nullptr;
}

int Thread::getNbCpus()
{
    return arch::processorCount();
}

void* Thread::threadFunction(void* argument)
{
    Thread* thread = static_cast<Thread*>(argument);
    // Taken now: main() may destroy the Thread, but not its state.
    ThreadPrivate* state = thread->m_private;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    thread->started();
    try {
        Cancellable cancellable;
        thread->main();
    } catch (...) {
        // A forced stop: its end is recorded, and the unwinding must go on.
        if (catchingForcedStop()) {
            ended(thread, state);
            throw;
        }
        log(LOG_ERROR, "Thread", "thread_func", "Exception caught in main()");
    }
    ended(thread, state);
    pthread_exit(nullptr);
}

void Thread::started()
{
    String name;
    {
        TSynchronize<Mutex> guard(m_private->m_mutex);
        m_private->m_threadId = pthread_self();
        name = m_name;
    }
    arch::setCurrentThreadName(name.str());
    {
        detail::ExitGate::Pass pass;
        if (pass.open()) {
            threadManager.registerCurrentThread(this);
        }
    }
    // Running only once the manager knows it: a ThreadManager::killAllThreads
    // right after run() then stops this thread too.
    TSynchronize<Mutex> guard(m_private->m_mutex);
    m_private->m_running = true;
    m_private->m_finished = false;
    m_private->m_startCondition.broadcast();
}

void Thread::ended(Thread* thread, ThreadPrivate* state)
{
    // Without a Thread, the registries have forgotten it already.
    bool orphaned = state->m_orphaned;
    state->m_localDatas.clear();
    {
        // The gate before the thread's own mutex, as on the start.
        detail::ExitGate::Pass pass;
        bool open = pass.open();
        // Off the exit-time count before leaving the manager:
        // ThreadManager::killAllThreads returns once its victims have left
        // the manager, and the count must be down by then too.
        if (open) {
            TSynchronize<Mutex> guard(state->m_mutex);
            if (state->m_enrolled) {
                ThreadPrivateBase::remove(state->m_threadId);
                ThreadPrivateBase::ms_synchro.remove();
            }
        }
        if (open && !orphaned) {
            threadManager.removeCurrentThread(thread);
        }
        TSynchronize<Mutex> guard(state->m_mutex);
        state->m_running = false;
        state->m_finished = true;
        state->m_threadId = pthread_t();
        state->m_endCondition.broadcast();
    }
    if (orphaned) {
        delete state;
    }
}

}  // namespace z2iveroded
