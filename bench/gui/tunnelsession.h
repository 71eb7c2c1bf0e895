// What the client benchmarks run in: a temporary HOME where the client
// program can run a tunnel against the test gateway (a tunnel configuration
// at the mediation path, the signed test module and certificate files it
// names, the user's settings trusting the gateway's own certificate, the
// module's script), and the processes started there, with what /proc tells
// of them.
#pragma once

#include "tests/darudazudadu/gateway/testgateway.h"

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace z2bench {

// The test module's script of a tunnel that keeps reporting one status.
extern const char* const steadyTunnelScript;

class TunnelSession {
public:
    // The module runs the given script (see tests/darudazudadu/modules).
    // Throws std::runtime_error when the gateway does not start or the
    // module cannot be signed.
    explicit TunnelSession(const std::string& moduleScript);
    ~TunnelSession();
    TunnelSession(const TunnelSession&) = delete;
    TunnelSession& operator=(const TunnelSession&) = delete;

    const std::string& home() const { return m_home; }
    // The start URL of a run against the gateway.
    std::string url() const;
    // HOME, the runtime folder (the home folder) and the module's script,
    // as the client's environment needs them.
    std::vector<std::string> environment() const;
    // Removes the lock file that a killed client leaves behind (it would
    // not keep the next start from taking the lock).
    void removeClientLock() const;

private:
    std::string m_home;
    std::unique_ptr<z2test::TestGateway> m_gateway;
};

// A program of the benchmark's, started with the benchmark's environment
// plus the given "NAME=value" entries (which replace those of the same
// name), its output into a log file. Ended by its process id: SIGTERM, then
// SIGKILL after two seconds.
class Program {
public:
    Program(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
            const std::string& logPath);
    ~Program() { end(); }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    pid_t pid() const { return m_pid; }
    // True when it ended by itself with status 0 within the time; it is
    // ended in any case.
    bool exitsWithin(std::chrono::milliseconds time);
    void end();

private:
    pid_t m_pid = -1;
};

// The resident size of a process in KiB (VmRSS); 0 when it is gone.
long residentKiB(pid_t pid);
// Its private memory in KiB: the resident pages that no other process maps
// (Private_Clean plus Private_Dirty); 0 when it is gone.
long privateKiB(pid_t pid);

// What one thread of a process has used so far.
struct ThreadUsage {
    long id = 0;
    std::string name;
    double cpuSeconds = 0;
    long wakeUps = 0;     // voluntary context switches
    long preemptions = 0; // involuntary ones
};
// Every thread of the process, by thread id order.
std::vector<ThreadUsage> threadUsage(pid_t pid);

}  // namespace z2bench
