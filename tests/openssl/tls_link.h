// Two TLS connections of our own joined in memory through the callback BIO
// bridge: what one side's TLS engine writes, the other side's reads. The
// handshake and transfers are stepped by the caller, one side after the
// other, without threads. Header-only, for tests and benchmarks.
#pragma once

#include "libs/base/net/errors.h"
#include "libs/openssl/bio_s_callback_wrapper.h"
#include "libs/openssl/tls_wrapper.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace z2test {

// One direction of the link: bytes written and not yet read, from
// position taken on.
struct Pipe {
    std::string bytes;
    size_t taken = 0;
    bool closed = false;
};

// One side's BIO target: writes go to out, reads come from in.
class PipeEnd : public z2iveroded::tls::SCallback::Notify {
public:
    PipeEnd(Pipe& in, Pipe& out) : m_in(in), m_out(out) {}

    int send(const char* data, int n) override
    {
        m_out.bytes.append(data, static_cast<size_t>(n));
        return n;
    }
    int recv(char* buffer, int n) override
    {
        if (m_in.taken == m_in.bytes.size()) {
            m_in.bytes.clear();
            m_in.taken = 0;
            if (m_in.closed) {
                throw z2iveroded::ESocketNullByteRecv("ESocketNullByteRecv", __FILE__, __LINE__);
            }
            throw z2iveroded::ESocketWouldBlock("ESocketWouldBlock", __FILE__, __LINE__);
        }
        const size_t count = std::min(m_in.bytes.size() - m_in.taken, static_cast<size_t>(n));
        std::memcpy(buffer, m_in.bytes.data() + m_in.taken, count);
        m_in.taken += count;
        return static_cast<int>(count);
    }
    void close() override { m_out.closed = true; }

private:
    Pipe& m_in;
    Pipe& m_out;
};

class TlsLink {
public:
    TlsLink(z2iveroded::tls::TLS::Context& clientContext, z2iveroded::tls::TLS::Context& serverContext)
        : client(clientContext), server(serverContext), m_clientEnd(m_toClient, m_toServer), m_serverEnd(m_toServer, m_toClient)
    {
        m_clientBridge.setNotify(m_clientEnd);
        m_serverBridge.setNotify(m_serverEnd);
        client.setIO(m_clientBridge, m_clientBridge);
        server.setIO(m_serverBridge, m_serverBridge);
        client.setClientMode();
        server.setServerMode();
    }
    ~TlsLink()
    {
        client.destroy();
        server.destroy();
    }
    TlsLink(const TlsLink&) = delete;
    TlsLink& operator=(const TlsLink&) = delete;

    // Steps both sides until both finished the handshake (true) or one
    // failed (false). clientResult and serverResult keep the last results.
    bool handshake()
    {
        bool clientDone = false;
        bool serverDone = false;
        for (int round = 0; round < 20 && !(clientDone && serverDone); ++round) {
            if (!clientDone) {
                clientResult = client.connect();
                clientDone = clientResult == 1;
                if (!clientDone && client.getError(clientResult) != SSL_ERROR_WANT_READ) {
                    return false;
                }
            }
            if (!serverDone) {
                serverResult = server.accept();
                serverDone = serverResult == 1;
                if (!serverDone && server.getError(serverResult) != SSL_ERROR_WANT_READ) {
                    return false;
                }
            }
        }
        return clientDone && serverDone;
    }

    // Whatever the receiver can read of what the sender wrote.
    static std::string transfer(z2iveroded::tls::TLS& sender, z2iveroded::tls::TLS& receiver, const std::string& data)
    {
        if (sender.write(data.data(), static_cast<int>(data.size())) != static_cast<int>(data.size())) {
            return "<write failed>";
        }
        std::string received;
        char buffer[4096];
        for (int n = receiver.read(buffer, sizeof buffer); n > 0; n = receiver.read(buffer, sizeof buffer)) {
            received.append(buffer, static_cast<size_t>(n));
        }
        return received;
    }

    z2iveroded::tls::TLS client;
    z2iveroded::tls::TLS server;
    int clientResult = 0;
    int serverResult = 0;

private:
    Pipe m_toClient;
    Pipe m_toServer;
    PipeEnd m_clientEnd;
    PipeEnd m_serverEnd;
    // The connections own the BIOs; the bridges only outlive them.
    z2iveroded::tls::SCallback m_clientBridge;
    z2iveroded::tls::SCallback m_serverBridge;
};

}  // namespace z2test
