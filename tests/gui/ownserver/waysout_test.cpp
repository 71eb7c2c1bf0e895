// Every way out of the client program ends the run and the program in
// every state of its windows: the termination signals, Quit in the status
// item's menu, the display's loss, the run's own end, and the quit's own
// bound when a module call holds the run. Each case runs the program as a desktop does, on an X
// server of its own (the display's loss kills it), with a host for its
// status item where the state needs one, driven by keys and clicks. After
// the end the lock is gone, the log names the way out and ends with a whole
// line, a stopped tunnel's module was stopped, and a new start of the same
// URL runs.
#include "apps/darudazudadu/gui/darudazudadugui.h"
#include "tests/darudazudadu/fixture/modulekit.h"
#include "tests/gui/ownserver/scene.h"
#include "tests/support/childrerun.h"
#include "tests/support/eventually.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace z2guitest;
using z2test::eventually;

using Reach = std::function<void(Scene&)>;

// The ways out.
enum class Way { Sigterm, Sigint, Sighup, Quit, DisplayLoss, RunEnds };

const char* nameOf(Way way)
{
    switch (way) {
    case Way::Sigterm:
        return "Sigterm";
    case Way::Sigint:
        return "Sigint";
    case Way::Sighup:
        return "Sighup";
    case Way::Quit:
        return "Quit";
    case Way::DisplayLoss:
        return "DisplayLoss";
    case Way::RunEnds:
        return "RunEnds";
    }
    return "";
}

int signalOf(Way way)
{
    return way == Way::Sigint ? SIGINT : way == Way::Sighup ? SIGHUP : SIGTERM;
}

// The states, as a person reaches them.
void settingsOverTheErrorDialog(Scene& scene)
{
    errorWindow(scene);
    ASSERT_TRUE(z2guitest::pressKeys(scene.window("Error"), {"shift+Tab", "space"}));
    ASSERT_NE(scene.window("Settings"), 0u);
}

void idleByTheCloseBox(Scene& scene)
{
    errorWindow(scene);
    ASSERT_TRUE(z2guitest::closeWindow(scene.window("Error")));
    ASSERT_TRUE(scene.windowGone("Error"));
}

// Retry: the dialog of the second failure, which replaced the first's.
unsigned long retried(Scene& scene)
{
    const unsigned long first = scene.window("Error");
    if (!z2guitest::pressKeys(first, {"Return"})) {
        return 0;
    }
    unsigned long second = 0;
    eventually([&] {
        second = z2guitest::waitForWindow(scene.client().pid(), "Error", 0ms);
        return second != 0 && second != first;
    });
    return second != first ? second : 0;
}

void idleAfterRetry(Scene& scene)
{
    errorWindow(scene);
    ASSERT_TRUE(z2guitest::pressKeys(retried(scene), {"Escape"}));
    ASSERT_TRUE(scene.windowGone("Error"));
}

// The desktop's tray went away while the program was idle: nothing shows
// the status item any more (and the program ends by itself once the tray
// has stayed away a few seconds).
void idleWhenTheTrayWent(Scene& scene)
{
    idleByEscape(scene);
    scene.endTrayHost();
}

// The status item's menu, shown by a click of either button: a way out
// closes it.
void statusItemMenuByALeftClick(Scene& scene)
{
    idleByEscape(scene);
    ASSERT_TRUE(z2guitest::clickStatusItem(scene.client().pid(), 1));
}

void statusItemMenuByARightClick(Scene& scene)
{
    idleByEscape(scene);
    ASSERT_TRUE(z2guitest::clickStatusItem(scene.client().pid(), 3));
}

void statusItemMenuInATunnel(Scene& scene)
{
    tunnelRunning(scene);
    ASSERT_TRUE(z2guitest::clickStatusItem(scene.client().pid(), 3));
}

void settingsFromTheStatusItem(Scene& scene)
{
    idleByEscape(scene);
    ASSERT_TRUE(z2guitest::chooseInStatusItemMenu(scene.client().pid(), {"Down", "Return"}));
    ASSERT_NE(scene.window("Settings"), 0u);
}

void aboutFromTheStatusItem(Scene& scene)
{
    idleByEscape(scene);
    ASSERT_TRUE(z2guitest::chooseInStatusItemMenu(scene.client().pid(), {"Up", "Up", "Return"}));
    ASSERT_NE(scene.window("ZarnClient"), 0u);
}

void loading(Scene& scene)
{
    ASSERT_TRUE(eventually([&] { return scene.gateway().stalled(); }));
}

void hostChecking(Scene& scene)
{
    moduleCalled(scene, "GetValidRules");
}

// SIGTERM while a module call holds the run: the quit waits for it, within
// its bound.
void quitUnderWay(Scene& scene)
{
    tunnelRunning(scene);
    scene.client().signal(SIGTERM);
    ASSERT_TRUE(eventually([] { return logged("Quitting on signal 15"); })) << log();
}

