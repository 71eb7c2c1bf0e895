// A loopback HTTPS peer that lets one request reach a chosen phase and holds
// it there, for the tests and benchmarks of stopping a transfer or quitting
// a program in the middle of one: they act once the peer has seen the phase
// begin, then may ask the peer what the client sent after that and whether
// it closed the connection. Listens on 127.0.0.1 only, with a self-signed
// certificate made in memory (a client must not check it). Header-only, so
// that the benchmarks can use it without the test libraries.
#pragma once

#include "tests/support/loopback.h"
#include "tests/support/selfsignedidentity.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace z2test {

class StallingPeer {
public:
    enum Phase {
        // The listener's queue is full: the client's SYN goes unanswered.
        TCP_CONNECT,
        // Accepts and reads a first record that holds a ClientHello;
        // answers nothing.
        TLS_HANDSHAKE,
        // Reads the request head; answers nothing.
        REPLY_HEAD,
        // Answers a head that announces bodyLength bytes, and partLength of them.
        REPLY_BODY,
        // Reads a post's head (answering an Expect with 100 Continue) and its
        // first body bytes, then reads no more.
        POST_BODY,
    };
    static constexpr std::size_t bodyLength = 1 << 20;
    static constexpr std::size_t partLength = 1000;

    // What the peer got after it began to hold the request, up to the end
    // of the connection (or the read time-out: closed is then false).
    struct Aftermath {
        bool closed = false;
        std::size_t bytesAfterHold = 0;
        // POST_BODY: the body bytes that came in all.
        std::size_t bodyBytes = 0;
    };

    // Listens at once; a peer of any phase but TCP_CONNECT serves the first
    // connection on a thread of its own. Throws std::runtime_error.
    explicit StallingPeer(Phase phase) : m_phase(phase)
    {
        m_listener = listenOnLoopback(phase == TCP_CONNECT ? 0 : 4, m_port);
        if (phase == TCP_CONNECT) {
            // A backlog of 0 holds one connection: the filler's. The kernel
            // drops the SYNs that come while it waits there.
            m_filler = connectToLoopback(m_port);
            pollfd queued{m_listener, POLLIN, 0};
            if (m_filler < 0 || ::poll(&queued, 1, readTimeoutMs) != 1) {
                close();
                throw std::runtime_error("the listener's queue cannot be filled");
            }
            return;
        }
        m_context = SSL_CTX_new(TLS_server_method());
        identity().serveWith(m_context);
        SSL_CTX_set_options(m_context, SSL_OP_IGNORE_UNEXPECTED_EOF);
        m_thread = std::thread([this] { serve(); });
    }

