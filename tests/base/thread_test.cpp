#include "libs/base/criticalsection.h"
#include "libs/base/log.h"
#include "libs/base/mutex.h"
#include "libs/base/sanitizers.h"
#include "libs/base/synchronize.h"
#include "libs/base/thread.h"
#include "libs/base/threadmanager.h"

#include "tests/support/lockprobe.h"
#include "tests/support/logcapture.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <stdexcept>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace z2iveroded {
namespace {

using Clock = std::chrono::steady_clock;

// Runs a function as its main(); the test decides what it does.
class Worker : public Thread {
public:
    explicit Worker(std::function<void(Worker&)> body, const char* name = "worker",
                    bool synchro = false)
        : Thread(String(name), PRIORITY_MIDDLE, synchro), m_body(std::move(body))
    {
    }
    ~Worker() override { join(static_cast<unsigned long>(-1)); }

    std::atomic<int> m_runs{0};

protected:
    void main() override
    {
        ++m_runs;
        m_body(*this);
    }

private:
    std::function<void(Worker&)> m_body;
};

// A gate the test opens; bounded, so a failing test never hangs.
class Gate {
public:
    void open()
    {
        TSynchronize<IMutex> guard(m_mutex);
        m_open = true;
        m_condition.broadcast();
    }
    void pass()
    {
        TSynchronize<IMutex> guard(m_mutex);
        for (int i = 0; i < 200 && !m_open; ++i) {
            m_condition.wait(100, m_mutex);
        }
    }

private:
    Mutex m_mutex;
    Condition m_condition;
    bool m_open = false;
};

std::string text(const String& s)
{
    return std::string(s.array(), s.length());
}

std::string idText(pthread_t id)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%p", reinterpret_cast<void*>(id));
    return buffer;
}

TEST(ThreadTest, PosixNameKeepsTheFirstFifteenBytes)
{
    char posixName[32] = {};
    Worker worker([&](Worker&) { pthread_getname_np(pthread_self(), posixName, sizeof posixName); },
                  "abcdefghijklmnopqrstuvwxyz");
    worker.run(false);
    EXPECT_TRUE(worker.join(10000));
    EXPECT_STREQ("abcdefghijklmno", posixName);
    EXPECT_EQ("abcdefghijklmnopqrstuvwxyz", text(worker.getName()));
}

TEST(ThreadTest, RunWaitsForTheStartAndASecondRunStartsNothing)
{
    Gate gate;
    Worker worker([&](Worker&) { gate.pass(); });
    worker.run(false);
    EXPECT_TRUE(worker.isRunning());
    worker.run(false);
    worker.run(true);
    gate.open();
    EXPECT_TRUE(worker.join(10000));
    EXPECT_EQ(1, worker.m_runs);
}

// A thread started without waiting counts as started before it runs: a
// second run starts no second POSIX thread on the same object.
TEST(ThreadTest, RunWithoutWaitingCountsAsStartedAtOnce)
{
    for (int i = 0; i < 50; ++i) {
        Gate gate;
        Worker worker([&gate](Worker&) { gate.pass(); });
        worker.run(true);
        worker.run(true);
        worker.run(false);
        EXPECT_TRUE(worker.isRunning());
        gate.open();
        EXPECT_TRUE(worker.join(10000));
        EXPECT_EQ(1, worker.m_runs);
    }
}

TEST(ThreadTest, JoinWaitsForTheEndWithOrWithoutLimit)
{
    Worker never([](Worker&) {});
    EXPECT_TRUE(never.join(0));
    EXPECT_TRUE(never.join(static_cast<unsigned long>(-1)));

    Gate gate;
    Worker worker([&](Worker& self) {
        EXPECT_FALSE(self.join(10000));  // never waits for itself
        EXPECT_TRUE(self.isMyThread());
        gate.pass();
    });
    worker.run(false);
    EXPECT_FALSE(worker.isMyThread());
    EXPECT_NE(pthread_t(), worker.getThreadId());
    EXPECT_FALSE(worker.join(100));
    gate.open();
    EXPECT_TRUE(worker.join(static_cast<unsigned long>(-1)));
    EXPECT_FALSE(worker.isRunning());
    EXPECT_EQ(pthread_t(), worker.getThreadId());
    EXPECT_TRUE(worker.join(0));
}