// What a case's end shows.
enum class Run {
    // Over, or never started: the program ends in order.
    Over,
    // Running: its stop is quick, but a loaded machine may take the quit's
    // bound, and the program then ends without its thread.
    Running,
    // A stopped tunnel: its module's stop is called too.
    Tunnel,
    // A tunnel whose module, once released, asks to be closed: it ends by
    // itself, its module's stop called.
    ReleasedTunnel,
    // Held by a module call: the quit's bound ends the program.
    Held,
};

struct State {
    const char* name;
    Gateway gateway;
    bool tray;
    Reach reach;
    Run run;
    std::vector<Way> ways;
};

const std::vector<Way> signals{Way::Sigterm, Way::Sigint, Way::Sighup};
const std::vector<Way> everyWay{Way::Sigterm, Way::Sigint, Way::Sighup, Way::Quit, Way::DisplayLoss};
const std::vector<Way> allButQuit{Way::Sigterm, Way::Sigint, Way::Sighup, Way::DisplayLoss};

const State states[] = {
    {"Loading", Gateway::Stalling, true, loading, Run::Running, everyWay},
    {"ConnectionErrorDialog", Gateway::Refusing, false, errorWindow, Run::Over, allButQuit},
    {"SettingsOverTheErrorDialog", Gateway::Refusing, false, settingsOverTheErrorDialog, Run::Over, allButQuit},
    {"FatalErrorBox", Gateway::Failing, false, errorWindow, Run::Over, allButQuit},
    {"IdleAfterEscape", Gateway::Refusing, true, idleByEscape, Run::Over, everyWay},
    {"IdleAfterTheCloseBox", Gateway::Refusing, true, idleByTheCloseBox, Run::Over, everyWay},
    {"IdleAfterRetry", Gateway::Refusing, true, idleAfterRetry, Run::Over, everyWay},
    {"IdleWhenTheTrayWent", Gateway::Refusing, true, idleWhenTheTrayWent, Run::Over, allButQuit},
    {"SettingsFromTheStatusItem", Gateway::Refusing, true, settingsFromTheStatusItem, Run::Over, allButQuit},
    {"AboutFromTheStatusItem", Gateway::Refusing, true, aboutFromTheStatusItem, Run::Over, allButQuit},
    {"StatusItemMenuByALeftClick", Gateway::Refusing, true, statusItemMenuByALeftClick, Run::Over, signals},
    {"StatusItemMenuByARightClick", Gateway::Refusing, true, statusItemMenuByARightClick, Run::Over, signals},
    {"StatusItemMenuInATunnel", Gateway::Tunnel, true, statusItemMenuInATunnel, Run::Tunnel, signals},
    {"StatusItemMenuInATunnelThatEnds", Gateway::ReleasedTunnel, true, statusItemMenuInATunnel,
     Run::ReleasedTunnel, {Way::RunEnds}},
    {"Tunnel", Gateway::Tunnel, true, tunnelRunning, Run::Tunnel, everyWay},
    {"HostCheckerWithoutStatusItem", Gateway::HostChecker, true, hostChecking, Run::Running, allButQuit},
    {"ModuleCallHeld", Gateway::HeldTunnel, true, tunnelRunning, Run::Held, everyWay},
    {"QuitUnderWay", Gateway::HeldTunnel, true, quitUnderWay, Run::Held, allButQuit},
};

struct Case {
    const State* state;
    Way way;
};

std::vector<Case> everyCase()
{
    std::vector<Case> cases;
    for (const State& state : states) {
        for (Way way : state.ways) {
            cases.push_back({&state, way});
        }
    }
    return cases;
}

void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.state->name << nameOf(c.way);
}

// The exit statuses that fit the run and the way out.
std::set<int> expectedStatuses(Run run, Way way)
{
    const int orderly = way == Way::DisplayLoss ? displayLostExitStatus : 0;
    switch (run) {
    case Run::Over:
        return {orderly};
    case Run::Held:
        return {clientThreadLeftExitStatus};
    case Run::Running:
    case Run::Tunnel:
    case Run::ReleasedTunnel:
        break;
    }
    return {orderly, clientThreadLeftExitStatus};
}

// The line that names the way out; none for the run's own end.
std::string lineOf(Way way)
{
    switch (way) {
    case Way::Quit:
        return "Quitting from the status item's menu";
    case Way::DisplayLoss:
        return "Quitting: the display is gone";
    case Way::RunEnds:
        return "";
    default:
        break;
    }
    return "Quitting on signal " + std::to_string(signalOf(way));
}

class WayOut : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        if (!z2test::canSignModules()) {
            GTEST_SKIP() << "this build has no key to sign the test modules with";
        }
    }
};

