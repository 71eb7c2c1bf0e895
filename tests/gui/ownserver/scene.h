// The world of a test of the whole client program: a HOME and a gateway of
// the case's kind, an X server of its own (which the test may kill as a
// crash would), a host for status items when asked, and the client program
// started on it as a desktop starts it; and the states a person brings it
// to, by keys and clicks.
#pragma once

#include "tests/darudazudadu/controllertest.h"
#include "tests/gui/clientprogram.h"
#include "tests/gui/xwindows.h"
#include "tests/support/stallingpeer.h"
#include "tests/support/tempdir.h"
#include "tests/support/xserver.h"

#include <memory>
#include <string>
#include <vector>

namespace z2test {
class TestGateway;
}

namespace z2guitest {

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
    // A tunnel whose module's status call returns once released, and then
    // asks to be closed: the run ends by itself.
    ReleasedTunnel,
    // A host checker between two checks: the status item is gone.
    HostChecker,
};

// A gateway of the case's kind in the test's HOME, settings that trust its
// certificate, and the module's journal and script.
class GatewayScene {
public:
    GatewayScene(Gateway kind, const z2test::ControllerScope& scope);
    ~GatewayScene();
    GatewayScene(const GatewayScene&) = delete;
    GatewayScene& operator=(const GatewayScene&) = delete;

    const std::string& url() const { return m_url; }
    bool stalled() const { return m_stalling && m_stalling->held(); }
    // The module's journal holds the call.
    bool journalled(const std::string& call) const;
    // Lets a ReleasedTunnel's status call return.
    void release() const;
    // How many times the module's journal holds the call.
    size_t timesJournalled(const std::string& call) const;
    // The module's script (modulescript.h) in place of the kind's, for a
    // client started afterwards.
    void rewriteScript(const std::string& text) const;

private:
    const std::string m_journal;
    const std::string m_script;
    const std::string m_release;
    const z2test::ScopedEnv m_journalEnv;
    const z2test::ScopedEnv m_scriptEnv;
    std::string m_url;
    std::unique_ptr<z2test::StallingPeer> m_stalling;
    std::unique_ptr<z2test::TestGateway> m_gateway;
};

// The client's log file.
std::string log();
// The log holds the line, whole.
bool logged(const std::string& line);
bool endsWith(const std::string& text, const std::string& end);

// A new start of the URL, on a display of its own, takes the lock and
// runs; it is then ended by SIGTERM. Its output goes to the folder.
void expectANewStartRuns(const std::string& url, const std::string& folder);

// The launcher as a desktop installs it (its copy in the folder, beside a
// link to the client program), started for the URL on DISPLAY, through
// z2starter with the options where any are given; its output goes to
// `output`. The client that it starts outlives it only as this process's
// child (a subreaper), to be waited for; one still running at the end is
// killed.
class LaunchedClient {
public:
    LaunchedClient(const std::string& url, const std::string& folder, const std::string& output,
                   const std::vector<std::string>& starterOptions = {});
    ~LaunchedClient();
    LaunchedClient(const LaunchedClient&) = delete;
    LaunchedClient& operator=(const LaunchedClient&) = delete;

    z2test::ChildProcess& launcher() { return *m_launcher; }
    // The client program that the launcher started, once it runs within
    // the hang limit; -1 when none came.
    pid_t client() const { return m_client; }
    // The client's exit status once it has ended within the time (128 and
    // the number of a signal that ended it); -1 when it had to be killed.
    // Once the launcher has gone: the client is then this process's child.
    int waitForClient(std::chrono::milliseconds within);

private:
    std::unique_ptr<z2test::ChildProcess> m_launcher;
    pid_t m_client = -1;
};

// Everything of a case but the client: a HOME of its own, a gateway of the
// kind there, an X server of its own as DISPLAY, a host for status items
// where asked, and the folder for the client's output.
class Stage {
public:
    Stage(Gateway gateway, bool tray);
    Stage(const Stage&) = delete;
    Stage& operator=(const Stage&) = delete;

    std::string home() const { return m_scope.home().path(); }
    // Where the client's output goes.
    std::string folder() const { return m_scope.home() / "client"; }
    const GatewayScene& gateway() const { return m_gateway; }

    void killServer() { m_server.kill(); }
    void endTrayHost() { m_tray.reset(); }
    void startTrayHost() { m_tray.reset(new TrayHost); }

    void expectANewStartRuns() const { z2guitest::expectANewStartRuns(m_gateway.url(), m_scope.home() / "again"); }

private:
    z2test::ControllerScope m_scope;
    GatewayScene m_gateway;
    z2test::XServer m_server;
    const z2test::ScopedEnv m_display;
    std::unique_ptr<TrayHost> m_tray;
};

// The stage with the client started on it, as a desktop starts it.
class Scene : public Stage {
public:
    Scene(Gateway gateway, bool tray);
    // The same, the client started through z2starter with these options
    // (the process state its starter hands over: ClientProgram).
    Scene(Gateway gateway, bool tray, const std::vector<std::string>& starterOptions);

    ClientProgram& client() { return *m_client; }

    // The client's shown window of that title, once it shows.
    unsigned long window(const std::string& title) const { return waitForWindow(m_client->pid(), title); }
    bool windowGone(const std::string& title) const;

private:
    std::unique_ptr<ClientProgram> m_client;
};

// The states, as a person reaches them (fatal failures on the way).
void errorWindow(Scene& scene);
void idleByEscape(Scene& scene);
void moduleCalled(Scene& scene, const std::string& call);
void tunnelRunning(Scene& scene);

}  // namespace z2guitest
