#include "apps/darudazudadu/gui/quitbound.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

// A child process that counts a bound from its start and says whether it
// has passed each time it is asked (a byte on its pipe), until it is told
// to end.
class CountingChild {
public:
    explicit CountingChild(std::chrono::milliseconds limit)
    {
        if (::pipe(m_ask) != 0 || ::pipe(m_answer) != 0) {
            return;
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            ::alarm(60);
            const QuitBound bound(limit, nullptr);
            char asked = 0;
            while (::read(m_ask[0], &asked, 1) == 1 && asked == '?') {
                const char answer = bound.passed() ? 'p' : 'n';
                static_cast<void>(::write(m_answer[1], &answer, 1));
            }
            ::_exit(0);
        }
    }
    ~CountingChild()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        for (int fd : {m_ask[0], m_ask[1], m_answer[0], m_answer[1]}) {
            ::close(fd);
        }
    }

    pid_t pid() const { return m_pid; }
    // Whether the bound has passed, as the child counts it.
    bool passed() const
    {
        char answer = 0;
        return ::write(m_ask[1], "?", 1) == 1 && ::read(m_answer[0], &answer, 1) == 1 && answer == 'p';
    }

private:
    pid_t m_pid = -1;
    int m_ask[2] = {-1, -1};
    int m_answer[2] = {-1, -1};
};

// The time a process spends stopped (SIGSTOP, a paused virtual machine)
// is not counted: what the bound waits for has its time once it runs again.
TEST(QuitBound, ATimeStoppedIsNotCounted)
{
    const std::chrono::milliseconds limit = 2s;
    CountingChild child(limit);
    ASSERT_GT(child.pid(), 0);
    ASSERT_FALSE(child.passed());
    ASSERT_EQ(0, ::kill(child.pid(), SIGSTOP));
    std::this_thread::sleep_for(limit + 1s);
    ASSERT_EQ(0, ::kill(child.pid(), SIGCONT));
    EXPECT_FALSE(child.passed()) << "the frozen time was counted";
}

// A bound counted while the process runs passes.
TEST(QuitBound, PassesWhileTheProcessRuns)
{
    CountingChild child(100ms);
    ASSERT_GT(child.pid(), 0);
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (!child.passed() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(child.passed());
}

// The last resort comes a grace after the bound, from the bound's own
// thread, whatever the main thread does; it learns that the client thread
// still held, as none said otherwise.
TEST(QuitBound, CallsItsLastResortAGraceAfterTheBound)
{
    EXPECT_EXIT(
        {
            static const QuitBound bound(100ms, [](bool clientThreadHeld) { ::_exit(clientThreadHeld ? 7 : 8); });
            for (;;) {
                ::pause();
            }
        },
        ::testing::ExitedWithCode(7), "");
}

}  // namespace
