// The parties around the client program that it does not own never hold
// its end: a tray host that goes for good (and one that comes back), a
// system log daemon that reads nothing, and a freeze of the whole process
// across the quit's bound. Each case runs the program as a desktop does,
// on an X server of its own.
#include "apps/darudazudadu/gui/darudazudadugui.h"
#include "apps/darudazudadu/gui/mainframe.h"
#include "apps/darudazudadu/gui/quitbound.h"
#include "tests/darudazudadu/fixture/modulekit.h"
#include "tests/gui/ownserver/scene.h"
#include "tests/support/eventually.h"
#include "tests/support/privatesystemlog.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace z2guitest;
using z2test::eventually;

// The end of a case: the status, no lock left, a whole last line, and the
// URL starts again.
void expectAnOrderlyEnd(Scene& scene, int status)
{
    EXPECT_EQ(status, 0) << log() << z2test::fileText(scene.folder() + "/client.out");
    EXPECT_NE(::access(scene.client().lockPath().c_str(), F_OK), 0) << "the lock file is left";
    const std::string text = log();
    EXPECT_EQ(text.empty() ? '\0' : text.back(), '\n') << "the last line is cut";
    scene.expectANewStartRuns();
}

// Idle with its status item, the program loses the tray for good: nothing
// of it is left to see or act on, and it ends as Quit does.
TEST(TrayHost, GoneForGoodWhileIdleEndsTheProgram)
{
    Scene scene(Gateway::Refusing, true);
    idleByEscape(scene);
    ASSERT_FALSE(HasFatalFailure());
    scene.endTrayHost();
    const int status = scene.client().waitForExit(30s);
    EXPECT_TRUE(logged("Quitting: no status item can show")) << log();
    expectAnOrderlyEnd(scene, status);
}

// A tray host that comes back at once (a panel that restarts) gets the
// item again, and the program waits for its Quit.
TEST(TrayHost, BackWithinTheGraceKeepsTheProgramAndItsItem)
{
    Scene scene(Gateway::Refusing, true);
    idleByEscape(scene);
    ASSERT_FALSE(HasFatalFailure());
    scene.endTrayHost();
    scene.startTrayHost();
    ASSERT_TRUE(chooseInStatusItemMenu(scene.client().pid(), {"Up", "Return"})) << log();
    const int status = scene.client().waitForExit(30s);
    EXPECT_TRUE(logged("Quitting from the status item's menu")) << log();
    EXPECT_FALSE(logged("Quitting: no status item can show")) << log();
    expectAnOrderlyEnd(scene, status);
}

// The client's messages that reached the system log, in order.
std::vector<std::string> clientMessages(const std::vector<std::string>& messages)
{
    std::vector<std::string> client;
    std::copy_if(messages.begin(), messages.end(), std::back_inserter(client),
                 [](const std::string& message) { return message.find(" darudazudadu: ") != std::string::npos; });
    return client;
}

// A log daemon that reads nothing (stuck, or waiting on a remote server):
// its queue full before the start, or filled by the client's own first
// lines. The window shows, the tunnel starts, and SIGTERM ends the program
// in order; the log file holds every line; once the daemon reads again,
// the client tells how many lines it dropped meanwhile.
TEST(SystemLog, ThatReadsNothingHoldsNeitherTheRunNorItsEnd)
{
    if (!z2test::canSignModules()) {
        GTEST_SKIP() << "this build has no key to sign the test modules with";
    }
    for (const bool filledBefore : {true, false}) {
        SCOPED_TRACE(filledBefore ? "queue full before the start" : "queue filled during the run");
        z2test::TempHome folder;
        z2test::PrivateSystemLog systemLog(folder.path());
        ASSERT_TRUE(systemLog.mounted());
        if (filledBefore) {
            systemLog.fill();
        }
        Scene scene(Gateway::Tunnel, true);
        tunnelRunning(scene);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(eventually([&] { return !windowTitlesOf(scene.client().pid()).empty(); }))
            << "no window shows";
        // The daemon reads again.
        systemLog.drain();

        scene.client().signal(SIGTERM);
        const int status = scene.client().waitForExit(30s);
        EXPECT_TRUE(status == 0 || status == clientThreadLeftExitStatus) << status << "\n" << log();
        for (const char* line : {"Mediation answered: plugindll", "Module loaded", "Quitting on signal 15",
                                 "Run stopped"}) {
            EXPECT_NE(log().find(line), std::string::npos) << line << "\n" << log();
        }
        EXPECT_TRUE(scene.gateway().journalled("DllStop2")) << "the tunnel's module was not stopped";
        const std::vector<std::string> told = clientMessages(systemLog.drain());
        ASSERT_FALSE(told.empty()) << "no line reached the log once it read again";
        EXPECT_NE(told.front().find(" lines were dropped: the system log took none for a while"), std::string::npos)
            << told.front();
        EXPECT_TRUE(std::any_of(told.begin(), told.end(), [](const std::string& message) {
            return message.find("Quitting on signal 15") != std::string::npos;
        })) << "the lines after the count did not reach the log";
        EXPECT_NE(::access(scene.client().lockPath().c_str(), F_OK), 0) << "the lock file is left";
    }
}

// The process stopped (SIGSTOP, a paused virtual machine) across the
// quit's bound while a module call holds the run: the frozen time is not
// counted. The call returns only a while after the wake, so that nothing
// but the frozen time could have used up the bound; the run's end then
// ends the program in order.
TEST(Freeze, AcrossTheQuitsBoundIsNotCounted)
{
    if (!z2test::canSignModules()) {
        GTEST_SKIP() << "this build has no key to sign the test modules with";
    }
    Scene scene(Gateway::ReleasedTunnel, true);
    tunnelRunning(scene);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(eventually([&] { return statusItemDocked(scene.client().pid()); }));
    scene.client().signal(SIGTERM);
    // The quit has begun: it takes the status item away first.
    ASSERT_TRUE(eventually([&] { return !statusItemDocked(scene.client().pid()); }, 30s, 1ms)) << log();
    scene.client().signal(SIGSTOP);
    // The freeze itself: longer than the bound and its grace together.
    std::this_thread::sleep_for(NuvoraMainFrame::coreWaitLimit + QuitBound::grace + 1s);
    scene.client().signal(SIGCONT);
    std::this_thread::sleep_for(NuvoraMainFrame::coreWaitLimit / 3);
    scene.gateway().release();
    const int status = scene.client().waitForExit(30s);
    EXPECT_TRUE(logged("Run stopped")) << log();
    EXPECT_TRUE(scene.gateway().journalled("DllStop2")) << "the tunnel's module was not stopped";
    expectAnOrderlyEnd(scene, status);
}

}  // namespace
