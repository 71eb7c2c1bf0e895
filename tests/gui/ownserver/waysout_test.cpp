// Every way out of the client program ends the run and the program in
// every state of its windows: the termination signals, Quit in the status
// item's menu, the display's loss, and the quit's own bound when a module
// call holds the run. Each case runs the program as a desktop does, on an X
// server of its own (the display's loss kills it), with a host for its
// status item where the state needs one, driven by keys and clicks. After
// the end the lock is gone, the log names the way out and ends with a whole
// line, a stopped tunnel's module was stopped, and a new start of the same
// URL runs.
#include "apps/darudazudadu/clientlocalconfiguration.h"
#include "apps/darudazudadu/downloadManager.h"
#include "apps/darudazudadu/gui/darudazudadugui.h"
#include "tests/darudazudadu/controllertest.h"
#include "tests/darudazudadu/fixture/modulekit.h"
#include "tests/darudazudadu/gateway/testgateway.h"
#include "tests/gui/clientprogram.h"
#include "tests/gui/xwindows.h"
#include "tests/support/childrerun.h"
#include "tests/support/eventually.h"
#include "tests/support/stallingpeer.h"
#include "tests/support/xserver.h"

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
using z2guitest::ClientProgram;
using z2test::eventually;

// The environment of the programs started here, as every user-interface
// suite gives it: GTK on X, no accessibility bus, nothing in the user's
// runtime folder.
class DesktopEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        ::setenv("GDK_BACKEND", "x11", 1);
        ::setenv("NO_AT_BRIDGE", "1", 1);
        ::unsetenv("XDG_RUNTIME_DIR");
    }
};

const auto* const desktopEnvironment = ::testing::AddGlobalTestEnvironment(new DesktopEnvironment);

// What the gateway of a case does.
enum class Gateway {
    // Nothing listens: the run ends in the connection-error dialog.
    Refusing,
    // Holds the TLS handshake: the program shows "Loading" for ever.
    Stalling,
    // Answers with a failure envelope: the fatal-error box.
    Failing,
    // A tunnel whose module keeps reporting that it is connected.
    Tunnel,
    // A tunnel whose module's status call does not return.
    HeldTunnel,
    // A host checker between two checks: the status item is gone.
    HostChecker,
};

const char* const tunnelConfiguration = R"({"type": "plugindll", "orgname": "org", "server": "vpn.srv",
    "certPassword": "p", "login": "alice", "ticket": "tk", "sessionid": "sid", "clientid": "cid",
    "certificates": {"cert": {"filename": "user.p12", "urlpath": "/certs/"},
                     "ca": {"filename": "ca.pem", "urlpath": "/certs/"}},
    "pluginDlls": {"mac": {"filename": "module.zip", "urlpath": "/files/", "md5": "{md5}",
                           "pattern": "module.so", "version": "1.0"}}})";
const char* const hostCheckerConfiguration = R"({"type": "hostchecker", "hostcheckingrequest": "firewall",
    "responseurl": "{gateway}/hostcheck", "hostname": "pc-12", "language": "en", "hostcheckingtimer": 3600,
    "hostcheckerDlls": {"mac": {"filename": "module.zip", "urlpath": "/files/", "md5": "{md5}",
                                "pattern": "checker.so", "version": "2.1"}}})";

std::string replaced(std::string text, const std::string& slot, const std::string& value)
{
    const std::string::size_type at = text.find(slot);
    return at == std::string::npos ? text : text.replace(at, slot.size(), value);
}

z2iveroded::String owned(const std::string& text)
{
    return z2iveroded::String(text.c_str()).clone();
}

