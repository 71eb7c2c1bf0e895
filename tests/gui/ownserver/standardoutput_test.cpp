// The client program started with a standard output and error that take
// nothing: one pipe, already full, whose reader holds it and never reads
// (a journal's stream or a session's pipe that stopped reading), as
// z2starter --full-pipe hands it over. In each phase a user meets, the
// window shows, SIGTERM ends the program in order, a tunnel's module is
// stopped, the lock is gone, and the log file holds every line whole;
// through the launcher as well, whose clients get the same pipe.
#include "apps/darudazudadu/gui/darudazudadugui.h"
#include "tests/darudazudadu/fixture/modulekit.h"
#include "tests/gui/ownserver/scene.h"
#include "tests/support/eventually.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace z2guitest;
using z2test::eventually;

struct Phase {
    const char* name;
    Gateway gateway;
    bool tray;
    std::function<void(Scene&)> reach;
    // What the window of the phase is called.
    const char* window;
    bool tunnel;
};

TEST(FullStandardOutput, HoldsNoPhaseNorTheEnd)
{
    const Phase phases[] = {
        {"the connection-error dialog", Gateway::Refusing, false, errorWindow, "Error", false},
        {"a tunnel", Gateway::Tunnel, true, tunnelRunning, "", true},
    };
    for (const Phase& phase : phases) {
        SCOPED_TRACE(phase.name);
        if (phase.tunnel && !z2test::canSignModules()) {
            continue;
        }
        Scene scene(phase.gateway, phase.tray, {"--full-pipe"});
        phase.reach(scene);
        ASSERT_FALSE(HasFatalFailure());
        if (*phase.window != '\0') {
            ASSERT_NE(scene.window(phase.window), 0u) << log();
        } else {
            ASSERT_TRUE(eventually([&] { return !windowTitlesOf(scene.client().pid()).empty(); }))
                << "no window shows\n"
                << log();
        }

        scene.client().signal(SIGTERM);
        const int status = scene.client().waitForExit(30s);
        EXPECT_TRUE(status == 0 || status == clientThreadLeftExitStatus) << status << "\n" << log();
        EXPECT_TRUE(logged("Quitting on signal 15")) << log();
        EXPECT_TRUE(endsWith(log(), "\n")) << "the log's last line is cut\n" << log();
        if (phase.tunnel) {
            EXPECT_TRUE(logged("Run stopped")) << log();
            EXPECT_TRUE(scene.gateway().journalled("DllStop2")) << "the tunnel's module was not stopped";
        }
        EXPECT_NE(::access(scene.client().lockPath().c_str(), F_OK), 0) << "the lock file is left";
    }
}

// The launcher started so, and the client it starts in a tunnel: SIGTERM
// ends the client in order, and the launcher ends after it (it reaps the
// client: the log tells how the client ended).
TEST(FullStandardOutput, ThroughTheLauncherHoldsNeitherTheTunnelNorTheEnd)
{
    if (!z2test::canSignModules()) {
        GTEST_SKIP() << "this build has no key to sign the test modules with";
    }
    z2test::ControllerScope scope;
    const GatewayScene gateway(Gateway::Tunnel, scope);
    z2test::XServer server;
    const z2test::ScopedEnv display("DISPLAY", server.display().c_str());
    LaunchedClient started(gateway.url(), scope.home() / "app", scope.home() / "launcher.out", {"--full-pipe"});
    const pid_t client = started.client();
    ASSERT_GT(client, 0) << "the launcher started no client";
    ASSERT_TRUE(eventually([&] { return gateway.journalled("DllGetErrors2"); })) << log();
    ASSERT_TRUE(eventually([&] { return !windowTitlesOf(client).empty(); })) << "no window shows\n" << log();

    // The launcher reaps its client, and ends at its next tick.
    ::kill(client, SIGTERM);
    EXPECT_EQ(0, started.launcher().waitForExit(30s)) << "the launcher did not end after its client\n" << log();
    EXPECT_NE(0, ::kill(client, 0)) << "the client did not end\n" << log();
    EXPECT_TRUE(gateway.journalled("DllStop2")) << "the tunnel's module was not stopped";
    EXPECT_TRUE(logged("Quitting on signal 15")) << log();
    EXPECT_TRUE(logged("Run stopped")) << log();
    EXPECT_TRUE(endsWith(log(), "\n")) << "the log's last line is cut\n" << log();
    EXPECT_NE(::access(instanceLockPath(gateway.url()).c_str(), F_OK), 0) << "the lock file is left";
}

}  // namespace
