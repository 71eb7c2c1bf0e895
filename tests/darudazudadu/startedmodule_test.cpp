// A forced stop of the client thread that comes while a started module is
// being stopped: it is no failure of the module, its unwinding goes on, and
// the stop is not called twice. One that comes while the destructor stops
// the module, during the unwinding from the run's first failure, takes
// effect after it, since nothing may leave that destructor. Each case runs
// in a child process: the fault would end the program.
#include "apps/darudazudadu/startedmodule.h"

#include "libs/base/arch/cancellation.h"
#include "tests/darudazudadu/childrun.h"
#include "tests/support/callthread.h"
#include "tests/support/logcapture.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <ostream>
#include <stdexcept>
#include <string>

using namespace z2iveroded;

namespace {

void cancellationPoint()
{
    arch::cancellationPoint([] {
        pthread_testcancel();
        return 0;
    });
}

// A module whose stop asks for a forced stop of its own thread and reaches
// a cancellation point.
struct CancellingModule {
    void start() {}
    void stop()
    {
        ++stops;
        pthread_cancel(pthread_self());
        cancellationPoint();
    }

    std::atomic<int> stops{0};
};

struct ForcedStopCase {
    const char* name;
    // The run fails before its normal end, so the destructor stops the
    // module; else stop() does.
    bool failsFirst;
};

std::ostream& operator<<(std::ostream& out, const ForcedStopCase& c)
{
    return out << c.name;
}

class ForcedStopInTheModulesStop : public ::testing::TestWithParam<ForcedStopCase> {
};

TEST_P(ForcedStopInTheModulesStop, EndsTheThreadAfterOneStopWithoutAnErrorLine)
{
    if (!z2test::runsHere(z2test::ChildUser::Same)) {
        z2test::runInChild(z2test::ChildUser::Same);
        return;
    }
    const ForcedStopCase& c = GetParam();
    z2test::LogCapture capture;
    CancellingModule module;
    std::atomic<bool> firstFailureCaught{false};
    z2test::CallThread thread([&] {
        try {
            detail::StartedModule<CancellingModule> started("Sub", module);
            if (c.failsFirst) {
                throw std::runtime_error("the run's first failure");
            }
            started.stop();
        } catch (const std::runtime_error&) {
            firstFailureCaught = true;
        }
        cancellationPoint();
    });
    thread.run(false);
    ASSERT_TRUE(thread.join(30000));
    EXPECT_FALSE(thread.returned);
    EXPECT_EQ(1, module.stops);
    EXPECT_EQ(c.failsFirst, firstFailureCaught);
    EXPECT_TRUE(capture.lines().empty());
}

const ForcedStopCase forcedStopCases[] = {
    {"InTheNormalWayOut", false},
    {"InTheDestructorAfterAFailure", true},
};

INSTANTIATE_TEST_SUITE_P(StartedModule, ForcedStopInTheModulesStop, ::testing::ValuesIn(forcedStopCases),
                         [](const ::testing::TestParamInfo<ForcedStopCase>& info) { return info.param.name; });

}  // namespace
