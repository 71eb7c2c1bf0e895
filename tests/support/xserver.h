// An X server of the caller's own: Xvfb on a display that it picks itself
// (-displayfd), so that nothing else draws there and the caller may end it
// as a crash would. A program that starts one runs in a /tmp of its own
// with its own X servers only (privatetmp.h, XServers::OwnOnly): there its
// sockets and lock files never meet the machine's. Header-only, so that
// the benchmarks can use it without the test libraries.
#pragma once

#include "tests/support/childprocess.h"

#include <signal.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace z2test {

class XServer {
public:
    // Throws std::runtime_error when Xvfb does not start.
    // The server never resets: a look at it that ends while no other
    // client is connected must not wipe the selections and refuse the next
    // client.
    // Xvfb with one screen of that size ("1280x1024").
    explicit XServer(const std::string& size = "1280x1024")
        : XServer({"Xvfb", "-screen", "0", size + "x24", "-nolisten", "tcp", "-br", "-noreset"})
    {
    }
    // A server of that command line (Xorg with a configuration of the
    // caller's own, say), which must take -displayfd; its output goes to
    // logPath.
    explicit XServer(std::vector<std::string> command, const std::string& logPath = "/dev/null")
    {
        command.insert(command.begin() + 1, {"-displayfd", "1"});
        m_server.reset(new ChildProcess(command, logPath, ChildProcess::PIPE_OUTPUT));
        const std::string number = m_server->readLine(std::chrono::seconds(30));
        if (number.empty()) {
            throw std::runtime_error(command.front() + " did not start");
        }
        m_display = ":" + number;
    }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    // ":<number>", for the DISPLAY of the programs started on it.
    const std::string& display() const { return m_display; }

    // Ends the server at once, as a crash does: every connection to it
    // breaks.
    void kill()
    {
        m_server->signal(SIGKILL);
        m_server->waitForExit(std::chrono::seconds(30));
    }

private:
    std::unique_ptr<ChildProcess> m_server;
    std::string m_display;
};

}  // namespace z2test
