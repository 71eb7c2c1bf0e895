// The event manager: a thread that executes posted events one at a time,
// highest priority first, and fires periodic timers between them. Two exist
// for the whole process: callback ("main") and recycle ("recycle"), on which
// deferred-deletion objects are deleted. A manager's thread starts at its
// first post or timer and is enrolled in the exit-time thread wait.
//
// Shutdown order: quit() stops the manager and joins its thread, which
// leaves after the event in hand; events still queued then are not executed
// (the destructor destroys them). At exit the dispose guard first waits for
// deferred deletions, then recycle and callback are destroyed in that order,
// each joining its own thread, all before the console stops and before the
// exit-time wait for enrolled threads.
//
// Any thread but the manager's own may post; the queue does the locking.
// Ownership of a posted event passes to the manager in every case: it is
// executed and destroyed, or, when refused, destroyed at once. A thread
// ended by a timer's exception is started again by the next post or timer.
#pragma once

#include "libs/base/atomic_bool.h"
#include "libs/base/doublelinkedlist.h"
#include "libs/base/exception.h"
#include "libs/base/ievent.h"
#include "libs/base/mutex.h"
#include "libs/base/priofifo.h"
#include "libs/base/string.h"
#include "libs/base/thread.h"

namespace z2iveroded {

class EEventManager : public Exception {
public:
    EEventManager(const String& name, const String& file, int line) : Exception(name, file, line) {}
    EEventManager(int code, const String& name, const String& file, int line)
        : Exception(code, name, file, line)
    {
    }
};

// A periodic action fired by the manager's thread, with the manager's timer
// lock held (recursive: an action may add or remove timers).
class TimerNode : public DoubleLinkedList::Item {
public:
    // Delay 30000 ms, first trigger 30000 ms from now.
    TimerNode();

    void setDelay(unsigned long ms);
    // Before the trigger time: the milliseconds left. Otherwise fires trig()
    // and schedules the next trigger a delay after the action ended (also
    // when it throws); returns the delay.
    unsigned long trigIfNecessary(unsigned long now);

    virtual void trig() = 0;

private:
    unsigned long m_nextTrigger;
    unsigned long m_delay;
};

// A millisecond stopwatch on the wall clock.
class TimerData {
public:
    TimerData();

    unsigned long delta(unsigned long period);
    // The milliseconds still to go in the current period, or 0 when it has
    // elapsed, in which case a new period starts at now. A clock gone back
    // is logged and starts a new period.
    unsigned long delta(unsigned long period, unsigned long now);

private:
    unsigned long m_start;
};

class EventManager : public Thread {
public:
    // The event queue; clear() destroys every queued event.
    class List : public PrioFifo {
    public:
        explicit List(unsigned int limit) : PrioFifo(limit) {}
        void clear();
    };

    class Timers : public DoubleLinkedList {
    public:
        Mutex m_mutex;
    };

    // Not started; the thread is enrolled in the exit-time wait.
    EventManager(bool trace, const String& name, unsigned int limit, Thread::Priority priority);
    // quit(), then destroys the events still queued.
    ~EventManager() override;
    EventManager(const EventManager&) = delete;
    EventManager& operator=(const EventManager&) = delete;

    // Starts the thread unless it runs (again after it ended); false when
    // the manager is stopped.
    bool launch();

    // Never from the manager's own thread, and never a null event: either
    // stops the process (checks "!isMyThread()", "event").
    // Priority 128, waiting at most 20000 ms for room.
    void post(const char* name, Event* event);
    // Waiting at most 180000 ms for room.
    void post(const char* name, Event* event, unsigned char priority);
    // Priority 255, waiting at most 180000 ms for room.
    void urgent(const char* name, Event* event);
    // A stopped manager refuses the event with a line on the standard error
    // stream; a queue full for the whole wait (or quit) gives a TRACE line
    // and EEventManager. A refused event is destroyed.

    // Adds the timer and wakes the manager; EEventManager when the wake-up
    // cannot be queued within 180000 ms.
    void add(TimerNode& timer);
    // Takes the timer out; the manager is not woken.
    void remove(TimerNode& timer);

    // Stops the manager and joins its thread (without time-out: the thread
    // leaves after the event or timer in hand). Later posts are refused.
    void quit();
    // Clears the stopped flag and destroys the queued events; the queue
    // itself stays quit, so later posts fail with EEventManager.
    void init();
    // Runs one event, logging one that takes more than 100 ms when tracing.
    void execute(Event* event);

protected:
    void main() override;

private:
    void enqueue(const char* name, Event* event, unsigned char priority, unsigned int timeout,
                 const char* method, const char* stoppedFormat, const char* failure);

    List m_events;
    AtomicBoolean m_stopped;
    bool m_trace;
    Timers m_timers;
};

extern EventManager callback;
extern EventManager recycle;

struct Recycle {
    // On the recycle thread: deletes at once. Elsewhere: queues a "dispose"
    // event to recycle, which deletes the object on its thread.
    template <class T>
    static void dispose(T* object)
    {
        if (recycle.isMyThread()) {
            delete object;
            return;
        }
        recycle.post("dispose", new RecycleEvent<T>(object));
    }
};

}  // namespace z2iveroded
