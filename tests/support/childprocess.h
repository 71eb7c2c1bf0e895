// Helper programs that tests and benchmarks run beside themselves (loopback
// servers and proxies, awaited with the loopback helpers): started with
// their standard output on a pipe or in a log file, ended by their own
// process id. A child also gets SIGTERM when its parent dies, so a crashed
// test leaves no server behind. Header-only, so that the benchmarks can use
// it without the test libraries.
#pragma once

#include "tests/support/loopback.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace z2test {

// The wait status of the child pid (a child of this process: started here,
// or forked) once it has ended within the time; none when it had to be
// killed (SIGKILL) and reaped.
inline std::optional<int> waitForChild(pid_t pid, std::chrono::milliseconds within)
{
    const auto deadline = std::chrono::steady_clock::now() + within;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status;
}

// The first child of a process (whatever started it), once it has one
// within the time; -1 when none came.
inline pid_t firstChildOf(pid_t parent, std::chrono::milliseconds within)
{
    const std::string children = "/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children";
    const auto deadline = std::chrono::steady_clock::now() + within;
    for (;;) {
        pid_t child = -1;
        std::ifstream(children) >> child;
        if (child > 0 || std::chrono::steady_clock::now() >= deadline) {
            return child;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

class ChildProcess {
public:
    enum Output { LOG_OUTPUT, PIPE_OUTPUT };

    enum Input { INHERITED_INPUT, FED_INPUT };

    // Runs argv (looked up in PATH) with its standard error going to
    // logPath, and its standard output too unless it is piped for readLine
    // (a pipe nobody reads would block a talkative child). A FED_INPUT
    // child reads its standard input from writeInput. Throws
    // std::runtime_error when it cannot be started.
    explicit ChildProcess(const std::vector<std::string>& argv, const std::string& logPath = "/dev/null",
                          Output output = LOG_OUTPUT, Input input = INHERITED_INPUT)
    {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe failed");
        }
        // A socket rather than a pipe: writing after the child has gone
        // fails instead of raising SIGPIPE in the test.
        int in[2] = {-1, -1};
        if (input == FED_INPUT && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0) {
            ::close(out[0]);
            ::close(out[1]);
            throw std::runtime_error("socketpair failed");
        }
        std::vector<char*> args;
        for (const std::string& arg : argv) {
            args.push_back(const_cast<char*>(arg.c_str()));
        }
        args.push_back(nullptr);
        const pid_t parent = ::getpid();
        m_pid = ::fork();
        if (m_pid == 0) {
            // Only async-signal-safe calls between fork and exec.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent) {
                ::_exit(127);
            }
            const int logFile = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
            if (logFile >= 0) {
                ::dup2(logFile, STDERR_FILENO);
            }
            ::dup2(output == PIPE_OUTPUT || logFile < 0 ? out[1] : logFile, STDOUT_FILENO);
            if (in[0] >= 0) {
                ::dup2(in[0], STDIN_FILENO);
            }
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
        ::close(out[1]);
        if (in[0] >= 0) {
            ::close(in[0]);
        }
        m_in = in[1];
        if (m_pid < 0) {
            ::close(out[0]);
            closeInput();
            throw std::runtime_error("fork failed");
        }
        m_out = out[0];
    }

    ~ChildProcess() { stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The next line of the child's standard output without its line feed;
    // empty when none came within the time or the output ended.
    std::string readLine(std::chrono::milliseconds within)
    {
        const auto deadline = std::chrono::steady_clock::now() + within;
        std::string line;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd ready{m_out, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
                return std::string();
            }
            char c;
            if (::read(m_out, &c, 1) != 1) {
                return std::string();
            }
            if (c == '\n') {
                return line;
            }
            line += c;
        }
    }

    // Hands bytes to a FED_INPUT child's standard input; false when it no
    // longer reads them.
    bool writeInput(const std::string& bytes)
    {
        size_t done = 0;
        while (m_in >= 0 && done < bytes.size()) {
            const ssize_t n = ::send(m_in, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            done += static_cast<size_t>(n);
        }
        return m_in >= 0;
    }

    // The child's process id; -1 once it has been waited for.
    pid_t pid() const { return m_pid; }

    void signal(int number) const
    {
        if (m_pid > 0) {
            ::kill(m_pid, number);
        }
    }

    // The exit status once the child has ended within the time (128 and the
    // number of a signal that ended it); -1 when it had to be killed.
    int waitForExit(std::chrono::milliseconds within)
    {
        if (m_pid <= 0) {
            return -1;
        }
        const std::optional<int> status = waitForChild(m_pid, within);
        m_pid = -1;
        if (!status) {
            return -1;
        }
        return WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status);
    }

    // SIGTERM, then SIGKILL if the child has not gone within two seconds.
    void stop()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            waitForExit(std::chrono::seconds(2));
        }
        if (m_out >= 0) {
            ::close(m_out);
            m_out = -1;
        }
        closeInput();
    }

private:
    void closeInput()
    {
        if (m_in >= 0) {
            ::close(m_in);
            m_in = -1;
        }
    }

    pid_t m_pid = -1;
    int m_out = -1;
    int m_in = -1;
};

// Whether the process pid holds a TCP socket listening on 127.0.0.1:port
// or on every address at that port.
inline bool listensOn(pid_t pid, int port)
{
    std::set<std::string> inodes;
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        const size_t colon = local.find(':');
        const std::string address = local.substr(0, colon);
        if (state == "0A" && colon != std::string::npos && std::stoi(local.substr(colon + 1), nullptr, 16) == port &&
            (address == "0100007F" || address == "00000000")) {
            inodes.insert("socket:[" + inode + "]");
        }
    }
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    DIR* folder = ::opendir(fds.c_str());
    bool found = false;
    while (folder != nullptr && !found) {
        const dirent* entry = ::readdir(folder);
        if (entry == nullptr) {
            break;
        }
        char target[64] = {};
        const std::string link = fds + "/" + entry->d_name;
        found = ::readlink(link.c_str(), target, sizeof target - 1) > 0 && inodes.count(target) != 0;
    }
    if (folder != nullptr) {
        ::closedir(folder);
    }
    return found;
}

// A server on a loopback port of its own: argvFor(port) is its command
// (and may write its configuration first). A port that was free when it
// was chosen can be taken by another process before the server binds it;
// the listener found there is then not the server's, and the server starts
// again on another port. Throws std::runtime_error when it never listens.
struct PortServer {
    std::unique_ptr<ChildProcess> process;
    int port = 0;
};

inline PortServer startOnFreePort(const std::function<std::vector<std::string>(int port)>& argvFor,
                                  const std::string& logPath, std::chrono::milliseconds within)
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        PortServer server;
        server.port = freeLoopbackPort();
        server.process.reset(new ChildProcess(argvFor(server.port), logPath));
        const auto deadline = std::chrono::steady_clock::now() + within;
        siginfo_t ended{};
        // WNOWAIT: an ended server stays for its ChildProcess to reap.
        while (!listensOn(server.process->pid(), server.port) &&
               ::waitid(P_PID, static_cast<id_t>(server.process->pid()), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               ended.si_pid == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (listensOn(server.process->pid(), server.port)) {
            return server;
        }
    }
    throw std::runtime_error("no server listened; see " + logPath);
}

}  // namespace z2test
