#include "libs/base/console.h"
#include "libs/base/cosmictick.h"
#include "libs/base/disposeguard.h"
#include "libs/base/event.h"
#include "libs/base/thread.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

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

class Disposable : public gc::ObjectDispose {
public:
    const char* getClassName() const override { return "Disposable"; }
};

class NothingEvent : public Event {
public:
    void execute() override {}
    const char* getClassName() const override { return "NothingEvent"; }
};

// Every category of the process's console to the standard error stream, so
// that its lines show in order with the exit-time texts written there.
void consoleToStderr()
{
    Console* writer = console.uget();
    for (LogCategory category : {LOG_TRACE, LOG_DEBUG, LOG_ERROR, LOG_ASSERT}) {
        writer->setStream(category, "stderr");
    }
}

// Reachable holders of what outlives the exit, so none of it counts as a leak.
gc::Pointer<CosmicTick>* g_clockHolder = nullptr;
Straggler* g_straggler = nullptr;
gc::Pointer<Disposable>* g_disposable = nullptr;

// The process-wide objects go in reverse order of their building: first the
// clock (built last), then the wait for deferred deletions, which the
// recycle thread still serves, then the event managers, which join their
// threads, then the console, which writes its last queued line, and only
// then the wait for the enrolled threads that are left, which names them.
TEST(ShutdownOrder, ClockThenDeferredDeletionsThenEventManagersThenEnrolledThreads)
{
    EXPECT_EXIT(
        {
            consoleToStderr();
            g_clockHolder = new gc::Pointer<CosmicTick>(CosmicTick::getInstance());
            callback.post("nothing", new NothingEvent);
            g_disposable = new gc::Pointer<Disposable>(new Disposable);
            std::thread([] {
                Thread::wait(1000, nomutex);
                g_disposable->clear();
            }).detach();
            g_straggler = new Straggler;
            g_straggler->run(false);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0),
        "^bug the CosmicTick is still alive, with 1 refs, killing at least the thread\n"
        "[0-9]{2}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]+ \\[0x[0-9a-f]+\\] "
        "TRACE DisposeGuard\\.~DisposeGuard wait for1 refs for 10 seconds\n"
        "SynchroThread::~SynchroThread\tcannot wait for all threads termination for: 5s\n"
        "got 1 remaining threads\n"
        "Survivors:\n"
        " \\* straggler\n$");
}

}  // namespace
}  // namespace z2iveroded
