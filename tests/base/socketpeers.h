// Loopback peers for the socket tests, made with plain system calls so that
// they do not rest on the code under test: listeners on 127.0.0.1 or ::1, a
// listener whose backlog is full (connects to it stay in progress), a count
// of the process's open network sockets, and a thread that keeps interrupting
// another one with a signal whose handler does not restart system calls.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace z2test {

// The process's open IPv4 and IPv6 sockets: what the socket code opens.
// Other descriptors come and go at moments a test does not control (the
// console's writer thread opens the zone file for its first stamp and a
// local socket for every line it hands to the system log where no syslog
// daemon listens).
inline int openSocketCount()
{
    int count = 0;
    DIR* directory = ::opendir("/proc/self/fd");
    while (dirent* entry = ::readdir(directory)) {
        int domain = 0;
        socklen_t length = sizeof domain;
        count += entry->d_name[0] != '.' &&
                 ::getsockopt(std::atoi(entry->d_name), SOL_SOCKET, SO_DOMAIN, &domain, &length) == 0 &&
                 (domain == AF_INET || domain == AF_INET6);
    }
    ::closedir(directory);
    return count;
}

// A TCP listener on the loopback address of the family, on a free port.
class RawListener {
public:
    explicit RawListener(int family = AF_INET, int backlog = 16) : m_family(family)
    {
        m_fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_storage address = loopback(0);
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_fd, backlog) != 0) {
            throw std::runtime_error("no loopback listener");
        }
        socklen_t length = sizeof address;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in&>(address).sin_port)
                                   : ntohs(reinterpret_cast<sockaddr_in6&>(address).sin6_port);
    }
    ~RawListener()
    {
        for (int fd : m_accepted) {
            ::close(fd);
        }
        ::close(m_fd);
    }
    RawListener(const RawListener&) = delete;
    RawListener& operator=(const RawListener&) = delete;

    int port() const { return m_port; }
    std::string portText() const { return std::to_string(m_port); }
    // As an Address host text: IPv6 in brackets.
    std::string host() const { return m_family == AF_INET ? "127.0.0.1" : "[::1]"; }

    // The next connection within the time, or -1; closed with the listener.
    int accept(int ms = 5000)
    {
        pollfd ready{m_fd, POLLIN, 0};
        if (::poll(&ready, 1, ms) <= 0) {
            return -1;
        }
        const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            m_accepted.push_back(fd);
        }
        return fd;
    }

    sockaddr_storage loopback(int port) const
    {
        sockaddr_storage address{};
        if (m_family == AF_INET) {
            auto& ipv4 = reinterpret_cast<sockaddr_in&>(address);
            ipv4.sin_family = AF_INET;
            ipv4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ipv4.sin_port = htons(static_cast<uint16_t>(port));
        } else {
            auto& ipv6 = reinterpret_cast<sockaddr_in6&>(address);
            ipv6.sin6_family = AF_INET6;
            ipv6.sin6_addr = in6addr_loopback;
            ipv6.sin6_port = htons(static_cast<uint16_t>(port));
        }
        return address;
    }

    // A plain client connection to this listener, closed with it.
    int connectClient()
    {
        const int fd = ::socket(m_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_storage address = loopback(m_port);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            throw std::runtime_error("no connection to the listener");
        }
        m_accepted.push_back(fd);
        return fd;
    }

private:
    int m_family;
    int m_fd;
    int m_port;
    std::vector<int> m_accepted;
};

// A listener that accepts nothing and whose queue is full: new connects to
// it get no answer, so they stay in progress until drained.
class FullBacklogListener {
public:
    FullBacklogListener() : m_listener(AF_INET, 0)
    {
        for (int i = 0; i < 16; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            m_clients.push_back(fd);
            sockaddr_storage address = m_listener.loopback(m_listener.port());
            ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
            pollfd ready{fd, POLLOUT, 0};
            if (::poll(&ready, 1, 300) == 0) {
                return;  // this one got no answer: the queue is full
            }
        }
        throw std::runtime_error("the backlog did not fill");
    }
    ~FullBacklogListener()
    {
        for (int fd : m_clients) {
            ::close(fd);
        }
    }
    FullBacklogListener(const FullBacklogListener&) = delete;
    FullBacklogListener& operator=(const FullBacklogListener&) = delete;

    std::string portText() const { return m_listener.portText(); }
    // Drops the connects that filled the queue and accepts whatever comes
    // until stop is set (or 10 s pass), so that waiting connects complete.
    void drain(const std::atomic<bool>& stop)
    {
        for (int fd : m_clients) {
            ::close(fd);
        }
        m_clients.clear();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!stop && std::chrono::steady_clock::now() < deadline) {
            m_listener.accept(50);
        }
    }

private:
    RawListener m_listener;
    std::vector<int> m_clients;
};

// Sends SIGUSR1 to the thread that built it every period, a bounded number
// of times; the handler is installed without SA_RESTART, so a blocking call
// of that thread returns EINTR at each pulse.
class SignalPulses {
public:
    SignalPulses(std::chrono::milliseconds period, int count) : m_target(::pthread_self())
    {
        struct sigaction action {};
        action.sa_handler = [](int) {};
        ::sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        ::sigaction(SIGUSR1, &action, nullptr);
        m_thread = std::thread([this, period, count] {
            for (int i = 0; i < count && !m_stop; ++i) {
                std::this_thread::sleep_for(period);
                if (!m_stop) {
                    ::pthread_kill(m_target, SIGUSR1);
                }
            }
        });
    }
    ~SignalPulses()
    {
        m_stop = true;
        m_thread.join();
        // The empty handler stays: a pulse still in flight must not end
        // the process.
    }
    SignalPulses(const SignalPulses&) = delete;
    SignalPulses& operator=(const SignalPulses&) = delete;

private:
    pthread_t m_target;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

inline double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace z2test
