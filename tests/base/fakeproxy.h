// A scripted proxy on 127.0.0.1 for byte-exact exchanges: a thread accepts
// connections one after another and runs the script's steps on each: read
// a request (up to its blank line, or an exact count of bytes), send the
// reply bytes, close when told. It records every request it read and
// connects nowhere itself. Waits are bounded; the destructor stops the
// thread and closes what is still open. Once the last scripted connection
// has come, nothing listens any more: a further connection is refused.
#pragma once

#include "tests/support/loopback.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace z2test {

class FakeProxy {
public:
    struct Step {
        enum Read { HEADER, BYTES, NOTHING };
        Read read;
        size_t count;  // for BYTES
        std::string reply;
        bool close = false;
    };
    // One list of steps per connection, in the order connections come.
    using Script = std::vector<std::vector<Step>>;

    static Step header(std::string reply, bool close = false) { return {Step::HEADER, 0, std::move(reply), close}; }
    static Step bytes(size_t count, std::string reply, bool close = false)
    {
        return {Step::BYTES, count, std::move(reply), close};
    }

    explicit FakeProxy(Script script) : m_script(std::move(script))
    {
        m_listener = z2test::listenOnLoopback(8, m_port);
        m_thread = std::thread([this] { run(); });
    }

    ~FakeProxy()
    {
        m_stop = true;
        m_thread.join();
        for (int fd : m_open) {
            ::close(fd);
        }
        if (m_listener >= 0) {
            ::close(m_listener);
        }
    }
    FakeProxy(const FakeProxy&) = delete;
    FakeProxy& operator=(const FakeProxy&) = delete;

    std::string address() const { return "127.0.0.1:" + std::to_string(m_port); }
    // Every request read so far, in order.
    std::vector<std::string> requests() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_requests;
    }
    int connections() const { return m_connections; }

private:
    static constexpr std::chrono::seconds patience{10};

    bool waitFor(int fd, short events)
    {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (!m_stop && std::chrono::steady_clock::now() < deadline) {
            pollfd ready{fd, events, 0};
            if (::poll(&ready, 1, 50) > 0) {
                return true;
            }
        }
        return false;
    }

    bool readRequest(int fd, const Step& step, std::string& request)
    {
        while (step.read == Step::HEADER ? request.find("\r\n\r\n") == std::string::npos
                                         : request.size() < step.count) {
            char c;
            if (!waitFor(fd, POLLIN) || ::recv(fd, &c, 1, 0) != 1) {
                return false;
            }
            request += c;
        }
        return true;
    }

    void sendAll(int fd, const std::string& bytes)
    {
        size_t sent = 0;
        while (sent < bytes.size() && waitFor(fd, POLLOUT)) {
            const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n <= 0 && errno != EAGAIN) {
                return;
            }
            sent += n > 0 ? static_cast<size_t>(n) : 0;
        }
    }

    void run()
    {
        for (size_t i = 0; i < m_script.size(); ++i) {
            if (!waitFor(m_listener, POLLIN)) {
                return;
            }
            const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            ++m_connections;
            if (i + 1 == m_script.size()) {
                ::close(m_listener);
                m_listener = -1;
            }
            const std::vector<Step>& steps = m_script[i];
            bool open = true;
            for (const Step& step : steps) {
                std::string request;
                if (step.read != Step::NOTHING) {
                    const bool complete = readRequest(fd, step, request);
                    std::lock_guard<std::mutex> guard(m_mutex);
                    m_requests.push_back(request);
                    if (!complete) {
                        break;
                    }
                }
                sendAll(fd, step.reply);
                if (step.close) {
                    ::close(fd);
                    open = false;
                    break;
                }
            }
            if (open) {
                m_open.push_back(fd);
            }
        }
    }

    Script m_script;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    mutable std::mutex m_mutex;
    std::vector<std::string> m_requests;
    std::vector<int> m_open;
    std::thread m_thread;
};

}  // namespace z2test
