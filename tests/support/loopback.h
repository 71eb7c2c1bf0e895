// Plain IPv4 sockets on 127.0.0.1 for tests and benchmarks that need a port
// or a peer outside the toolkit's own channels. Header-only, so that the
// benchmarks can use it without the test libraries.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace z2test {

inline sockaddr_in loopbackAddress(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
}

// A socket of the type (SOCK_STREAM, SOCK_DGRAM) bound to 127.0.0.1 at a
// port the system picks, which goes into port. Throws std::runtime_error.
inline int bindLoopback(int type, int& port)
{
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopbackAddress(0);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        throw std::runtime_error("no loopback socket");
    }
    port = ntohs(address.sin_port);
    return fd;
}

// A TCP socket listening on 127.0.0.1 at a port the system picks.
inline int listenOnLoopback(int backlog, int& port)
{
    const int fd = bindLoopback(SOCK_STREAM, port);
    if (::listen(fd, backlog) != 0) {
        ::close(fd);
        throw std::runtime_error("no loopback listener");
    }
    return fd;
}

// A TCP connection to 127.0.0.1:port, or -1 when it is refused.
inline int connectToLoopback(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopbackAddress(port);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A TCP port on 127.0.0.1 that nothing listens on at the moment of the call.
inline int freeLoopbackPort()
{
    int port = 0;
    ::close(bindLoopback(SOCK_STREAM, port));
    return port;
}

// Whether something accepts connections on 127.0.0.1:port within the time.
inline bool waitForListener(int port, std::chrono::milliseconds within)
{
    const auto deadline = std::chrono::steady_clock::now() + within;
    do {
        const int fd = connectToLoopback(port);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

}  // namespace z2test