    ~StallingPeer()
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_quit = true;
            // Wakes an accept or a read of the thread.
            ::shutdown(m_listener, SHUT_RDWR);
            if (m_connection >= 0) {
                ::shutdown(m_connection, SHUT_RDWR);
            }
        }
        m_changed.notify_all();
        if (m_thread.joinable()) {
            m_thread.join();
        }
        close();
    }
    StallingPeer(const StallingPeer&) = delete;
    StallingPeer& operator=(const StallingPeer&) = delete;

    // path starts with "/".
    std::string url(const std::string& path = "/") const
    {
        return "https://127.0.0.1:" + std::to_string(m_port) + path;
    }

    // Whether the request has reached the phase; does not block.
    bool held()
    {
        if (m_phase == TCP_CONNECT) {
            return connecting();
        }
        std::lock_guard<std::mutex> guard(m_lock);
        return m_held;
    }

    // Blocks until the request has reached the phase, at most within; true
    // when it has.
    bool waitUntilHeld(std::chrono::milliseconds within)
    {
        if (m_phase == TCP_CONNECT) {
            return waitFor(within, [this] { return held(); });
        }
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, within, [this] { return m_held || m_finished; }) && m_held;
    }

    // Answers a held REPLY_HEAD with 200 and the body "done".
    void release()
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_release = true;
        }
        m_changed.notify_all();
    }

    // Reads what the client still sends until it closes the connection,
    // blocking at most within (and the read time-out). For TCP_CONNECT,
    // closed tells that the client has given up its connection attempt.
    Aftermath drain(std::chrono::milliseconds within)
    {
        if (m_phase == TCP_CONNECT) {
            Aftermath gone;
            gone.closed = waitFor(within, [this] { return !connecting(); });
            return gone;
        }
        std::unique_lock<std::mutex> guard(m_lock);
        m_drain = true;
        m_changed.notify_all();
        m_changed.wait_for(guard, within, [this] { return m_finished; });
        return m_aftermath;
    }

    // Polls the condition every 2 ms until it holds, at most within; true
    // when it did.
    template <class Condition>
    static bool waitFor(std::chrono::milliseconds within, Condition condition)
    {
        const auto deadline = std::chrono::steady_clock::now() + within;
        while (!condition()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

private:
    static constexpr int readTimeoutMs = 30000;

    static const SelfSignedIdentity& identity()
    {
        static const SelfSignedIdentity shared(EVP_EC_gen("P-256"), "127.0.0.1");
        return shared;
    }

    // Whether a socket of this network is in SYN-SENT towards the port.
    bool connecting() const
    {
        char remote[32];
        std::snprintf(remote, sizeof remote, "0100007F:%04X", static_cast<unsigned int>(m_port));
        std::ifstream table("/proc/net/tcp");
        std::string line;
        std::getline(table, line);
        // "sl local_address rem_address st ...", addresses in hexadecimal.
        while (std::getline(table, line)) {
            char local[32], peer[32];
            unsigned int state = 0;
            const bool parsed = std::sscanf(line.c_str(), " %*d: %31s %31s %x", local, peer, &state) == 3;
            if (parsed && peer == std::string(remote) && state == 0x02) {
                return true;
            }
        }
        return false;
    }

    void close()
    {
        if (m_filler >= 0) {
            ::close(m_filler);
        }
        if (m_connection >= 0) {
            ::close(m_connection);
        }
        ::close(m_listener);
        SSL_free(m_ssl);
        SSL_CTX_free(m_context);
    }

    // A read of the connection: the bytes (0 at its end), or -1 on a time-out
    // or a failure.
    long readSome(char* buffer, std::size_t size)
    {
        if (m_ssl == nullptr) {
            const ssize_t n = ::recv(m_connection, buffer, size, 0);
            m_closed = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
            return n;
        }
        const int n = SSL_read(m_ssl, buffer, static_cast<int>(size));
        if (n > 0) {
            return n;
        }
        const int error = SSL_get_error(m_ssl, n);
        ERR_clear_error();
        m_closed = error == SSL_ERROR_ZERO_RETURN ||
                   (error == SSL_ERROR_SYSCALL && errno != EAGAIN && errno != EWOULDBLOCK);
        return m_closed && error == SSL_ERROR_ZERO_RETURN ? 0 : -1;
    }

    bool writeAll(const std::string& bytes)
    {
        return SSL_write(m_ssl, bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
    }

    // Reads until the data holds the marker; false when the connection
    // ends first.
    bool readUntil(std::string& data, const std::string& marker)
    {
        char buffer[16384];
        while (data.find(marker) == std::string::npos) {
            const long n = readSome(buffer, sizeof buffer);
            if (n <= 0) {
                return false;
            }
            data.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    }

    // Takes the connection to the phase; false when it ends before.
    bool reachPhase()
    {
        std::string data;
        if (m_phase == TLS_HANDSHAKE) {
            // A whole first record: type, version, 16-bit length, body;
            // a handshake record (22) whose first message is a ClientHello (1).
            char buffer[16384];
            const auto recordLength = [&data] {
                const auto byte = [&data](std::size_t i) { return std::size_t{static_cast<unsigned char>(data[i])}; };
                return 5 + (byte(3) << 8 | byte(4));
            };
            while (data.size() < 5 || data.size() < recordLength()) {
                const long n = readSome(buffer, sizeof buffer);
                if (n <= 0) {
                    return false;
                }
                data.append(buffer, static_cast<std::size_t>(n));
            }
            return data.size() > 5 && data[0] == 22 && data[5] == 1;
        }
        m_ssl = SSL_new(m_context);
        SSL_set_fd(m_ssl, m_connection);
        if (SSL_accept(m_ssl) != 1 || !readUntil(data, "\r\n\r\n")) {
            ERR_clear_error();
            return false;
        }
        const std::size_t headEnd = data.find("\r\n\r\n") + 4;
        std::string head = data.substr(0, headEnd);
        std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
        switch (m_phase) {
        case REPLY_BODY:
            return writeAll("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(bodyLength) + "\r\n\r\n" +
                            std::string(partLength, 'b'));
        case POST_BODY:
            if (head.find("\r\nexpect: 100-continue\r\n") != std::string::npos &&
                !writeAll("HTTP/1.1 100 Continue\r\n\r\n")) {
                return false;
            }
            data.erase(0, headEnd);
            if (data.empty()) {
                char buffer[16384];
                const long n = readSome(buffer, sizeof buffer);
                if (n <= 0) {
                    return false;
                }
                data.assign(buffer, static_cast<std::size_t>(n));
            }
            m_bodyBeforeHold = data.size();
            return true;
        default:
            return true;
        }
    }

    void serve()
    {
        pollfd incoming{m_listener, POLLIN, 0};
        const int connection = ::poll(&incoming, 1, readTimeoutMs) == 1 ? ::accept(m_listener, nullptr, nullptr) : -1;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_connection = connection;
            if (m_quit && connection >= 0) {
                ::shutdown(connection, SHUT_RDWR);
            }
        }
        if (connection >= 0) {
            const timeval timeout{readTimeoutMs / 1000, 0};
            ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
            ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
            if (reachPhase()) {
                hold();
            }
        }
        std::lock_guard<std::mutex> guard(m_lock);
        m_finished = true;
        m_changed.notify_all();
    }

    // Says the phase has begun, waits to be drained or released, then
    // reads until the client closes.
    void hold()
    {
        bool release = false;
        {
            std::unique_lock<std::mutex> guard(m_lock);
            m_held = true;
            m_changed.notify_all();
            m_changed.wait(guard, [this] { return m_drain || m_release || m_quit; });
            release = m_release;
        }
        if (release && !writeAll("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ndone")) {
            return;
        }
        Aftermath after;
        char buffer[16384];
        long n = 0;
        while ((n = readSome(buffer, sizeof buffer)) > 0) {
            after.bytesAfterHold += static_cast<std::size_t>(n);
        }
        if (m_phase == POST_BODY) {
            after.bodyBytes = m_bodyBeforeHold + after.bytesAfterHold;
        }
        after.closed = m_closed;
        std::lock_guard<std::mutex> guard(m_lock);
        m_aftermath = after;
    }

    const Phase m_phase;
    int m_port = 0;
    int m_listener = -1;
    int m_filler = -1;
    SSL_CTX* m_context = nullptr;
    // The thread's own from here on, but for the shutdown that wakes it.
    SSL* m_ssl = nullptr;
    bool m_closed = false;
    std::size_t m_bodyBeforeHold = 0;

    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_connection = -1;
    bool m_held = false;
    bool m_release = false;
    bool m_drain = false;
    bool m_quit = false;
    bool m_finished = false;
    Aftermath m_aftermath;
    std::thread m_thread;
};

}  // namespace z2test
