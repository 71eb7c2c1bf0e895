#include "libs/base/condition.h"

#include "libs/base/arch/cancellation.h"
#include "libs/base/log.h"

#include <errno.h>
#include <pthread.h>

namespace z2iveroded {

// A lock without a POSIX mutex is released while m_gate is held, and
// signal() and broadcast() take m_gate, so a wake-up given after the
// caller's lock was released always finds the waiter inside its wait.
class ConditionPrivateData {
public:
    ConditionPrivateData()
    {
        pthread_cond_init(&m_condition, nullptr);
        pthread_mutex_init(&m_gate, nullptr);
    }
    ~ConditionPrivateData()
    {
        pthread_mutex_destroy(&m_gate);
        pthread_cond_destroy(&m_condition);
    }

    pthread_cond_t m_condition;
    pthread_mutex_t m_gate;
};

namespace {

// A wait through the gate: takes the gate and releases the caller's lock,
// and on leaving frees the gate and takes the caller's lock back. Leaving
// includes a forced stop of the thread, which unwinds from the POSIX wait
// with the gate held again: the next signal() must not block on it, and
// the caller's own guard expects its lock held.
class GateWait {
public:
    GateWait(pthread_mutex_t& gate, IMutex& lock) : m_gate(gate), m_lock(lock)
    {
        pthread_mutex_lock(&m_gate);
        m_lock.unlock();
    }
    ~GateWait()
    {
        pthread_mutex_unlock(&m_gate);
        m_lock.lock();
    }
    GateWait(const GateWait&) = delete;
    GateWait& operator=(const GateWait&) = delete;

private:
    pthread_mutex_t& m_gate;
    IMutex& m_lock;
};

// One wait on the caller's POSIX mutex, or on the gate with the caller's
// lock released; an interrupted wait is repeated with the same deadline.
int waitOnce(ConditionPrivateData& data, IMutex& lock, const timespec* deadline)
{
    auto waitOn = [&data, deadline](pthread_mutex_t* mutex) {
        int result;
        do {
            result = arch::cancellationPoint([&data, mutex, deadline] {
                return deadline == nullptr
                           ? pthread_cond_wait(&data.m_condition, mutex)
                           : pthread_cond_timedwait(&data.m_condition, mutex, deadline);
            });
        } while (result == EINTR);
        return result;
    };
    pthread_mutex_t* own = lock.getPthreadMutex();
    if (own != nullptr) {
        return waitOn(own);
    }
    GateWait gateWait(data.m_gate, lock);
    return waitOn(&data.m_gate);
}

}  // namespace

Condition::Condition() : m_data(new ConditionPrivateData) {}

Condition::~Condition()
{
    delete m_data;
}

timespec Condition::deadline(const timeval& now, unsigned int ms)
{
    unsigned int usec = static_cast<unsigned int>(now.tv_usec) + (ms % 1000) * 1000;
    timespec when;
    when.tv_sec = now.tv_sec + ms / 1000 + usec / 1000000;
    when.tv_nsec = static_cast<long>(usec % 1000000) * 1000;
    return when;
}

void Condition::wait(IMutex& lock)
{
    if (waitOnce(*m_data, lock, nullptr) != 0) {
        log(LOG_ERROR, "Condition", "wait", "bad call to pthread_cond_wait");
    }
}

bool Condition::wait(unsigned int ms, IMutex& lock)
{
    timeval now;
    gettimeofday(&now, nullptr);
    timespec when = deadline(now, ms);
    return waitOnce(*m_data, lock, &when) != ETIMEDOUT;
}

void Condition::signal()
{
    pthread_mutex_lock(&m_data->m_gate);
    int result = pthread_cond_signal(&m_data->m_condition);
    pthread_mutex_unlock(&m_data->m_gate);
    if (result != 0) {
        log(LOG_ERROR, "Condition", "signal", "bad call to pthread_cond_signal");
    }
}

void Condition::broadcast()
{
    pthread_mutex_lock(&m_data->m_gate);
    int result = pthread_cond_broadcast(&m_data->m_condition);
    pthread_mutex_unlock(&m_data->m_gate);
    if (result != 0) {
        log(LOG_ERROR, "Condition", "broadcast", "bad call to pthread_cond_broadcast");
    }
}

}  // namespace z2iveroded