// A gateway of the case's kind in the test's HOME, settings that trust its
// certificate, and the module's journal and script.
class GatewayScene {
public:
    GatewayScene(Gateway kind, const z2test::ControllerScope& scope)
        : m_journal(scope.home() / "module.journal"), m_script(scope.home() / "module.script"),
          m_journalEnv("Z2_TEST_MODULE_JOURNAL", m_journal.c_str()),
          m_scriptEnv("Z2_TEST_MODULE_SCRIPT", m_script.c_str())
    {
        std::ofstream(m_journal) << "";
        std::ofstream script(m_script);
        ::mkdir(scope.data("").c_str(), 0700);
        switch (kind) {
        case Gateway::Refusing:
            m_url = z2guitest::refusedGatewayUrl("?lang=en");
            return;
        case Gateway::Stalling:
            m_stalling.reset(new z2test::StallingPeer(z2test::StallingPeer::TLS_HANDSHAKE));
            m_url = m_stalling->url("/mediation?lang=en");
            return;
        default:
            break;
        }
        ::mkdir((scope.home() / "gateway").c_str(), 0700);
        m_gateway.reset(new z2test::TestGateway(scope.home() / "gateway"));
        m_url = "nuvora://alice@" + m_gateway->authority() + "/mediation?lang=en";
        z2iveroded::ClientLocalConfiguration settings;
        z2iveroded::List<z2iveroded::String> exemptions("domains");
        exemptions.push_back(owned(m_gateway->authority()));
        settings.setSslCertIgnoreDomains(exemptions);
        settings.save(owned(scope.data("darudazudadu.xml")));
        if (kind == Gateway::Failing) {
            m_gateway->route("/mediation", z2test::reply(200, R"({"success": false, "exception": "refused"})"));
            return;
        }
        const bool checker = kind == Gateway::HostChecker;
        const std::string module = scope.home() / (checker ? "stage/checker.so" : "stage/module.so");
        z2test::placeModule(checker ? "hostchecker_complete" : "plugin_complete", module);
        z2test::signModule(module, checker ? "2.1" : "1.0", checker ? "checker" : "module");
        z2test::GatewayReply archive;
        archive.file = scope.home() / "stage/module.zip";
        z2test::packModule(module, archive.file);
        m_gateway->route("/files/module.zip", archive);
        const z2iveroded::String md5 = z2iveroded::DownloadManager::computeFileMd5(owned(archive.file));
        const std::string configuration =
            replaced(replaced(checker ? hostCheckerConfiguration : tunnelConfiguration, "{md5}", md5.str()),
                     "{gateway}", m_gateway->url(""));
        m_gateway->route("/mediation", z2test::reply(200, R"({"success": true, "result": )" + configuration + "}"));
        m_gateway->route("/certs/user.p12", z2test::reply(200, "user certificate"));
        m_gateway->route("/certs/ca.pem", z2test::reply(200, "ca certificate"));
        m_gateway->route("/hostcheck", z2test::reply(200, R"({"success": true, "result": {"continue": true}})"));
        script << "steady [{\"code\": \"5\", \"status\": \"connected\"}]\n";
        if (kind == Gateway::HeldTunnel) {
            script << "hold " << scope.home() / "never" << "\n";
        }
    }
    GatewayScene(const GatewayScene&) = delete;
    GatewayScene& operator=(const GatewayScene&) = delete;

    const std::string& url() const { return m_url; }
    bool stalled() const { return m_stalling && m_stalling->held(); }
    bool journalled(const std::string& call) const
    {
        const std::string journal = z2test::fileText(m_journal);
        return journal.find(call + "\t") != std::string::npos || journal.find(call + "\n") != std::string::npos;
    }

private:
    const std::string m_journal;
    const std::string m_script;
    const z2test::ScopedEnv m_journalEnv;
    const z2test::ScopedEnv m_scriptEnv;
    std::string m_url;
    std::unique_ptr<z2test::StallingPeer> m_stalling;
    std::unique_ptr<z2test::TestGateway> m_gateway;
};

std::string log()
{
    return z2test::fileText(ClientProgram::logPath);
}

bool logged(const std::string& line)
{
    return log().find(line + "\n") != std::string::npos;
}

// A new start of the URL, on a display of its own, takes the lock and
// runs; it is then ended by SIGTERM. Its output goes to the folder.
void expectANewStartRuns(const std::string& url, const std::string& folder)
{
    const z2test::XServer server;
    const z2test::ScopedEnv display("DISPLAY", server.display().c_str());
    ::mkdir(folder.c_str(), 0700);
    ClientProgram again(url, folder);
    EXPECT_TRUE(eventually([&] { return ::access(again.lockPath().c_str(), F_OK) == 0; }))
        << "the new start did not take the lock\n"
        << z2test::fileText(folder + "/client.out");
    again.signal(SIGTERM);
    const int status = again.waitForExit(30s);
    EXPECT_TRUE(status == 0 || status == clientThreadLeftExitStatus)
        << status << "\n"
        << z2test::fileText(folder + "/client.out");
}

// One case's world: its HOME and gateway, an X server of its own with a
// status-item host when asked, and the client program on it.
class Scene {
public:
    Scene(Gateway gateway, bool tray)
        : m_gateway(gateway, m_scope), m_display("DISPLAY", m_server.display().c_str()),
          m_tray(tray ? new z2guitest::TrayHost : nullptr)
    {
        ::mkdir(folder().c_str(), 0700);
        m_client.reset(new ClientProgram(m_gateway.url(), folder()));
    }
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    ClientProgram& client() { return *m_client; }
    // Where the client's output goes.
    std::string folder() const { return m_scope.home() / "client"; }
    const GatewayScene& gateway() const { return m_gateway; }

    // The client's shown window of that title, once it shows.
    unsigned long window(const std::string& title) const { return z2guitest::waitForWindow(m_client->pid(), title); }
    bool windowGone(const std::string& title) const
    {
        return eventually([&] {
            const std::vector<std::string> titles = z2guitest::windowTitlesOf(m_client->pid());
            return std::find(titles.begin(), titles.end(), title) == titles.end();
        });
    }

