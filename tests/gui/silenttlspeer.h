// A gateway that stalls in the TLS handshake: it accepts one connection on
// 127.0.0.1, reads what the client sends first and never answers, holding
// the connection open until it goes. Header-only.
#pragma once

#include "tests/support/loopback.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

namespace z2guitest {

class SilentTlsPeer {
public:
    SilentTlsPeer() : m_listener(z2test::listenOnLoopback(1, m_port)), m_thread([this] { serve(); }) {}
    ~SilentTlsPeer()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_listener);
    }
    SilentTlsPeer(const SilentTlsPeer&) = delete;
    SilentTlsPeer& operator=(const SilentTlsPeer&) = delete;

    // The mediation URL of this peer, in English.
    std::string url() const { return "https://127.0.0.1:" + std::to_string(m_port) + "/mediation?lang=en"; }
    // True once a ClientHello has come: a TLS handshake record (type 22)
    // whose first message is of type 1.
    bool sawClientHello() const { return m_sawClientHello; }

private:
    // Polls in short steps so that the destructor is never kept waiting.
    void serve()
    {
        int connection = -1;
        unsigned char head[6];
        size_t got = 0;
        bool reading = true;
        while (!m_stop) {
            pollfd ready{connection < 0 ? m_listener : connection, POLLIN, 0};
            if ((connection >= 0 && !reading) || ::poll(&ready, 1, 20) <= 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            if (connection < 0) {
                connection = ::accept(m_listener, nullptr, nullptr);
                continue;
            }
            const ssize_t n = ::read(connection, head + got, sizeof head - got);
            got += n > 0 ? static_cast<size_t>(n) : 0;
            reading = n > 0 && got < sizeof head;
            m_sawClientHello = got == sizeof head && head[0] == 22 && head[5] == 1;
        }
        if (connection >= 0) {
            ::close(connection);
        }
    }

    int m_port = 0;
    int m_listener;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_sawClientHello{false};
    std::thread m_thread;
};

}  // namespace z2guitest