// The child of a fork has none of its parent's threads: one started before
// the fork does not run there, and joining it returns at once instead of
// waiting forever (as a child's normal exit would, joining the console's).
TEST(ThreadTest, ParentsThreadIsNotRunningInAForkedChild)
{
    Gate gate;
    Worker worker([&](Worker&) { gate.pass(); });
    worker.run(false);
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        bool ok = !worker.isRunning() && worker.join(static_cast<unsigned long>(-1));
        _exit(ok ? 0 : 1);
    }
    int status = -1;
    for (int i = 0; i < 3000 && waitpid(pid, &status, WNOHANG) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!WIFEXITED(status)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    gate.open();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(worker.join(10000));
}

TEST(ThreadTest, EndedThreadStartsAgain)
{
    Worker worker([](Worker&) {});
    worker.run(false);
    ASSERT_TRUE(worker.join(10000));
    worker.run(false);
    ASSERT_TRUE(worker.join(10000));
    EXPECT_EQ(2, worker.m_runs);
}

TEST(ThreadTest, ExceptionEscapingMainIsLoggedAndEndsTheThread)
{
    z2test::LogCapture capture;
    Worker throwsStd([](Worker&) { throw std::runtime_error("boom"); });
    Worker throwsInt([](Worker&) { throw 42; });
    throwsStd.run(false);
    throwsInt.run(false);
    EXPECT_TRUE(throwsStd.join(10000));
    EXPECT_TRUE(throwsInt.join(10000));
    EXPECT_EQ((std::vector<std::string>{"Exception caught in main()", "Exception caught in main()"}),
              capture.texts("Thread", "thread_func"));
    EXPECT_FALSE(throwsStd.isRunning());
}

TEST(ThreadTest, LinesNameEnrolledThreadsAndShowOthersById)
{
    z2test::LogCapture capture;
    pthread_t plainId = pthread_t();
    Worker enrolled([](Worker&) { log(LOG_TRACE, "Test", "enrolled", "x"); }, "named", true);
    Worker plain(
        [&](Worker&) {
            plainId = pthread_self();
            log(LOG_TRACE, "Test", "plain", "y");
        },
        "unnamed", false);
    enrolled.run(false);
    ASSERT_TRUE(enrolled.join(10000));
    plain.run(false);
    ASSERT_TRUE(plain.join(10000));
    log(LOG_TRACE, "Test", "main", "z");
    std::map<std::string, std::string> threadOf;
    for (const z2test::LogLine& line : capture.lines()) {
        threadOf[line.method] = line.thread;
    }
    EXPECT_EQ("named", threadOf["enrolled"]);
    EXPECT_EQ(idText(plainId), threadOf["plain"]);
    EXPECT_EQ(idText(pthread_self()), threadOf["main"]);
    EXPECT_EQ(idText(pthread_self()), text(Thread::getMyIdString()));
}

TEST(ThreadTest, CurrentThreadIsTheMainThreadOutsideToolkitThreads)
{
    Thread* main = Thread::getCurrentThread();
    ASSERT_NE(nullptr, main);
    EXPECT_EQ("MainThread", text(main->getName()));
    Thread* seen = nullptr;
    unsigned int running = 0;
    Worker worker([&](Worker&) {
        seen = Thread::getCurrentThread();
        running = threadManager.getRunningThreads();
    });
    unsigned int before = threadManager.getRunningThreads();
    worker.run(false);
    ASSERT_TRUE(worker.join(10000));
    EXPECT_EQ(&worker, seen);
    EXPECT_EQ(before + 1, running);
    EXPECT_EQ(before, threadManager.getRunningThreads());
}

TEST(ThreadTest, SleepEndsOnWakeUpOrTimesOut)
{
    Mutex lock;
    bool sleeping = false;
    bool woken = false;
    Worker sleeper([&](Worker& self) {
        TSynchronize<IMutex> guard(lock);
        sleeping = true;
        woken = self.sleep(20000, lock);
    });
    Clock::time_point start = Clock::now();
    sleeper.run(false);
    for (bool ready = false; !ready;) {
        TSynchronize<IMutex> guard(lock);
        ready = sleeping;
        if (ready) {
            sleeper.wakeUp();
        }
    }
    ASSERT_TRUE(sleeper.join(30000));
    EXPECT_TRUE(woken);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(15));

    Worker idle([](Worker&) {});
    start = Clock::now();
    EXPECT_FALSE(idle.sleep(200, nomutex));
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(190));
}

