// What the process does at exit with enrolled threads, seen from a child
// process: the exit-time wait of up to 5000 ms and the survivors' lines.
#include "libs/base/condition.h"
#include "libs/base/mutex.h"
#include "libs/base/synchronize.h"
#include "libs/base/thread.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

namespace z2iveroded {
namespace {

// An enrolled thread that runs until released (at most 60 s).
class Blocker : public Thread {
public:
    Blocker(const char* name, const char* renameTo = nullptr)
        : Thread(String(name), PRIORITY_MIN, true), m_renameTo(renameTo)
    {
    }
    ~Blocker() override { join(static_cast<unsigned long>(-1)); }

    void release()
    {
        TSynchronize<IMutex> guard(m_mutex);
        m_released = true;
        m_condition.broadcast();
    }

protected:
    void main() override
    {
        if (m_renameTo != nullptr) {
            setName(String(m_renameTo));
        }
        TSynchronize<IMutex> guard(m_mutex);
        for (int i = 0; i < 600 && !m_released; ++i) {
            m_condition.wait(100, m_mutex);
        }
    }

private:
    const char* m_renameTo;
    Mutex m_mutex;
    Condition m_condition;
    bool m_released = false;
};

// Ends after a given delay, saying so on standard error when asked to.
class Sleeper : public Thread {
public:
    explicit Sleeper(unsigned long ms, bool sayDone = false)
        : Thread(String("sleeper"), PRIORITY_MIN, true), m_ms(ms), m_sayDone(sayDone)
    {
    }

protected:
    void main() override
    {
        Thread::wait(m_ms, nomutex);
        if (m_sayDone) {
            fprintf(stderr, "done\n");
        }
    }

private:
    unsigned long m_ms;
    bool m_sayDone;
};

// Survivors released by a static whose destructor runs after every
// process-wide object of the library is gone (this file's statics are built
// first, so they go last): their end bookkeeping must not touch the
// registry, the synchroniser or the thread manager any more.
struct LateRelease {
    ~LateRelease()
    {
        for (Blocker* blocker : blockers) {
            if (blocker != nullptr) {
                blocker->release();
                blocker->join(10000);
            }
        }
    }
    Blocker* blockers[2] = {nullptr, nullptr};
} lateRelease;

bool g_forkedChild = false;

}  // namespace
}  // namespace z2iveroded

// The forked child inherits the leak checker's record of its parent's
// threads (the console's writer among them), which do not exist in it: its
// exit-time check would only complain about them.
extern "C" int __lsan_is_turned_off()
{
    return z2iveroded::g_forkedChild ? 1 : 0;
}

namespace z2iveroded {
namespace {

struct ChildResult {
    int status;
    std::string err;
};

// Runs the scenario in a forked child that then exits normally; returns the
// exit status and what the child wrote on its standard error stream.
ChildResult runChild(const std::function<void()>& scenario)
{
    int fds[2];
    if (pipe(fds) != 0) {
        return {-1, "pipe failed"};
    }
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        g_forkedChild = true;
        close(fds[0]);
        dup2(fds[1], 2);
        close(fds[1]);
        scenario();
        exit(0);
    }
    close(fds[1]);
    ChildResult result{-1, std::string()};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    char buffer[512];
    for (;;) {
        pollfd p{fds[0], POLLIN, 0};
        if (std::chrono::steady_clock::now() > deadline || poll(&p, 1, 1000) < 0) {
            kill(pid, SIGKILL);
            break;
        }
        if (p.revents == 0) {
            continue;
        }
        ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        result.err.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    waitpid(pid, &result.status, 0);
    return result;
}

TEST(ExitWaitSlowTest, NothingIsWrittenWithoutEnrolledThreads)
{
    auto start = std::chrono::steady_clock::now();
    ChildResult child = runChild([] {});
    EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0);
    EXPECT_EQ("", child.err);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}

TEST(ExitWaitSlowTest, ExitWaitsForAThreadThatEndsInTime)
{
    ChildResult child = runChild([] {
        static Sleeper* sleeper = new Sleeper(1000);
        sleeper->run(false);
    });
    EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0);
    EXPECT_EQ("", child.err);
}

// The process ends right after starting the thread, before the thread has
// had a chance to run: the exit-time wait must count it all the same.
TEST(ExitWaitSlowTest, ExitWaitCountsAThreadStartedJustBeforeTheEnd)
{
    ChildResult child = runChild([] {
        static Sleeper* sleeper = new Sleeper(300, true);
        sleeper->run(true);
    });
    EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0);
    EXPECT_EQ("done\n", child.err);
}

TEST(ExitWaitSlowTest, SurvivorsAreNamedInIdOrderUnderTheirNameAtEnrolment)
{
    ChildResult child = runChild([] {
        Blocker* first = new Blocker("darudazudadu", "renamed");
        Blocker* second = new Blocker("other");
        first->run(false);
        second->run(false);
        lateRelease.blockers[0] = first;
        lateRelease.blockers[1] = second;
        bool firstLower = first->getThreadId() < second->getThreadId();
        fprintf(stderr, "expect:%s\n", firstLower ? "darudazudadu,other" : "other,darudazudadu");
    });
    EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.err;
    std::string firstLow = "expect:darudazudadu,other\n";
    bool firstLower = child.err.compare(0, firstLow.size(), firstLow) == 0;
    std::string expected = std::string(firstLower ? firstLow : "expect:other,darudazudadu\n") +
                           "SynchroThread::~SynchroThread\tcannot wait for all threads termination "
                           "for: 5s\n"
                           "got 2 remaining threads\n"
                           "Survivors:\n" +
                           (firstLower ? " * darudazudadu\n * other\n" : " * other\n * darudazudadu\n");
    EXPECT_EQ(expected, child.err);
}

}  // namespace
}  // namespace z2iveroded
