/*
 * Runs a function in a forked child and stops it at the entry and exit of its system calls, so
 * that a callback can look at the call and choose to kill the child there. traceChild drives the
 * loop through nextStop, which polls against one deadline for the whole run. SyscallStop's methods
 * read the child's memory and descriptors through its pid, so they are meant for use while it is
 * held at the stop.
 */
#include "tests/support/syscallstepper.h"

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

namespace z2test {

namespace {

// Exit status of a child that could not be traced. A body may return 125 too: its child has
// stopped by then, so traced is already true.
const int untraceable = 125;

// The next change of the child's state, or none when the deadline passed.
std::optional<int> nextStop(pid_t pid, std::chrono::steady_clock::time_point deadline)
{
    int status = 0;
    for (;;) {
        const pid_t changed = ::waitpid(pid, &status, WNOHANG | __WALL);
        if (changed == pid) {
            return status;
        }
        // Checked after waitpid, so a change that has already happened is still returned past the
        // deadline.
        if (changed < 0 || std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

std::optional<int> killChild(pid_t pid)
{
    ::kill(pid, SIGKILL);
    int status = 0;
    return ::waitpid(pid, &status, __WALL) == pid ? std::optional<int>(status) : std::nullopt;
}

}  // namespace

std::string SyscallStop::text(unsigned long address) const
{
    std::string result;
    char piece[256];
    for (int i = 0; i < 16; ++i) {
        iovec local{piece, sizeof piece};
        // Each piece starts where the last ended, so a short read loses nothing; 16 pieces of 256
        // bytes cap the text at 4096.
        iovec remote{reinterpret_cast<void*>(address + result.size()), sizeof piece};
        const ssize_t n = ::process_vm_readv(pid, &local, 1, &remote, 1, 0);
        if (n <= 0) {
            break;
        }
        const std::string got(piece, static_cast<size_t>(n));
        const size_t end = got.find('\0');
        result += got.substr(0, end);
        if (end != std::string::npos) {
            break;
        }
    }
    return result;
}

long SyscallStop::descriptorFlags(int descriptor) const
{
    std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + std::to_string(descriptor));
    std::string key;
    while (info >> key) {
        if (key == "flags:") {
            std::string octal;
            info >> octal;
            // The kernel prints the flags in octal: 0100002 becomes 32770.
            return std::stol(octal, nullptr, 8);
        }
    }
    return -1;
}

TracedRun traceChild(const std::function<int()>& body, const std::function<AtStop(const SyscallStop&)>& onStop,
                     std::chrono::seconds limit)
{
    TracedRun run;
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
            ::_exit(untraceable);
        }
        ::raise(SIGSTOP);
        ::_exit(body() & 0xff);
    }
    if (pid < 0) {
        return run;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::optional<int> status = nextStop(pid, deadline);
    if (!status) {
        killChild(pid);
        return run;
    }
    if (!WIFSTOPPED(*status)) {
        // Only a child that could not be traced ends before its first stop.
        run.status = status;
        run.traced = !(WIFEXITED(*status) && WEXITSTATUS(*status) == untraceable);
        return run;
    }
    // The child still waits in its own SIGSTOP, so the options are set before the body makes its
    // first call.
    run.traced = true;
    ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    SyscallStop stop{pid, false, -1, {}, 0};
    // Zero drops the initial SIGSTOP at the first resume.
    int signal = 0;
    for (;;) {
        ::ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(signal)));
        signal = 0;
        status = nextStop(pid, deadline);
        if (!status) {
            killChild(pid);
            return run;
        }
        if (WIFEXITED(*status) || WIFSIGNALED(*status)) {
            run.status = status;
            return run;
        }
        // PTRACE_O_TRACESYSGOOD marks system call stops with bit 7: SIGTRAP, 5, becomes 133.
        if (WSTOPSIG(*status) != (SIGTRAP | 0x80)) {
            signal = WSTOPSIG(*status);  // delivered as it would have been
            continue;
        }
        __ptrace_syscall_info info{};
        if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid, reinterpret_cast<void*>(sizeof info), &info) <= 0) {
            continue;
        }
        if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
            stop.entry = true;
            stop.number = static_cast<long>(info.entry.nr);
            for (int i = 0; i < 6; ++i) {
                stop.args[i] = info.entry.args[i];
            }
            stop.result = 0;
        } else if (info.op == PTRACE_SYSCALL_INFO_EXIT) {
            // number and args still hold what the entry stop stored, so the callback sees the call
            // together with its result.
            stop.entry = false;
            stop.result = static_cast<long>(info.exit.rval);
        } else {
            continue;
        }
        if (onStop(stop) == AtStop::Kill) {
            run.status = killChild(pid);
            return run;
        }
    }
}

}  // namespace z2test
