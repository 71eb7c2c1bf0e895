#include "apps/darudazudadu/gui/terminationsignals.h"

#include "tests/support/eventually.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

struct HandedDown {
    const char* name;
    int number;
    // Whether the starter handed it down ignored.
    bool ignored;
    // Whether the program then acts on it.
    bool handled;
};

void PrintTo(const HandedDown& c, std::ostream* out)
{
    *out << c.name;
}

bool ignoredNow(int number)
{
    struct sigaction current {};
    return ::sigaction(number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

class SignalHandedDown : public ::testing::TestWithParam<HandedDown> {};

// In a child process: the disposition handed down, then the signal, then
// SIGTERM as a mark, while the main thread waits for ever on what never comes. The
// action ends the process with the number of the first signal it gets.
TEST_P(SignalHandedDown, IsActedOnByTheSignalsThreadUnlessIgnoredOnPurpose)
{
    const HandedDown c = GetParam();
    EXPECT_EXIT(
        {
            if (c.ignored) {
                ::signal(c.number, SIG_IGN);
            }
            const TerminationSignals signals([](int number) { ::_exit(number); });
            ::kill(::getpid(), c.number);
            ::kill(::getpid(), SIGTERM);
            int never[2];
            if (::pipe(never) == 0) {
                char byte;
                while (::read(never[0], &byte, 1) != 0) {
                }
            }
            ::_exit(0);
        },
        ::testing::ExitedWithCode(c.handled ? c.number : SIGTERM), "");
}

INSTANTIATE_TEST_SUITE_P(
    States, SignalHandedDown,
    ::testing::Values(HandedDown{"Sigterm", SIGTERM, false, true}, HandedDown{"SigtermIgnored", SIGTERM, true, true},
                      HandedDown{"Sigint", SIGINT, false, true}, HandedDown{"SigintIgnored", SIGINT, true, true},
                      HandedDown{"Sighup", SIGHUP, false, true}, HandedDown{"SighupIgnored", SIGHUP, true, false}),
    [](const ::testing::TestParamInfo<HandedDown>& info) { return std::string(info.param.name); });

// What the program found is what it leaves: an ignored hang-up stays
// ignored, a handled signal gets its earlier action back; a second object
// acts on its own signals alone.
TEST(TerminationSignals, PutBackWhatTheyFoundAndHandleAgain)
{
    EXPECT_EXIT(
        {
            ::signal(SIGHUP, SIG_IGN);
            ::signal(SIGINT, SIG_DFL);
            {
                const TerminationSignals first([](int) {});
                if (!ignoredNow(SIGHUP) || ignoredNow(SIGTERM)) {
                    ::_exit(1);
                }
            }
            struct sigaction term {};
            ::sigaction(SIGTERM, nullptr, &term);
            if (!ignoredNow(SIGHUP) || term.sa_handler != SIG_DFL) {
                ::_exit(2);
            }
            const TerminationSignals second([](int number) { ::_exit(number); });
            ::kill(::getpid(), SIGINT);
            for (;;) {
                ::pause();
            }
        },
        ::testing::ExitedWithCode(SIGINT), "");
}

// A child forked from the program (a module's helper before it runs its
// own program) has the handler until then: its signals are not the
// program's.
TEST(TerminationSignals, OfAForkedChildAreNotTheProgramsOwn)
{
    std::atomic<int> first{0};
    const TerminationSignals signals([&first](int number) {
        int none = 0;
        first.compare_exchange_strong(none, number);
    });
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::raise(SIGTERM);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The mark comes after whatever the child could have sent.
    ::kill(::getpid(), SIGINT);
    ASSERT_TRUE(z2test::eventually([&] { return first.load() != 0; }));
    EXPECT_EQ(first.load(), SIGINT);
}

}  // namespace
