#include "apps/darudazudadu/gui/quitbound.h"

#include "tests/support/childprocess.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

// The milliseconds of the bound that a counting child counts.
const char* const countingChildVariable = "Z2_QUIT_BOUND_CHILD";

// In the counting child, the test program started afresh (no thread starts
// after a fork): counts a bound from its start and answers each line on
// its input with whether it has passed, until its input ends.
void countIfChild()
{
    const char* limit = std::getenv(countingChildVariable);
    if (limit == nullptr) {
        return;
    }
    const QuitBound bound(std::chrono::milliseconds(std::atol(limit)), nullptr);
    std::string line;
    while (std::getline(std::cin, line)) {
        std::cout << (bound.passed() ? "passed" : "counting") << std::endl;
    }
    std::_Exit(0);
}

class CountingChild {
public:
    explicit CountingChild(std::chrono::milliseconds limit)
    {
        const z2test::ScopedEnv child(countingChildVariable, std::to_string(limit.count()).c_str());
        const ::testing::TestInfo& test = *::testing::UnitTest::GetInstance()->current_test_info();
        m_process = std::make_unique<z2test::ChildProcess>(
            std::vector<std::string>{"/proc/self/exe",
                                     std::string("--gtest_filter=") + test.test_suite_name() + "." + test.name()},
            "/dev/null", z2test::ChildProcess::PIPE_OUTPUT, z2test::ChildProcess::FED_INPUT);
    }

    pid_t pid() const { return m_process->pid(); }
    // Whether the bound has passed, as the child counts it. The test
    // program's own lines come before the first answer.
    bool passed()
    {
        m_process->writeInput("?\n");
        for (;;) {
            const std::string line = m_process->readLine(30s);
            if (line == "passed" || line == "counting" || line.empty()) {
                return line == "passed";
            }
        }
    }

private:
    std::unique_ptr<z2test::ChildProcess> m_process;
};

// The time a process spends stopped (SIGSTOP, a paused virtual machine)
// is not counted: what the bound waits for has its time once it runs again.
TEST(QuitBound, ATimeStoppedIsNotCounted)
{
    countIfChild();
    const std::chrono::milliseconds limit = 2s;
    CountingChild child(limit);
    ASSERT_FALSE(child.passed());
    ASSERT_EQ(0, ::kill(child.pid(), SIGSTOP));
    std::this_thread::sleep_for(limit + 1s);
    ASSERT_EQ(0, ::kill(child.pid(), SIGCONT));
    EXPECT_FALSE(child.passed()) << "the frozen time was counted";
}

// A bound counted while the process runs passes.
TEST(QuitBound, PassesWhileTheProcessRuns)
{
    countIfChild();
    CountingChild child(100ms);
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
