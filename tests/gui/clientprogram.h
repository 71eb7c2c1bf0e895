// The client program started as a desktop starts it: a process of its own
// with one URL as its only argument, from the folder of the test program,
// on the X server of DISPLAY.
// The user-interface tests run in a /tmp of their own (tests/support/
// privatetmp.h), so the client's log /tmp/darudazudadu.log is the test's:
// it is removed before the start, so that it holds this client's lines
// alone. The client's lock lies in the data folder of the test's HOME. The
// client gets SIGTERM, which it takes as Quit, when the test program dies.
#pragma once

#include "tests/support/childprocess.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace z2guitest {

// LeakSanitizer suppressions for the desktop libraries' process-lifetime
// allocations, for a process that runs them and for the programs it starts.
const char* desktopLeakSuppressions();

// Where a client of the URL keeps the lock file that decides (this
// process's user, its HOME now, this machine's identity, else its node name
// now).
std::string instanceLockPath(const std::string& url);
// Where a client of the URL keeps the node's lock file, the only one of the
// earlier layout (the node name now).
std::string nodeLockPath(const std::string& url);
// A URL of a gateway on loopback that refuses the connection, with the
// query (e.g. "?lang=en") after its path.
std::string refusedGatewayUrl(const std::string& query);

class ClientProgram {
public:
    static constexpr const char* logPath = "/tmp/darudazudadu.log";

    // Starts the client for the URL; its standard output and error go to
    // <folder>/client.out, its leak suppressions to <folder>/lsan.supp.
    // Throws std::runtime_error when it cannot be started.
    ClientProgram(const std::string& url, const std::string& folder);
    // The same with these arguments after the program's path, in place of
    // the URL alone; the lock is still the URL's.
    ClientProgram(const std::string& url, const std::string& folder, const std::vector<std::string>& arguments);
    // The same, started through z2starter with these options (the process
    // state that a starter hands over: tests/support/starter/starter.cpp).
    ClientProgram(const std::string& url, const std::string& folder, const std::vector<std::string>& arguments,
                  const std::vector<std::string>& starterOptions);
    ClientProgram(const ClientProgram&) = delete;
    ClientProgram& operator=(const ClientProgram&) = delete;

    // The single-instance lock file of the URL.
    const std::string& lockPath() const { return m_lockPath; }

    void signal(int number) const { m_process->signal(number); }
    // Its process id, for what a test sets on the running program
    // (prlimit); -1 once it has ended.
    pid_t pid() const { return m_process->pid(); }
    // The exit status once the client has ended within the time (128 and the
    // number of a signal that ended it); -1 when it had to be killed.
    int waitForExit(std::chrono::seconds limit) { return m_process->waitForExit(limit); }

private:
    std::string m_lockPath;
    // Ended on destruction when it still runs.
    std::unique_ptr<z2test::ChildProcess> m_process;
};

}  // namespace z2guitest
