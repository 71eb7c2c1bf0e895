// The client program started as a careless starter starts it: through
// z2starter (tests/support/starter), with the starter's options, either
// directly or through the launcher, on an X server of its own, for a
// gateway of the kind; with a host for the status item where asked.
// Header-only.
#pragma once

#include "tests/gui/ownserver/scene.h"
#include "tests/support/childrerun.h"
#include "tests/support/eventually.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace z2guitest {

enum class Through { Client, Launcher };

constexpr std::chrono::seconds hangLimit{30};

inline const char* nameOf(Through through)
{
    return through == Through::Client ? "Client" : "Launcher";
}

// The program. Through the launcher, this process adopts the client once
// the launcher is gone (a subreaper), to learn how it ended.
class HandedOver {
public:
    // The script line, if any, is added to the module's script.
    HandedOver(Gateway kind, bool tray, Through through, const std::vector<std::string>& starterOptions,
               const std::string& scriptLine = "")
        : m_gateway(kind, m_scope), m_display("DISPLAY", m_server.display().c_str()),
          m_tray(tray ? new TrayHost : nullptr)
    {
        if (!scriptLine.empty()) {
            std::ofstream(m_scope.home() / "module.script", std::ios::app) << scriptLine << "\n";
        }
        const std::string out = folder();
        ::mkdir(out.c_str(), 0700);
        if (through == Through::Client) {
            m_direct.reset(new ClientProgram(m_gateway.url(), out, {m_gateway.url()}, starterOptions));
            return;
        }
        const std::string app = m_scope.home() / "app";
        ::mkdir(app.c_str(), 0700);
        const std::filesystem::path programs = std::filesystem::read_symlink("/proc/self/exe").parent_path();
        std::filesystem::copy_file(Z2_LAUNCHER_PROGRAM, app + "/DarudaZudadu");
        std::filesystem::create_symlink(programs / "darudazudadu", app + "/DarudaZudaduExecutable");
        std::ofstream(out + "/lsan.supp") << desktopLeakSuppressions();
        const z2test::ScopedEnv leaks("LSAN_OPTIONS", ("suppressions=" + out + "/lsan.supp").c_str());
        ::unlink(ClientProgram::logPath);
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        std::vector<std::string> command{(programs / "z2starter").string()};
        command.insert(command.end(), starterOptions.begin(), starterOptions.end());
        command.insert(command.end(), {"--", app + "/DarudaZudadu", m_gateway.url()});
        m_launcher.reset(new z2test::ChildProcess(command, out + "/client.out"));
        m_client = z2test::firstChildOf(m_launcher->pid(), hangLimit);
    }
    ~HandedOver()
    {
        if (m_launcher) {
            if (m_client > 0) {
                ::kill(m_client, SIGKILL);
                ::waitpid(m_client, nullptr, 0);
            }
            ::prctl(PR_SET_CHILD_SUBREAPER, 0);
        }
    }
    HandedOver(const HandedOver&) = delete;
    HandedOver& operator=(const HandedOver&) = delete;

    pid_t client() const { return m_direct ? m_direct->pid() : m_client; }
    const GatewayScene& gateway() const { return m_gateway; }
    std::string folder() const { return m_scope.home() / "client"; }
    std::string home() const { return m_scope.home().path(); }
    std::string output() const { return z2test::fileText(folder() + "/client.out"); }

    unsigned long window(const std::string& title) const { return waitForWindow(client(), title); }
    bool windowGone(const std::string& title) const
    {
        return z2test::eventually([&] {
            const std::vector<std::string> titles = windowTitlesOf(client());
            return std::find(titles.begin(), titles.end(), title) == titles.end();
        });
    }

    // SIGTERM to the client: its exit status (128 and the signal that
    // ended it), -1 when it had not ended within 30 s. Through the
    // launcher, the launcher goes first, as a session's end takes it, so
    // that the client's end is this process's to see.
    int endBySigterm()
    {
        if (m_direct) {
            m_direct->signal(SIGTERM);
            return m_direct->waitForExit(hangLimit);
        }
        m_launcher->signal(SIGKILL);
        m_launcher->waitForExit(hangLimit);
        ::kill(m_client, SIGTERM);
        const std::optional<int> status = z2test::waitForChild(m_client, hangLimit);
        m_client = -1;
        if (!status) {
            return -1;
        }
        return WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status);
    }

    std::string lockPath() const { return instanceLockPath(m_gateway.url()); }
    void expectANewStartRuns() const { z2guitest::expectANewStartRuns(m_gateway.url(), m_scope.home() / "again"); }

private:
    z2test::ControllerScope m_scope;
    GatewayScene m_gateway;
    z2test::XServer m_server;
    const z2test::ScopedEnv m_display;
    std::unique_ptr<TrayHost> m_tray;
    std::unique_ptr<ClientProgram> m_direct;
    std::unique_ptr<z2test::ChildProcess> m_launcher;
    pid_t m_client = -1;
};

}  // namespace z2guitest
