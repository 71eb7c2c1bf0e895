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
class HandedOver : public Stage {
public:
    // The script line, if any, is added to the module's script.
    HandedOver(Gateway kind, bool tray, Through through, const std::vector<std::string>& starterOptions,
               const std::string& scriptLine = "")
        : Stage(kind, tray)
    {
        if (!scriptLine.empty()) {
            std::ofstream(home() + "/module.script", std::ios::app) << scriptLine << "\n";
        }
        const std::string url = gateway().url();
        if (through == Through::Client) {
            m_direct.reset(new ClientProgram(url, folder(), {url}, starterOptions));
            return;
        }
        m_launched.reset(new LaunchedClient(url, home() + "/app", folder() + "/client.out", starterOptions));
    }
    pid_t client() const { return m_direct ? m_direct->pid() : m_launched->client(); }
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
        m_launched->launcher().signal(SIGKILL);
        m_launched->launcher().waitForExit(hangLimit);
        ::kill(m_launched->client(), SIGTERM);
        return m_launched->waitForClient(hangLimit);
    }

    std::string lockPath() const { return instanceLockPath(gateway().url()); }

private:
    std::unique_ptr<ClientProgram> m_direct;
    std::unique_ptr<LaunchedClient> m_launched;
};

}  // namespace z2guitest
