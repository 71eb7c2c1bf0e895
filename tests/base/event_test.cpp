/*
 * Drives an event manager from the test thread and checks what its own thread does: order,
 * refusals, exceptions, traces and timers. Events are allocated by the test and handed over with
 * post() or urgent(); they write to a Journal when they run and when they are destroyed. The test
 * polls that record through eventually() instead of sleeping for a fixed time. A Journal is
 * declared before its manager, because events still queued reach it from their destructors when
 * the manager goes.
 */
#include "libs/base/event.h"

#include "libs/base/atomic_bool.h"
#include "libs/base/condition.h"
#include "libs/base/datetime.h"
#include "libs/base/mutex.h"
#include "libs/base/synchronize.h"

#include "tests/support/logcapture.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace z2iveroded {
namespace {

// Waits until the predicate holds; the bound is a hang limit only, sized
// for a loaded machine.
template <class Predicate>
bool eventually(Predicate predicate, unsigned long ms = 60000)
{
    // The bound adds up the 10 ms sleeps and not the clock, so on a slow machine the real wait can
    // be longer than ms.
    for (unsigned long waited = 0; waited < ms; waited += 10) {
        if (predicate()) {
            return true;
        }
        Thread::wait(10, nomutex);
    }
    // One last look catches a change that came during the final sleep.
    return predicate();
}

// A record shared by the events of one test: what ran, in order, and on
// which thread; which were destroyed.
class Journal {
public:
    // Name and thread are added under one lock, so the same index in both vectors belongs to the
    // same run.
    void ran(const std::string& name)
    {
        TSynchronize<IMutex> sync(m_mutex);
        m_ran.push_back(name);
        m_threads.push_back(Thread::getMyId());
    }
    void destroyed()
    {
        TSynchronize<IMutex> sync(m_mutex);
        ++m_destroyed;
    }
    // Returns a copy made under the lock, so the caller can compare it while the manager's thread
    // goes on writing.
    std::vector<std::string> ranNames()
    {
        TSynchronize<IMutex> sync(m_mutex);
        return m_ran;
    }
    std::vector<pthread_t> threads()
    {
        TSynchronize<IMutex> sync(m_mutex);
        return m_threads;
    }
    int destroyedCount()
    {
        TSynchronize<IMutex> sync(m_mutex);
        return m_destroyed;
    }

private:
    Mutex m_mutex;
    std::vector<std::string> m_ran;
    std::vector<pthread_t> m_threads;
    int m_destroyed = 0;
};

// The destructor reports to the journal, so a test can tell that an event was freed even if it
// never ran. Tests wait for destroyedCount() and not for the names, since destruction comes after
// execute() and the names are then complete.
class RecordEvent : public Event {
public:
    RecordEvent(Journal& journal, std::string name, unsigned long busyMs = 0, bool throws = false)
        : m_journal(journal), m_name(std::move(name)), m_busyMs(busyMs), m_throws(throws)
    {
    }
    ~RecordEvent() override { m_journal.destroyed(); }

    void execute() override
    {
        if (m_busyMs != 0) {
            Thread::wait(m_busyMs, nomutex);
        }
        m_journal.ran(m_name);
        // Thrown after the run is recorded, so a failing event still appears among the names that
        // ran.
        if (m_throws) {
            throw EEventManager("EEventManager", "event_test.cpp", 1);
        }
    }
    const char* getClassName() const override { return "RecordEvent"; }

private:
    Journal& m_journal;
    std::string m_name;
    unsigned long m_busyMs;
    bool m_throws;
};

// Holds the manager's thread until opened, so that later posts queue up.
class GateEvent : public Event {
public:
    void execute() override
    {
        TSynchronize<IMutex> sync(m_mutex);
        m_entered = true;
        // The wait gives up the mutex, which lets entered() and open() in while the event blocks.
        // The flag is checked again after each wake-up, so a time-out of 1000 ms just starts
        // another round.
        while (!m_open) {
            m_condition.wait(1000, m_mutex);
        }
    }
    const char* getClassName() const override { return "GateEvent"; }

