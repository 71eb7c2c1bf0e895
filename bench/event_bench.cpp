// The shared clock's read against the kernel's coarse wall clock, and an
// event manager's post-and-execute round trip against a plain worker thread
// with a mutex, a condition variable and a queue of tasks.
#include "bench/bench_pair.h"

#include "libs/base/condition.h"
#include "libs/base/cosmictick.h"
#include "libs/base/event.h"
#include "libs/base/mutex.h"
#include "libs/base/synchronize.h"

#include <time.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace {

using z2iveroded::Condition;
using z2iveroded::Event;
using z2iveroded::EventManager;
using z2iveroded::IMutex;
using z2iveroded::Mutex;
using z2iveroded::TSynchronize;

// The instance is fetched once, ahead of the loop, so the loop times getTimeMilli() alone.
// DoNotOptimize keeps the compiler from dropping a read whose result goes unused.
void cosmicTickRead(benchmark::State& state)
{
    z2iveroded::gc::Pointer<z2iveroded::CosmicTick> tick = z2iveroded::CosmicTick::getInstance();
    for (auto _ : state) {
        benchmark::DoNotOptimize(tick->getTimeMilli());
    }
}

void coarseClockRead(benchmark::State& state)
{
    for (auto _ : state) {
        timespec now;
        clock_gettime(CLOCK_REALTIME_COARSE, &now);
        // Joins the two fields into whole milliseconds: 12 s and 345678901 ns give 12000 + 345 =
        // 12345.
        benchmark::DoNotOptimize(now.tv_sec * 1000 + now.tv_nsec / 1000000);
    }
}

// Signals the poster once it has run.
class Done {
public:
    void set()
    {
        TSynchronize<IMutex> sync(m_mutex);
        m_done = true;
        m_condition.signal();
    }
    void waitAndReset()
    {
        TSynchronize<IMutex> sync(m_mutex);
        // The flag decides, not the wake-up. A set() that came before this call has left m_done
        // true, so the wait is skipped; a wait that returns while it is still false goes round
        // again.
        while (!m_done) {
            m_condition.wait(1000, m_mutex);
        }
        m_done = false;
    }

private:
    Mutex m_mutex;
    Condition m_condition;
    bool m_done = false;
};

class DoneEvent : public Event {
public:
    explicit DoneEvent(Done& done) : m_done(done) {}
    void execute() override { m_done.set(); }
    const char* getClassName() const override { return "DoneEvent"; }

private:
    Done& m_done;
};

void eventRoundTrip(benchmark::State& state)
{
    EventManager manager(false, "bench", 1000, z2iveroded::Thread::PRIORITY_MIN);
    Done done;
    for (auto _ : state) {
        // One event is in flight at a time. It holds a reference to done, so the wait below also
        // ensures that it has used done before the function can leave.
        manager.post("bench", new DoneEvent(done));
        done.waitAndReset();
    }
    manager.quit();
}

void threadRoundTrip(benchmark::State& state)
{
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable finished;
    std::deque<std::function<void()>> tasks;
    bool stop = false;
    bool done = false;
    std::thread worker([&] {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            // The predicate is tested under the lock before sleeping, so a task queued before the
            // worker got here is not missed.
            wake.wait(lock, [&] { return stop || !tasks.empty(); });
            if (stop) {
                return;
            }
            std::function<void()> task = std::move(tasks.front());
            tasks.pop_front();
            // The task locks the same mutex, which is not recursive, so calling it with the lock
            // held would deadlock.
            lock.unlock();
            task();
            lock.lock();
        }
    });
    for (auto _ : state) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            tasks.emplace_back([&] {
                std::lock_guard<std::mutex> inner(mutex);
                done = true;
                finished.notify_one();
            });
        }
        wake.notify_one();
        std::unique_lock<std::mutex> lock(mutex);
        finished.wait(lock, [&] { return done; });
        // Cleared under the lock before the next task is queued; left true, it would end the next
        // wait before its task had run.
        done = false;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
    }
    wake.notify_one();
    // The worker uses this function's locals by reference, so it must end before they do.
    worker.join();
}

const bool registered = [] {
    bench::registerPair("clock read ms", "clock_gettime coarse", {1}, cosmicTickRead, coarseClockRead);
    bench::registerPair("event post and execute", "std::thread + condition_variable", {1}, eventRoundTrip,
                        threadRoundTrip);
    return true;
}();

}  // namespace
