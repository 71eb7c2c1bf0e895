// The system layer of the socket wrapper: the POSIX calls that take more
// than one line (descriptor flags, socket options, the pending error) and
// waits that keep their deadline on the monotonic clock across
// interruptions. Results are the system's: negative with errno on failure.
#pragma once

#include <chrono>

namespace z2iveroded {
namespace sys {

// A time-out that an interrupted wait resumes with what is left of it.
class Deadline {
public:
    explicit Deadline(unsigned int ms)
        : m_end(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms))
    {
    }
    // Milliseconds left, rounded up; 0 once passed.
    unsigned int left() const;

private:
    std::chrono::steady_clock::time_point m_end;
};

// socket() and accept() whose descriptors are not inherited by programs
// the process starts.
int openSocket(int family, int type, int protocol);
int acceptConnection(int listener);
// Sets or clears O_NONBLOCK.
int setNonBlocking(int descriptor, bool on);
// SO_RCVTIMEO or SO_SNDTIMEO as {ms / 1000 s, (ms mod 1000) ms}.
int setTimeout(int descriptor, int option, int ms);
// The time-out that the option holds, in ms rounded up; 0 for none, and
// when it cannot be read (not a socket).
unsigned int getTimeout(int descriptor, int option);
int setIntOption(int descriptor, int level, int option, int value);
// SO_ERROR into error.
int pendingError(int descriptor, int& error);
// poll of one descriptor for events up to ms, repeated with the time left
// while interrupted: > 0 ready, 0 time-out, < 0 failure.
int pollFor(int descriptor, short events, unsigned int ms);

}  // namespace sys
}  // namespace z2iveroded