    bool entered()
    {
        TSynchronize<IMutex> sync(m_mutex);
        return m_entered;
    }
    // Once the gate is open its event can finish and be destroyed by the manager, so callers don't
    // use the pointer after this call.
    void open()
    {
        TSynchronize<IMutex> sync(m_mutex);
        m_open = true;
        m_condition.broadcast();
    }

private:
    Mutex m_mutex;
    Condition m_condition;
    bool m_entered = false;
    bool m_open = false;
};

class CountingTimer : public TimerNode {
public:
    void trig() override
    {
        // Counted before the throw, so the firing that fails is seen by the test as well; with
        // m_throwOnce set, the second firing and later ones return normally.
        ++m_fired;
        if (m_throwOnce && m_fired == 1) {
            throw EEventManager("EEventManager", "event_test.cpp", 2);
        }
    }
    AtomicCounter m_fired;
    bool m_throwOnce = false;
};

// Covers quit() on a manager whose thread was never started: there is nothing to stop and it must
// still return.
TEST(EventManager, NeverPostedStartsNoThreadAndQuitsAtOnce)
{
    EventManager manager(false, "idle", 10, Thread::PRIORITY_MIN);
    EXPECT_FALSE(manager.isRunning());
    manager.quit();
    EXPECT_FALSE(manager.isRunning());
}

TEST(EventManager, RunsEventsOnItsThreadByPriorityThenInPostingOrder)
{
    Journal journal;
    EventManager manager(false, "ordered", 100, Thread::PRIORITY_MIN);
    GateEvent* gate = new GateEvent;
    manager.post("gate", gate);
    // The gate must be running before the rest is posted; otherwise the thread could take an early
    // post while the queue is still incomplete, and the order would depend on timing.
    ASSERT_TRUE(eventually([gate] { return gate->entered(); }));
    manager.post("low", new RecordEvent(journal, "low"), 10);
    manager.post("first", new RecordEvent(journal, "first"));
    manager.post("second", new RecordEvent(journal, "second"));
    manager.post("high", new RecordEvent(journal, "high"), 200);
    manager.urgent("urgent", new RecordEvent(journal, "urgent"));
    gate->open();
    // The gate has no journal, so five destructions are expected and not six. The result shows
    // that the default priority lies between 10 and 200, and that urgent() goes ahead of 200.
    ASSERT_TRUE(eventually([&journal] { return journal.destroyedCount() == 5; }));
    EXPECT_EQ((std::vector<std::string>{"urgent", "high", "first", "second", "low"}), journal.ranNames());
    for (pthread_t thread : journal.threads()) {
        EXPECT_FALSE(pthread_equal(thread, pthread_self()));
    }
    manager.quit();
}

// Counts how many events run at the same moment.
class OverlapEvent : public Event {
public:
    OverlapEvent(AtomicCounter& active, AtomicCounter& most, AtomicCounter& done)
        : m_active(active), m_most(most), m_done(done)
    {
    }
    void execute() override
    {
        long now = ++m_active;
        // Raises the shared maximum to now unless it is already as high. When the swap fails
        // because another thread changed the value, the loop reads it again and decides anew: with
        // now 2 and a maximum of 1 it stores 2, but if 3 has meanwhile been stored it stops.
        for (long most = m_most; now > most && !m_most.compareAndSwap(most, now); most = m_most) {
        }
        // Stays active for a moment, so that a second manager thread would have a real chance to
        // overlap.
        Thread::wait(1, nomutex);
        --m_active;
        ++m_done;
    }
    const char* getClassName() const override { return "OverlapEvent"; }

private:
    AtomicCounter& m_active;
    AtomicCounter& m_most;
    AtomicCounter& m_done;
};

// Eight threads post ten events each, all on a manager not yet started. Had two posters each
// started a thread, two events could be active together and the maximum would exceed 1.
TEST(EventManager, PostersRacingToStartItStartOneThread)
{
    EventManager manager(false, "raced", 1000, Thread::PRIORITY_MIN);
    AtomicCounter active;
    AtomicCounter most;
    AtomicCounter done;
    std::vector<std::thread> posters;
    for (int i = 0; i < 8; ++i) {
        posters.emplace_back([&] {
            for (int j = 0; j < 10; ++j) {
                manager.post("overlap", new OverlapEvent(active, most, done));
            }
        });
    }
    for (auto& poster : posters) {
        poster.join();
    }
    // Every event counts itself done at the end of execute(), so 80 means that all have run and
    // the maximum is final.
    ASSERT_TRUE(eventually([&done] { return done == 80; }));
    EXPECT_EQ(1, static_cast<long>(most));
    manager.quit();
}

TEST(EventManager, AnEventThatThrowsIsLoggedDestroyedAndTheNextOneRuns)
{
    z2test::LogCapture capture;
    Journal journal;
    EventManager manager(false, "throwing", 10, Thread::PRIORITY_MIN);
    manager.post("bad", new RecordEvent(journal, "bad", 0, true));
    manager.post("good", new RecordEvent(journal, "good"));
    ASSERT_TRUE(eventually([&journal] { return journal.destroyedCount() == 2; }));
    EXPECT_EQ((std::vector<std::string>{"bad", "good"}), journal.ranNames());
    std::vector<std::string> traces = capture.texts("Exception", "catch");
    ASSERT_EQ(1u, traces.size());
    // Position 0 makes this a prefix check: the throw site comes first, then the catch site in
    // event.cpp, whose line number is left open.
    EXPECT_EQ(0u, traces[0].find("EEventManager:event_test.cpp:1 -> event.cpp:"));
    manager.quit();
}

TEST(EventManager, TracesOnlyEventsThatRunLongerThan100Ms)
{
    z2test::LogCapture capture;
    Journal journal;
    EventManager manager(true, "traced", 10, Thread::PRIORITY_MIN);
    manager.post("quick", new RecordEvent(journal, "quick"));
    manager.post("slow", new RecordEvent(journal, "slow", 150));
    ASSERT_TRUE(eventually([&journal] { return journal.destroyedCount() == 2; }));
    // Quitting before the lines are read leaves no manager thread that could still be writing a
    // trace for an event already destroyed.
    manager.quit();
    std::vector<std::string> lines = capture.texts("EventManager", "execute");
    ASSERT_EQ(1u, lines.size());
    std::smatch match;
    // The trace carries the name given to post(). The slow event sleeps 150 ms and the quick one
    // not at all, so just one line is expected, with a time of at least 101 ms.
    ASSERT_TRUE(std::regex_match(lines[0], match, std::regex("after: slow \\(([0-9]+) ms\\)"))) << lines[0];
    EXPECT_GE(std::stoul(match[1]), 101u);
}

TEST(EventManager, PostsAfterQuitAreRefusedOnStandardErrorAndFreed)
{
    Journal journal;
    EventManager manager(false, "quitting", 10, Thread::PRIORITY_MIN);
    manager.post("before", new RecordEvent(journal, "before"));
    ASSERT_TRUE(eventually([&journal] { return journal.destroyedCount() == 1; }));
    manager.quit();
    EXPECT_FALSE(manager.isRunning());

    ::testing::internal::CaptureStderr();
    manager.post("late", new RecordEvent(journal, "late"));
    manager.post("later", new RecordEvent(journal, "later"), 7);
    manager.urgent("latest", new RecordEvent(journal, "latest"));
    // The three messages have no line ends and therefore run together. A post without a priority
    // is worded differently from one with a priority and from urgent().
    EXPECT_EQ("posting event late but the eventManager has been stopped"
              "posting event later but the eventManager has quit"
              "posting event latest but the eventManager has quit",
              ::testing::internal::GetCapturedStderr());
    // One event that ran and three refused make four destructions: a refused event is freed by the
    // manager, so the caller must not delete it.
    EXPECT_EQ(4, journal.destroyedCount());
    EXPECT_EQ(std::vector<std::string>{"before"}, journal.ranNames());
    EXPECT_FALSE(manager.isRunning());
}

TEST(EventManager, AfterInitTheQuitQueueRefusesWithAnExceptionAndFreesTheEvent)
{
    z2test::LogCapture capture;
    Journal journal;
    EventManager manager(false, "reinit", 10, Thread::PRIORITY_MIN);
    manager.quit();
    manager.init();
    // Unlike a post after a plain quit(), one after quit() and init() reports by exception. The
    // event is freed on this path too, which the count of 2 below confirms.
    EXPECT_THROW(manager.post("refused", new RecordEvent(journal, "refused")), EEventManager);
    EXPECT_THROW(manager.urgent("refused", new RecordEvent(journal, "refused")), EEventManager);
    EXPECT_EQ(2, journal.destroyedCount());
    EXPECT_EQ(std::vector<std::string>{"problem cannot post any event in main thread in 20 seconds"},
              capture.texts("EventManage", "post"));
    EXPECT_EQ(std::vector<std::string>{"problem cannot post any event in main thread in 3 min"},
              capture.texts("EventManage", "urgent"));
    manager.quit();
}

TEST(EventManager, DestroyingAManagerFreesTheEventsStillQueued)
{
    Journal journal;
    {
        EventManager manager(false, "dropped", 10, Thread::PRIORITY_MIN);
        GateEvent* gate = new GateEvent;
        manager.post("gate", gate);
        ASSERT_TRUE(eventually([gate] { return gate->entered(); }));
        manager.post("queued", new RecordEvent(journal, "queued"));
        manager.post("queued too", new RecordEvent(journal, "queued too"));
        // The two queued events may run once the gate opens or be freed unrun by the destructor.
        // Both ways end in two destructions, so the test doesn't ask which names ran.
        gate->open();
    }
    EXPECT_EQ(2, journal.destroyedCount());
}

TEST(EventManagerTimers, FireAtTheirPeriodUntilRemoved)
{
    EventManager manager(false, "timers", 10, Thread::PRIORITY_MIN);
    CountingTimer timer;
    timer.setDelay(50);
    manager.add(timer);
    EXPECT_TRUE(eventually([&timer] { return timer.m_fired >= 3; }));
    // The timer is destroyed before the manager, being declared after it, so it has to be removed
    // while both exist.
    manager.remove(timer);
    long fired = timer.m_fired;
    Thread::wait(300, nomutex);
    // One more firing is allowed for an action under way during the removal. The 300 ms pause
    // spans six periods of 50 ms, so a timer still registered would go well past that.
    EXPECT_LE(static_cast<long>(timer.m_fired), fired + 1);
    manager.quit();
}

TEST(EventManagerTimers, TrigIfNecessaryReportsTheTimeLeftOrFiresAndRestarts)
{
    CountingTimer timer;
    timer.setDelay(500);
    unsigned long now = DateTime::getTimeMilli();
    unsigned long left = timer.trigIfNecessary(now);
    EXPECT_GT(left, 0u);
    EXPECT_LE(left, 500u);
    EXPECT_EQ(0, static_cast<long>(timer.m_fired));
    // The time is an argument, so the test moves 500 ms ahead without sleeping. The timer is then
    // due: it fires and returns the full period as the time left.
    EXPECT_EQ(500u, timer.trigIfNecessary(now + 500));
    EXPECT_EQ(1, static_cast<long>(timer.m_fired));
    // Rescheduled a delay after the action, so not due again before that.
    EXPECT_GT(timer.trigIfNecessary(now + 499), 0u);
    EXPECT_EQ(1, static_cast<long>(timer.m_fired));
}

// A timer's exception ends the manager's thread; the next post starts it
// again and its events run, and the timer keeps its period.
TEST(EventManagerTimers, AThrowingTimerEndsTheThreadAndTheNextPostStartsItAgain)
{
    Journal journal;
    EventManager manager(false, "relaunch", 10, Thread::PRIORITY_MIN);
    CountingTimer timer;
    timer.m_throwOnce = true;
    timer.setDelay(100);
    manager.add(timer);
    ASSERT_TRUE(eventually([&timer] { return timer.m_fired >= 1; }));
    // The firing is counted before the exception leaves trig(), so the thread may still be running
    // at this point; join() waits for its end before isRunning() is checked.
    ASSERT_TRUE(manager.join(10000));
    EXPECT_FALSE(manager.isRunning());

    manager.post("after", new RecordEvent(journal, "after"));
    EXPECT_TRUE(eventually([&journal] { return journal.destroyedCount() == 1; }));
    EXPECT_EQ(std::vector<std::string>{"after"}, journal.ranNames());
    // The timer was not added again, so a second firing shows that it stayed registered while the
    // thread was down.
    EXPECT_TRUE(eventually([&timer] { return timer.m_fired >= 2; }));
    manager.remove(timer);
    manager.quit();
}

TEST(TimerData, CountsDownThePeriodAndRestartsIt)
{
    z2test::LogCapture capture;
    TimerData timer;
    // The stopwatch started now: an earlier time is a clock gone back.
    EXPECT_EQ(0u, timer.delta(300, 1000));
    // The call before restarted the period at 1000, so at 1100 there are 300 - 100 = 200 ms left.
    // At 1300 the period is over: the result is 0 and it restarts there, which gives 300 for the
    // same time again. 900 lies before 1300, so it counts as due and restarts once more, leaving
    // 200 at 1000.
    EXPECT_EQ(200u, timer.delta(300, 1100));
    EXPECT_EQ(0u, timer.delta(300, 1300));
    EXPECT_EQ(300u, timer.delta(300, 1300));
    EXPECT_EQ(0u, timer.delta(300, 900));
    EXPECT_EQ(200u, timer.delta(300, 1000));
    EXPECT_EQ((std::vector<std::string>{"back to the past!", "back to the past!"}),
              capture.texts("TimerData", "signaled"));
    EXPECT_EQ(LOG_ERROR, capture.lines()[0].category);
}

}  // namespace
}  // namespace z2iveroded