    void killServer() { m_server.kill(); }
    void endTrayHost() { m_tray.reset(); }

    void expectANewStartRuns() const { ::expectANewStartRuns(m_gateway.url(), m_scope.home() / "again"); }

private:
    z2test::ControllerScope m_scope;
    GatewayScene m_gateway;
    z2test::XServer m_server;
    const z2test::ScopedEnv m_display;
    std::unique_ptr<z2guitest::TrayHost> m_tray;
    std::unique_ptr<ClientProgram> m_client;
};

using Reach = std::function<void(Scene&)>;

// The ways out.
enum class Way { Sigterm, Sigint, Sighup, Quit, DisplayLoss };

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
    }
    return "";
}

int signalOf(Way way)
{
    return way == Way::Sigint ? SIGINT : way == Way::Sighup ? SIGHUP : SIGTERM;
}

// The states, as a person reaches them.
void errorWindow(Scene& scene)
{
    ASSERT_NE(scene.window("Error"), 0u) << log();
}

void settingsOverTheErrorDialog(Scene& scene)
{
    errorWindow(scene);
    ASSERT_TRUE(z2guitest::pressKeys(scene.window("Error"), {"shift+Tab", "space"}));
    ASSERT_NE(scene.window("Settings"), 0u);
}

void idleByEscape(Scene& scene)
{
    errorWindow(scene);
    ASSERT_TRUE(z2guitest::pressKeys(scene.window("Error"), {"Escape"}));
    ASSERT_TRUE(scene.windowGone("Error"));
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
// the status item any more.
void idleWhenTheTrayWent(Scene& scene)
{
    idleByEscape(scene);
    scene.endTrayHost();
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

void moduleCalled(Scene& scene, const std::string& call)
{
    ASSERT_TRUE(eventually([&] { return scene.gateway().journalled(call); })) << log();
}

void tunnelRunning(Scene& scene)
{
    moduleCalled(scene, "DllGetErrors2");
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
        break;
    }
    return {orderly, clientThreadLeftExitStatus};
}

// The line that names the way out.
std::string lineOf(Way way)
{
    switch (way) {
    case Way::Quit:
        return "Quitting from the status item's menu";
    case Way::DisplayLoss:
        return "Quitting: the display is gone";
    default:
        break;
    }
    return "Quitting on signal " + std::to_string(signalOf(way));
}

bool endsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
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
    } else {
        EXPECT_TRUE(logged(lineOf(way))) << text;
    }
    if (way == Way::DisplayLoss && state.run != Run::Held) {
        EXPECT_TRUE(endsWith(text, "The display is gone: the program ends\n")) << text;
    }
    if (state.run == Run::Tunnel) {
        EXPECT_TRUE(scene.gateway().journalled("DllStop2")) << "the tunnel's module was not stopped";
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
    const std::string folder = scope.home() / "app";
    ::mkdir(folder.c_str(), 0700);
    std::ifstream launcherProgram(Z2_LAUNCHER_PROGRAM, std::ios::binary);
    std::ofstream(folder + "/DarudaZudadu", std::ios::binary) << launcherProgram.rdbuf();
    ::chmod((folder + "/DarudaZudadu").c_str(), 0700);
    ASSERT_EQ(0, ::symlink((std::filesystem::read_symlink("/proc/self/exe").parent_path() / "darudazudadu").c_str(),
                           (folder + "/DarudaZudaduExecutable").c_str()));
    std::ofstream(scope.home() / "lsan.supp") << z2guitest::desktopLeakSuppressions();
    z2test::XServer server;
    // The client outlives the launcher: it becomes this process's child, to
    // be waited for.
    ASSERT_EQ(0, ::prctl(PR_SET_CHILD_SUBREAPER, 1));
    pid_t client = -1;
    {
        const z2test::ScopedEnv display("DISPLAY", server.display().c_str());
        const z2test::ScopedEnv leaks("LSAN_OPTIONS", ("suppressions=" + scope.home() / "lsan.supp").c_str());
        ::unlink(ClientProgram::logPath);
        z2test::ChildProcess launcher({folder + "/DarudaZudadu", gateway.url()}, scope.home() / "launcher.out");
        client = z2test::firstChildOf(launcher.pid(), 30s);
        ASSERT_GT(client, 0) << z2test::fileText(scope.home() / "launcher.out");
        ASSERT_TRUE(eventually([&] { return gateway.journalled("DllGetErrors2"); })) << log();

        server.kill();
        EXPECT_NE(launcher.waitForExit(30s), -1);
    }
    const std::optional<int> status = z2test::waitForChild(client, 30s);
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    ASSERT_TRUE(status) << "the client did not end\n" << log();
    EXPECT_TRUE(WIFEXITED(*status) && (WEXITSTATUS(*status) == displayLostExitStatus ||
                                       WEXITSTATUS(*status) == clientThreadLeftExitStatus))
        << *status << "\n" << log();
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
