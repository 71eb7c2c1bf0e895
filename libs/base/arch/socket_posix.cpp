/*
 * Creates sockets, changes their flags and options, and waits on them. Times are passed in
 * milliseconds and converted to and from the system's seconds and microseconds, rounding up when
 * they are read back. pollFor() rests on Deadline, which fixes the end once and tells each new
 * poll what is left.
 */
#include "libs/base/arch/socket_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <climits>

namespace z2iveroded {
namespace sys {

unsigned int Deadline::left() const
{
    const auto now = std::chrono::steady_clock::now();
    if (now >= m_end) {
        return 0;
    }
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(m_end - now).count();
    // 1 to 1000 microseconds give 1 and 1001 give 2, so a wait with part of a millisecond left
    // does not become a poll of 0, which returns at once.
    return static_cast<unsigned int>((micros + 999) / 1000);
}

int openSocket(int family, int type, int protocol)
{
    // Setting the flag in the creating call leaves no gap in which another thread's fork and exec
    // could pass the descriptor on.
    return ::socket(family, type | SOCK_CLOEXEC, protocol);
}

int acceptConnection(int listener)
{
    return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

int setNonBlocking(int descriptor, bool on)
{
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags < 0) {
        return flags;
    }
    return ::fcntl(descriptor, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK));
}

int setTimeout(int descriptor, int option, int ms)
{
    timeval value;
    value.tv_sec = ms / 1000;
    // 1500 ms give 1 s and 500000 microseconds; 0 ms gives zero in both, which the socket takes as
    // no time-out.
    value.tv_usec = (ms % 1000) * 1000;
    return ::setsockopt(descriptor, SOL_SOCKET, option, &value, sizeof value);
}

unsigned int getTimeout(int descriptor, int option)
{
    timeval value{};
    socklen_t length = sizeof value;
    if (::getsockopt(descriptor, SOL_SOCKET, option, &value, &length) != 0 || value.tv_sec < 0) {
        return 0;
    }
    // 1 s and 500001 microseconds give 1501. The sum is made in a wider type so that a long
    // time-out is capped at UINT_MAX below instead of wrapping.
    const unsigned long long ms =
        static_cast<unsigned long long>(value.tv_sec) * 1000 + (static_cast<unsigned long long>(value.tv_usec) + 999) / 1000;
    return ms > UINT_MAX ? UINT_MAX : static_cast<unsigned int>(ms);
}

int setIntOption(int descriptor, int level, int option, int value)
{
    return ::setsockopt(descriptor, level, option, &value, sizeof value);
}

int pendingError(int descriptor, int& error)
{
    socklen_t length = sizeof error;
    // Reading SO_ERROR also clears it, so the caller must keep the value it gets.
    return ::getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &error, &length);
}

int pollFor(int descriptor, short events, unsigned int ms)
{
    const Deadline deadline(ms);
    for (;;) {
        pollfd entry{descriptor, events, 0};
        // An interruption after 300 of 1000 ms leaves about 700 for the next round.
        const int result = ::poll(&entry, 1, static_cast<int>(deadline.left()));
        if (result >= 0 || errno != EINTR) {
            return result;
        }
    }
}

}  // namespace sys
}  // namespace z2iveroded
