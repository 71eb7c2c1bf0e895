#include "libs/base/cosmictick.h"
#include "libs/base/disposeguard.h"
#include "libs/base/thread.h"

#include "tests/support/stderrsink.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace z2iveroded {
namespace {

// An enrolled thread that never ends.
class Straggler : public Thread {
public:
    Straggler() : Thread("straggler", PRIORITY_MIN, true) {}

protected:
    void main() override
    {
        for (;;) {
            sleep(1000, nomutex);
        }
    }
};

// Reachable holders of what outlives the exit, so none of it counts as a leak.
gc::Pointer<CosmicTick>* g_clockHolder = nullptr;
Straggler* g_straggler = nullptr;

// The process-wide objects go in reverse order of their building: first the
// clock (the last built), then the wait for deferred deletions, and only
// after the console the wait for enrolled threads, which names survivors.
TEST(ShutdownOrder, ClockThenDeferredDeletionsThenEnrolledThreads)
{
    EXPECT_EXIT(
        {
            z2test::logToStderr();
            g_clockHolder = new gc::Pointer<CosmicTick>(CosmicTick::getInstance());
            gc::disposeGuard.incr();
            g_straggler = new Straggler;
            g_straggler->run(false);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0),
        "^bug the CosmicTick is still alive, with 1 refs, killing at least the thread\n"
        "TRACE DisposeGuard.~DisposeGuard wait for1 refs for 10 seconds\n"
        "ERROR DisposeGuard.~DisposeGuard 1 refs still active, continuing anyway\n"
        "SynchroThread::~SynchroThread\tcannot wait for all threads termination for: 5s\n"
        "got 1 remaining threads\n"
        "Survivors:\n"
        " \\* straggler\n$");
}

}  // namespace
}  // namespace z2iveroded
