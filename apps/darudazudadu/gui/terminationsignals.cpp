#include "apps/darudazudadu/gui/terminationsignals.h"

#include "libs/base/check.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace {

struct Rule {
    int number;
    // Handled even where the starter ignores it.
    bool always;
};

const Rule rules[] = {{SIGTERM, true}, {SIGINT, true}, {SIGHUP, false}};

// Between the handlers and the thread that reads them: made once, and kept
// for the process, so that no handler ever writes into a descriptor that
// has been closed (or reused) under it. Both ends are close-on-exec and
// never block: a handler drops a signal that a full pipe cannot take (the
// thread has tens of thousands of them to act on already).
struct SignalPipe {
    SignalPipe() : owner(::getpid())
    {
        int ends[2];
        z2iveroded::stopUnless(::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0, "pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0");
        readEnd = ends[0];
        writeEnd = ends[1];
    }

    // A child forked from this process runs the handler until it executes
    // a program: its signals are its own, not this program's.
    const pid_t owner;
    int readEnd = -1;
    int writeEnd = -1;
};

// The byte that wakes the thread to end; no signal has that number.
const unsigned char wakeUp = 0;

SignalPipe& signalPipe()
{
    static SignalPipe pipe;
    return pipe;
}

// Only what a signal handler may call.
void writeNumber(int number)
{
    const int saved = errno;
    const SignalPipe& pipe = signalPipe();
    if (::getpid() == pipe.owner) {
        const unsigned char byte = static_cast<unsigned char>(number);
        const ssize_t written = ::write(pipe.writeEnd, &byte, 1);
        static_cast<void>(written);
    }
    errno = saved;
}

void drain(int fd)
{
    unsigned char bytes[256];
    while (::read(fd, bytes, sizeof bytes) > 0) {
    }
}

bool ignored(int number)
{
    struct sigaction current {};
    return ::sigaction(number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

std::atomic<bool> inUse{false};

}  // namespace

void unblockInheritedSignals()
{
    sigset_t none;
    sigemptyset(&none);
    ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
}

TerminationSignals::TerminationSignals(Action action) : m_action(std::move(action))
{
    z2iveroded::stopUnless(!inUse.exchange(true), "!inUse.exchange(true)");
    // What an earlier object left unread was for it.
    drain(signalPipe().readEnd);
    struct sigaction handler {};
    handler.sa_handler = writeNumber;
    sigfillset(&handler.sa_mask);
    handler.sa_flags = SA_RESTART;
    for (const Rule& rule : rules) {
        if (!rule.always && ignored(rule.number)) {
            continue;
        }
        Handled& handled = m_handled[m_handledCount++];
        handled.number = rule.number;
        ::sigaction(rule.number, &handler, &handled.before);
    }
    m_thread = std::thread([this] { run(); });
}

TerminationSignals::~TerminationSignals()
{
    for (int i = 0; i < m_handledCount; ++i) {
        ::sigaction(m_handled[i].number, &m_handled[i].before, nullptr);
    }
    m_ending = true;
    // A full pipe takes no byte, but then the thread has bytes to read and
    // sees the end before the next.
    const ssize_t written = ::write(signalPipe().writeEnd, &wakeUp, 1);
    static_cast<void>(written);
    m_thread.join();
    inUse = false;
}

void TerminationSignals::run()
{
    const int fd = signalPipe().readEnd;
    pollfd readable{fd, POLLIN, 0};
    for (;;) {
        if (::poll(&readable, 1, -1) < 0 && errno != EINTR) {
            return;
        }
        unsigned char numbers[64];
        const ssize_t count = ::read(fd, numbers, sizeof numbers);
        for (ssize_t i = 0; i < count; ++i) {
            if (m_ending) {
                return;
            }
            if (numbers[i] != wakeUp) {
                m_action(numbers[i]);
            }
        }
        if (m_ending) {
            return;
        }
    }
}
