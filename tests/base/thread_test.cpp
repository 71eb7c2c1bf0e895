#include "libs/base/log.h"
#include "libs/base/mutex.h"
#include "libs/base/synchronize.h"
#include "libs/base/thread.h"
#include "libs/base/threadmanager.h"

#include "tests/support/logcapture.h"

#include <gtest/gtest.h>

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
#include <string>
#include <thread>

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

TEST(ThreadTest, ProcessorCountIsPositive)
{
    EXPECT_GT(Thread::getNbCpus(), 0);
}

}  // namespace
}  // namespace z2iveroded