TEST_P(WayOut, EndsTheProgramItsRunAndItsLock)
{
    const State& state = *GetParam().state;
    const Way way = GetParam().way;
    Scene scene(state.gateway, state.tray);
    state.reach(scene);
    ASSERT_FALSE(HasFatalFailure());

    switch (way) {
    case Way::Quit:
        ASSERT_TRUE(z2guitest::chooseInStatusItemMenu(scene.client().pid(), {"Up", "Return"}));
        break;
    case Way::DisplayLoss:
        scene.killServer();
        break;
    case Way::RunEnds:
        scene.gateway().release();
        break;
    default:
        scene.client().signal(signalOf(way));
        break;
    }
    const int status = scene.client().waitForExit(30s);
    EXPECT_EQ(expectedStatuses(state.run, way).count(status), 1u)
        << status << "\n"
        << log() << z2test::fileText(scene.folder() + "/client.out");
    EXPECT_NE(::access(scene.client().lockPath().c_str(), F_OK), 0) << "the lock file is left";
    const std::string text = log();
    EXPECT_EQ(text.empty() ? '\0' : text.back(), '\n') << "the last line is cut";
    if (state.run == Run::Held) {
        // The way out may come after the bound has ended the program.
        EXPECT_TRUE(endsWith(text, "The client thread has not ended: the program ends without it\n")) << text;
    } else if (!lineOf(way).empty()) {
        EXPECT_TRUE(logged(lineOf(way))) << text;
    }
    if (way == Way::DisplayLoss && state.run != Run::Held) {
        EXPECT_TRUE(endsWith(text, "The display is gone: the program ends\n")) << text;
    }
    if (state.run == Run::Tunnel || state.run == Run::ReleasedTunnel) {
        EXPECT_TRUE(scene.gateway().journalled("DllStop2")) << "the tunnel's module was not stopped";
    }
    if (state.run == Run::Tunnel) {
        EXPECT_TRUE(logged("Run stopped")) << text;
    }
    scene.expectANewStartRuns();
}

INSTANTIATE_TEST_SUITE_P(States, WayOut, ::testing::ValuesIn(everyCase()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.state->name) + nameOf(info.param.way);
                         });

// The display's loss while a tunnel runs in a client that the launcher
// started: the launcher has no run to stop and ends with the display, the
// client stops its tunnel's module and ends, and the URL starts again.
TEST(DisplayLoss, ThroughTheLauncherStopsTheTunnelAndEndsTheClient)
{
    if (!z2test::canSignModules()) {
        GTEST_SKIP() << "this build has no key to sign the test modules with";
    }
    z2test::ControllerScope scope;
    const GatewayScene gateway(Gateway::Tunnel, scope);
    z2test::XServer server;
    int status = -1;
    {
        const z2test::ScopedEnv display("DISPLAY", server.display().c_str());
        // The client outlives the launcher: it becomes this process's
        // child, to be waited for.
        LaunchedClient started(gateway.url(), scope.home() / "app", scope.home() / "launcher.out");
        ASSERT_GT(started.client(), 0) << z2test::fileText(scope.home() / "launcher.out");
        ASSERT_TRUE(eventually([&] { return gateway.journalled("DllGetErrors2"); })) << log();

        server.kill();
        EXPECT_NE(started.launcher().waitForExit(30s), -1);
        status = started.waitForClient(30s);
    }
    ASSERT_NE(status, -1) << "the client did not end\n" << log();
    EXPECT_TRUE(status == displayLostExitStatus || status == clientThreadLeftExitStatus) << status << "\n" << log();
    EXPECT_TRUE(gateway.journalled("DllStop2")) << "the tunnel's module was not stopped";
    EXPECT_TRUE(logged("Quitting: the display is gone")) << log();
    EXPECT_TRUE(logged("Run stopped")) << log();
    EXPECT_NE(::access(z2guitest::instanceLockPath(gateway.url()).c_str(), F_OK), 0) << "the lock file is left";

    expectANewStartRuns(gateway.url(), scope.home() / "again");
}

// Where the desktop has no place for the status item, closing the
// connection-error dialog without a choice leaves nothing of the program to
// see or act on: it ends as Quit does, and the URL can start again.
TEST(NoStatusItemHost, ClosingTheErrorDialogWithoutAChoiceEndsTheProgram)
{
    const struct {
        const char* name;
        std::function<bool(Scene&, unsigned long)> close;
    } ways[] = {
        {"Escape", [](Scene&, unsigned long dialog) { return z2guitest::pressKeys(dialog, {"Escape"}); }},
        {"close box", [](Scene&, unsigned long dialog) { return z2guitest::closeWindow(dialog); }},
        {"Retry, then Escape", [](Scene& scene, unsigned long) { return z2guitest::pressKeys(retried(scene), {"Escape"}); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        Scene scene(Gateway::Refusing, false);
        const unsigned long dialog = scene.window("Error");
        ASSERT_NE(dialog, 0u) << log();
        ASSERT_TRUE(way.close(scene, dialog));
        EXPECT_EQ(scene.client().waitForExit(30s), 0) << log();
        EXPECT_NE(::access(scene.client().lockPath().c_str(), F_OK), 0) << "the lock file is left";
        EXPECT_TRUE(logged("Quitting: no status item can show")) << log();
        scene.expectANewStartRuns();
    }
}

}  // namespace
