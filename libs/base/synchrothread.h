// The exit-time wait for enrolled threads. SynchroThread counts the enrolled
// threads that have not ended; the process-wide one (ms_synchro), destroyed
// at exit, waits up to its time-out for them and names the survivors on the
// standard error stream. Afterwards the exit gate is closed: a thread that
// outlives the wait never again touches the registry, the synchroniser or
// the thread manager, which are destroyed next.
#pragma once

#include "libs/base/internalmutex.h"
#include "libs/base/semaphore.h"

namespace z2iveroded {

class SynchroThread {
public:
    explicit SynchroThread(unsigned int timeout);
    // The exit-time wait (see above).
    ~SynchroThread();
    SynchroThread(const SynchroThread&) = delete;
    SynchroThread& operator=(const SynchroThread&) = delete;

    void add();
    // The last one out wakes a waiting wait().
    void remove();
    // True when no enrolled thread is left, at once or within ms.
    bool wait(unsigned int ms);

private:
    struct Data {
        unsigned int m_count = 0;
        bool m_waiting = false;
        InternalMutex m_mutex;
    };

    Semaphore m_semaphore;
    Data m_data;
    unsigned int m_timeout;
};

namespace detail {

// Open until the process-wide synchroniser has done its exit-time wait. A
// Pass holds the gate open for its scope; code that touches the registry,
// the synchroniser or the thread manager from a thread of its own does so
// only under a Pass that finds the gate open.
class ExitGate {
public:
    class Pass {
    public:
        Pass();
        ~Pass();
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;

        bool open() const;
    };

    // Waits for the Passes in progress, then closes for good.
    static void close();
};

}  // namespace detail
}  // namespace z2iveroded
