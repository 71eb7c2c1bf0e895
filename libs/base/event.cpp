/*
 * One thread serves both timers and posted events. Each pass of main fires the timers that are
 * due, then waits in the queue's pop no longer than the nearest timer allows, and executes the
 * event it gets. Posting and adding a timer start the thread through launch, so it need not be
 * started by hand. m_stopped ties the parts together: quit sets it, which ends the loop and turns
 * later posts away, and init clears it.
 */
#include "libs/base/event.h"

#include "libs/base/check.h"
#include "libs/base/datetime.h"
#include "libs/base/imutex.h"
#include "libs/base/log.h"
#include "libs/base/stringaddition.h"
#include "libs/base/synchronize.h"

#include <cstdio>

namespace z2iveroded {

namespace {

const unsigned long kWaitForever = static_cast<unsigned long>(-1);
// The longest wait in milliseconds when no timer is due sooner.
const unsigned int kIdleWait = 30000;
const unsigned long kSlowEvent = 100;

}  // namespace

TimerNode::TimerNode() : m_nextTrigger(DateTime::getTimeMilli() + 30000), m_delay(30000) {}

void TimerNode::setDelay(unsigned long ms)
{
    m_delay = ms;
    // The new delay counts from now. The manager is not woken, so a thread already waiting sees
    // the change on its next pass.
    m_nextTrigger = DateTime::getTimeMilli() + ms;
}

unsigned long TimerNode::trigIfNecessary(unsigned long now)
{
    // Returns the milliseconds left: due at 5000 and asked at 4800, it gives 200. From 5000 on it
    // fires and gives the full delay.
    if (now < m_nextTrigger) {
        return m_nextTrigger - now;
    }
    // Rescheduled also when the action throws: a manager started again
    // after such a throw must get to its events before the timer fires again.
    struct Reschedule {
        TimerNode& node;
        // Counted from the end of the action, not from the time it was due: with a delay of 1000,
        // a timer due at 5000 whose action ends at 5300 is next due at 6300. Missed periods are
        // not made up.
        ~Reschedule() { node.m_nextTrigger = DateTime::getTimeMilli() + node.m_delay; }
    } reschedule{*this};
    trig();
    return m_delay;
}

TimerData::TimerData() : m_start(DateTime::getTimeMilli()) {}

unsigned long TimerData::delta(unsigned long period)
{
    return delta(period, DateTime::getTimeMilli());
}

unsigned long TimerData::delta(unsigned long period, unsigned long now)
{
    // The wall clock can be set back; the period then counts as over and a new one starts at the
    // new time.
    if (now < m_start) {
        log(LOG_ERROR, "TimerData", "signaled", "back to the past!");
        m_start = now;
        return 0;
    }
    if (now - m_start < period) {
        // Started at 1000 with a period of 500, a call at 1200 returns 300; a call at 1600 returns
        // 0 and starts the next period at 1600.
        return m_start + period - now;
    }
    m_start = now;
    return 0;
}

void EventManager::List::clear()
{
    while (!empty()) {
        // Events still queued are destroyed without being executed.
        static_cast<Event*>(pop(nomutex))->destroy();
    }
}

EventManager::EventManager(bool trace, const String& name, unsigned int limit, Thread::Priority priority)
    : Thread(name, priority, true), m_events(limit), m_stopped(false), m_trace(trace)
{
}

EventManager::~EventManager()
{
    // Joins the thread first, so it no longer uses the queue when the queue is cleared.
    quit();
    m_events.clear();
}

bool EventManager::launch()
{
    if (m_stopped) {
        return false;
    }
    run(false);
    return true;
}

void EventManager::post(const char* name, Event* event)
{
    enqueue(name, event, 128, 20000, "post", "posting event %s but the eventManager has been stopped",
            "problem cannot post any event in main thread in 20 seconds");
}

void EventManager::post(const char* name, Event* event, unsigned char priority)
{
    enqueue(name, event, priority, 180000, "post", "posting event %s but the eventManager has quit",
            "problem cannot post any event in main thread in 3 min");
}

void EventManager::urgent(const char* name, Event* event)
{
    enqueue(name, event, 255, 180000, "urgent", "posting event %s but the eventManager has quit",
            "problem cannot post any event in main thread in 3 min");
}

void EventManager::enqueue(const char* name, Event* event, unsigned char priority, unsigned int timeout,
                           const char* method, const char* stoppedFormat, const char* failure)
{
    // The manager's thread is the one that empties the queue: if it waited here for room in a full
    // queue, nobody would make any.
    stopUnless(!isMyThread(), "!isMyThread()");
    stopUnless(event != nullptr, "event");
    if (m_stopped) {
        // stoppedFormat must hold exactly one %s, for the name.
        std::fprintf(stderr, stoppedFormat, name);
        event->destroy();
        return;
    }
    event->setName(name);
    // Tests m_stopped again, since quit may have come after the first test. On each way out from
    // here the event is either queued or destroyed, also when this method throws, so the caller
    // must not use it afterwards.
    if (!launch()) {
        event->destroy();
        return;
    }
    if (m_events.push(event, priority, timeout, nomutex)) {
        return;
    }
    event->destroy();
    log(LOG_TRACE, "EventManage", method, failure);
    throw EEventManager("EEventManager", __FILE__, __LINE__);
}

void EventManager::add(TimerNode& timer)
{
    {
        // Released before the push below: main takes this mutex for its timer pass, and a push
        // waiting for room while holding it would keep main from emptying the queue.
        TSynchronize<IMutex> sync(m_timers.m_mutex);
        m_timers.add(&timer);
    }
    // The timer stays listed even if the launch or the push fails, so it still has to be removed
    // before it is destroyed.
    if (!launch()) {
        return;
    }
    // Makes the thread leave its pop and work out its wait again. Otherwise a 1000 ms timer added
    // during an idle wait could go unnoticed for up to 30 seconds.
    Event* wakeUp = new EmptyEvent();
    if (!m_events.push(wakeUp, 0, 180000, nomutex)) {
        wakeUp->destroy();
        log(LOG_TRACE, "EventManage", "add", "problem cannot post any event in main thread in 3 min");
        throw EEventManager("EEventManager", __FILE__, __LINE__);
    }
}

void EventManager::remove(TimerNode& timer)
{
    // main holds this mutex while timers fire, so another thread calling here waits for a running
    // action to end, and the timer does not fire after the return.
    TSynchronize<IMutex> sync(m_timers.m_mutex);
    m_timers.remove(&timer);
}

void EventManager::quit()
{
    if (!m_stopped) {
        m_stopped = true;
        // A thread between its stopped test and its pop would otherwise wait
        // out a whole pop time-out on the quit queue: give it an item.
        if (isRunning()) {
            Event* wakeUp = new EmptyEvent();
            // No waiting for room: a full queue already has an item for the thread's pop.
            if (!m_events.push(wakeUp, 255, 0, nomutex)) {
                wakeUp->destroy();
            }
        }
        m_events.quit();
    }
    // Also reached when the manager was stopped before, so a repeated call still waits for the
    // thread.
    join(kWaitForever);
}

void EventManager::init()
{
    // Lets launch succeed again after quit.
    m_stopped = false;
    m_events.clear();
}

void EventManager::execute(Event* event)
{
    unsigned long start = m_trace ? DateTime::getTimeMilli() : 0;
    try {
        event->execute();
    } catch (const Exception& e) {
        // Logged and dropped here, so a failing event does not end the thread.
        log(LOG_TRACE, "Exception", "catch", e.trace(__FILE__, __LINE__));
    }
    if (!m_trace) {
        return;
    }
    unsigned long end = DateTime::getTimeMilli();
    // The first test keeps the unsigned difference from wrapping when the clock was set back
    // meanwhile. An event of exactly 100 ms is not logged.
    if (end >= start && end - start > kSlowEvent) {
        log(LOG_TRACE, "EventManager", "execute",
            String("after: ") + event->getName() + " (" + toString(end - start) + " ms)");
    }
}

// An exception from a timer's action is not caught here: it ends the thread
// (the thread's own handler logs it). The next post or timer starts it again.
void EventManager::main()
{
    while (!m_stopped) {
        unsigned long wait = kIdleWait;
        unsigned long now = DateTime::getTimeMilli();
        {
            TSynchronize<IMutex> sync(m_timers.m_mutex);
            for (DoubleLinkedList::Item* item = m_timers.begin(); item != nullptr; item = m_timers.next()) {
                unsigned long left = static_cast<TimerNode*>(item)->trigIfNecessary(now);
                // Keeps the smallest remainder: timers with 1200 and 400 ms left make the pop wait
                // at most 400 ms.
                if (left < wait) {
                    wait = left;
                }
            }
        }
        try {
            Event* event = static_cast<Event*>(m_events.pop(static_cast<unsigned int>(wait), nullptr, nomutex));
            if (event != nullptr) {
                AutoEvent guard(event);
                execute(event);
            }
        } catch (const Exception& e) {
            log(LOG_TRACE, "Exception", "catch", e.trace(__FILE__, __LINE__));
        }
    }
}

}  // namespace z2iveroded
