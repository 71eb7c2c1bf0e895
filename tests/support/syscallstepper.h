// Runs a piece of a test in a child process that the test traces (ptrace),
// stopped at the entry and the exit of each of its system calls: at each
// stop the test looks at the call (its number, its arguments, its result,
// the child's descriptors), may change the world around it (put a FIFO in
// a file's place just before the open), and lets it go on or kills the
// child there. For what a kill at each step leaves behind, and for what a
// file swapped between a check and an open does, told step by step from
// outside the code under test. Where tracing is refused (a container's
// policy), the run reports it and the test skips.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace z2test {

struct SyscallStop {
    pid_t pid;
    // The entry of the call, or its exit (with result).
    bool entry;
    // The call's number (SYS_openat...) and arguments, at both stops.
    long number;
    unsigned long args[6];
    // At the exit: the result (a negative errno on failure).
    long result;

    // The NUL-terminated text at an address of the child.
    std::string text(unsigned long address) const;
    // The open(2) flags of one of the child's descriptors (fdinfo), -1
    // when it has none of that number.
    long descriptorFlags(int descriptor) const;
};

enum class AtStop { Go, Kill };

struct TracedRun {
    // False when the system refused the tracing: nothing ran.
    bool traced = false;
    // The child's wait status; none when it did not end within the limit
    // (it was killed then).
    std::optional<int> status;
};

// Forks a child that runs body (its result is the exit status, 0 to 255)
// under the caller's trace, and calls onStop at each stop of body's system
// calls, in the calling thread, until the child ends, onStop says Kill, or
// the limit passes.
TracedRun traceChild(const std::function<int()>& body, const std::function<AtStop(const SyscallStop&)>& onStop,
                     std::chrono::seconds limit = std::chrono::seconds(30));

}  // namespace z2test
