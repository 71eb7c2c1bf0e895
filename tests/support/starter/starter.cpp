// z2starter: starts a program with the process state that a browser, a
// session manager, a terminal or a script may hand over, so that the tests
// can see the program make it sound. Each option changes the state; the
// program then replaces the starter (same process id), so a test signals
// and waits for it as for the program itself.
//
//   z2starter [OPTION]... -- PROGRAM [ARGUMENT]...
//     --close FD          descriptor FD closed
//     --block SIGNAL      SIGNAL (a number) blocked in the mask handed down
//     --ignore SIGNAL     SIGNAL (a number) ignored (SIG_IGN)
//     --full-pipe         standard output and error one pipe, already full,
//                         whose reader holds it open and never reads (it
//                         ends once every writer has gone)
//     --open FD=PATH      PATH opened for reading on descriptor FD, without
//                         close-on-exec, as a leaked descriptor is
//
// A wrong command line, or a state that cannot be made, ends the starter
// with status 125 and a line on the standard error.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

[[noreturn]] void fail(const std::string& what)
{
    // The standard error may be the full pipe already.
    ::fcntl(STDERR_FILENO, F_SETFL, ::fcntl(STDERR_FILENO, F_GETFL) | O_NONBLOCK);
    std::fprintf(stderr, "z2starter: %s\n", what.c_str());
    std::exit(125);
}

int number(const char* text)
{
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < 0 || value > 65535) {
        fail(std::string("not a number: ") + text);
    }
    return static_cast<int>(value);
}

// A pipe on descriptors 1 and 2, filled until it takes no more; its read end
// goes to a child of ours that never reads, and ends once no writer is left.
void fullPipe()
{
    int ends[2];
    if (::pipe(ends) != 0) {
        fail(std::string("pipe: ") + std::strerror(errno));
    }
    const pid_t reader = ::fork();
    if (reader < 0) {
        fail(std::string("fork: ") + std::strerror(errno));
    }
    if (reader == 0) {
        ::close(ends[1]);
        for (int fd = 0; fd < 3; ++fd) {
            ::close(fd);
        }
        // POLLHUP alone: the reader reads nothing.
        pollfd hangUp{ends[0], 0, 0};
        while (::poll(&hangUp, 1, -1) >= 0 && (hangUp.revents & POLLHUP) == 0) {
        }
        ::_exit(0);
    }
    ::close(ends[0]);
    const int flags = ::fcntl(ends[1], F_GETFL);
    ::fcntl(ends[1], F_SETFL, flags | O_NONBLOCK);
    const char block[4096] = {'x'};
    while (::write(ends[1], block, sizeof block) > 0 || errno == EINTR) {
    }
    ::fcntl(ends[1], F_SETFL, flags);
    if (::dup2(ends[1], STDOUT_FILENO) < 0 || ::dup2(ends[1], STDERR_FILENO) < 0) {
        std::exit(125);
    }
    ::close(ends[1]);
}

void openOn(const char* assignment)
{
    const char* equals = std::strchr(assignment, '=');
    if (equals == nullptr) {
        fail(std::string("--open takes FD=PATH, not ") + assignment);
    }
    const int target = number(std::string(assignment, equals).c_str());
    const int fd = ::open(equals + 1, O_RDONLY);
    if (fd < 0) {
        fail(std::string(equals + 1) + ": " + std::strerror(errno));
    }
    if (fd != target) {
        if (::dup2(fd, target) < 0) {
            fail(std::string("dup2: ") + std::strerror(errno));
        }
        ::close(fd);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    sigset_t blocked;
    sigemptyset(&blocked);
    int at = 1;
    for (; at < argc && std::strcmp(argv[at], "--") != 0; ++at) {
        const std::string option = argv[at];
        if (option == "--full-pipe") {
            fullPipe();
            continue;
        }
        if (at + 1 >= argc) {
            fail("missing value after " + option);
        }
        const char* value = argv[++at];
        if (option == "--close") {
            ::close(number(value));
        } else if (option == "--block") {
            sigaddset(&blocked, number(value));
        } else if (option == "--ignore") {
            ::signal(number(value), SIG_IGN);
        } else if (option == "--open") {
            openOn(value);
        } else {
            fail("unknown option " + option);
        }
    }
    if (at + 1 >= argc) {
        fail("no program after --");
    }
    ::sigprocmask(SIG_BLOCK, &blocked, nullptr);
    ::execvp(argv[at + 1], argv + at + 1);
    fail(std::string(argv[at + 1]) + ": " + std::strerror(errno));
}