TEST(ThreadTest, StaticWaitFreesTheLockWhileItSleeps)
{
    Mutex lock;
    TSynchronize<IMutex> guard(lock);
    auto otherTook = std::async(std::launch::async, [&lock] {
        for (int i = 0; i < 1000; ++i) {
            if (lock.tryLock()) {
                lock.unlock();
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    });
    Clock::time_point start = Clock::now();
    Thread::wait(200, lock);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(190));
    EXPECT_TRUE(otherTook.get());
}

struct Counted : ThreadLocalData {
    explicit Counted(int* deleted) : m_deleted(deleted) {}
    ~Counted() override { ++*m_deleted; }
    int* m_deleted;
};

TEST(ThreadTest, LocalDataIsOwnedAndReplacedByKey)
{
    int deleted = 0;
    int key = 0;
    int otherKey = 0;
    Gate gate;
    Gate stored;
    Worker worker([&](Worker& self) {
        Counted* first = new Counted(&deleted);
        self.setLocalData(&key, first);
        self.setLocalData(&key, first);
        EXPECT_EQ(0, deleted);
        self.setLocalData(&key, new Counted(&deleted));
        EXPECT_EQ(1, deleted);
        self.removeLocalData(&otherKey);
        self.setLocalData(&otherKey, new Counted(&deleted));
        stored.open();
        gate.pass();
    });
    worker.run(false);
    stored.pass();
    threadManager.removeDataByKey(&otherKey);
    EXPECT_EQ(2, deleted);
    gate.open();
    ASSERT_TRUE(worker.join(10000));
    EXPECT_EQ(3, deleted);  // the rest goes with the thread's end
}

// Sets its flag when its scope is left, also by a forced stop's unwinding.
class ScopeLeft {
public:
    explicit ScopeLeft(std::atomic<bool>& left) : m_left(left) {}
    ~ScopeLeft() { m_left = true; }
    ScopeLeft(const ScopeLeft&) = delete;
    ScopeLeft& operator=(const ScopeLeft&) = delete;

private:
    std::atomic<bool>& m_left;
};

// Whether the call returns within the time; one that does not is left
// behind on a thread of its own.
bool returnsWithin(std::function<void()> call, std::chrono::seconds limit)
{
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> returned = done->get_future();
    std::thread([call, done] {
        call();
        done->set_value();
    }).detach();
    return returned.wait_for(limit) == std::future_status::ready;
}

// A thread stopped by force wherever it blocks: it counts as ended when
// killThread returns, its guards have run (the lock it blocked with is free
// again, the condition serves the next caller), its local data are gone,
// and it can be started again.
TEST(ThreadKillTest, BlockedThreadIsStoppedAndLeavesNoLockBehind)
{
    Mutex mutex;
    CriticalSection section;
    struct Case {
        const char* name;
        IMutex& lock;
        std::function<void(Worker&, Condition&, IMutex&)> block;
    };
    const Case cases[] = {
        {"condition wait, Mutex", mutex,
         [](Worker&, Condition& c, IMutex& lock) {
             for (int i = 0; i < 600; ++i) c.wait(100, lock);
         }},
        {"condition wait, CriticalSection", section,
         [](Worker&, Condition& c, IMutex& lock) {
             for (int i = 0; i < 600; ++i) c.wait(100, lock);
         }},
        {"sleep, CriticalSection", section,
         [](Worker& self, Condition&, IMutex& lock) { self.sleep(60000, lock); }},
#if !Z2_THREAD_SANITIZER
        // ThreadSanitizer's sleep interceptor does not survive a cancellation
        // inside it: the tool then misses the thread's later locks.
        {"static wait, Mutex", mutex,
         [](Worker&, Condition&, IMutex& lock) { Thread::wait(60000, lock); }},
#endif
    };
    unsigned int registered = threadManager.getRunningThreads();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Shared with a probe that may stay blocked on it.
        auto condition = std::make_shared<Condition>();
        std::atomic<bool> blocking{false};
        std::atomic<bool> unwound{false};
        int deleted = 0;
        int key = 0;
        Worker worker([&](Worker& self) {
            self.setLocalData(&key, new Counted(&deleted));
            ScopeLeft left(unwound);
            TSynchronize<IMutex> guard(c.lock);
            blocking = true;
            c.block(self, *condition, c.lock);
        });
        worker.run(false);
        for (int i = 0; i < 1000 && !(blocking && z2test::freeForOthers(c.lock)); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        Clock::time_point start = Clock::now();
        worker.killThread();
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
        EXPECT_FALSE(worker.isRunning());
        EXPECT_EQ(pthread_t(), worker.getThreadId());
        EXPECT_TRUE(worker.join(0));
        EXPECT_TRUE(unwound);
        EXPECT_EQ(1, deleted);
        EXPECT_EQ(registered, threadManager.getRunningThreads());
        EXPECT_TRUE(z2test::freeForOthers(c.lock));
        bool served = returnsWithin([condition] { condition->signal(); }, std::chrono::seconds(10));
        EXPECT_TRUE(served) << "the condition's gate was left taken";
        if (!served) {
            continue;
        }
        worker.run(false);
        worker.killThread();
        EXPECT_EQ(2, worker.m_runs);
        EXPECT_EQ(2, deleted);
    }
}

TEST(ThreadKillTest, KillingAThreadThatDoesNotRunDoesNothing)
{
    Worker never([](Worker&) {});
    never.killThread();
    EXPECT_EQ(0, never.m_runs);
    never.run(false);
    ASSERT_TRUE(never.join(10000));
    never.killThread();
    EXPECT_EQ(1, never.m_runs);
}

TEST(ThreadKillTest, KillingItselfEndsTheThreadThere)
{
    std::atomic<bool> unwound{false};
    std::atomic<bool> wentOn{false};
    Worker worker([&](Worker& self) {
        ScopeLeft left(unwound);
        self.killThread();
        wentOn = true;
    });
    worker.run(false);
    ASSERT_TRUE(worker.join(10000));
    EXPECT_TRUE(unwound);
    EXPECT_FALSE(wentOn);
    EXPECT_FALSE(worker.isRunning());
}

// An enrolled thread stopped by force leaves the registry and the exit-time
// wait: nothing waits for it at exit.
TEST(ThreadKillTest, KilledEnrolledThreadLeavesTheExitWait)
{
    pthread_t id = pthread_t();
    Worker enrolled(
        [&id](Worker& self) {
            id = pthread_self();
            self.sleep(60000, nomutex);
        },
        "enrolled", true);
    enrolled.run(false);
    EXPECT_FALSE(Thread::waitAllThread(0));
    enrolled.killThread();
    EXPECT_TRUE(Thread::waitAllThread(0));
    MapThread& threads = *ThreadPrivateBase::ms_threads;
    TSynchronize<InternalMutex> guard(threads.m_mutex);
    EXPECT_EQ(threads.end(), threads.find(id));
}

// Keeps the calling process on the processor it runs on now: the threads
// it starts then run only when it waits, which is when a race in the
// bookkeeping of their ends shows.
bool pinToOneProcessor()
{
    const int processor = sched_getcpu();
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(processor < 0 ? 0 : processor, &one);
    return sched_setaffinity(0, sizeof one, &one) == 0;
}

// Every toolkit thread of a fresh process is stopped, the console's writer
// among them (in the first round); right after each round nothing runs and
// the exit-time wait has nobody left; the process then exits at once,
// without survivors.
TEST(ThreadKillTest, KillAllThreadsStopsEveryRegisteredThread)
{
    EXPECT_EXIT(
        {
            bool stopped = pinToOneProcessor();
            Condition condition;
            Mutex lock;
            for (int round = 0; round < 100 && stopped; ++round) {
                std::vector<std::unique_ptr<Worker>> workers;
                for (int i = 0; i < 4; ++i) {
                    workers.emplace_back(new Worker(
                        [&](Worker&) {
                            TSynchronize<IMutex> guard(lock);
                            for (int w = 0; w < 600; ++w) condition.wait(100, lock);
                        },
                        "blocked", i % 2 == 0));
                    workers.back()->run(false);
                }
                threadManager.killAllThreads();
                stopped = threadManager.getRunningThreads() == 0 && Thread::waitAllThread(0);
                for (auto& worker : workers) {
                    stopped = stopped && worker->join(10000) && !worker->isRunning();
                }
            }
            std::exit(stopped ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "^$");
}

TEST(ThreadTest, ProcessorCountIsPositive)
{
    EXPECT_GT(Thread::getNbCpus(), 0);
}

}  // namespace
}  // namespace z2iveroded
