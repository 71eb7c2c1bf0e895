// The terminal UDP layer of a client channel: one socket connected to one
// peer, whose datagrams are read through the byte-oriented recv of every
// channel. A datagram may be read in pieces through a pending buffer, but
// one recv never returns bytes of two datagrams; an empty datagram is a
// datagram (its recv returns 0) and leaves the channel open. Registered at
// start-up for the client side with mode UDP.
//
// One thread reads at a time and another may poll: recv and select hold the
// channel's own lock while they touch the pending datagram, and select keeps
// it while it waits. Both release the caller's lock (nomutex when it holds
// none) before they take their own, and take it back only after letting
// their own go, so the two locks are never taken in opposite orders. Errors
// of the socket reach the caller unchanged (libs/base/net/errors.h).
#pragma once

#include "libs/base/io.h"
#include "libs/base/memory.h"
#include "libs/base/mutex.h"
#include "libs/base/socket.h"

#include <memory>

namespace z2iveroded {

class SocketUdpIO : public IO {
public:
    // Registers the factory for (client, UDP); the entry stays until the
    // process ends.
    class Initializer {
    public:
        static Initializer singleton;
        Initializer();
        Initializer(const Initializer&) = delete;
        Initializer& operator=(const Initializer&) = delete;
    };

    // The largest datagram that one receive takes; the system cuts a longer
    // one to this size.
    static const int ms_datagramSize = 0xFFFF;

    SocketUdpIO() = default;
    ~SocketUdpIO() override;

    // A new, unconnected channel that the caller takes over.
    static IO* factory();

    const char* getClassName() const override { return "SocketUdpIO"; }
    bool valid() const override { return m_socket.valid(); }
    // Sets UDP mode on a closed socket; opens nothing.
    void create() override;
    // Resolves, opens a UDP socket with the options set on it and connects
    // it, so that only the peer's datagrams arrive.
    void connect(const Address& address, unsigned int ms, IMutex& lock, const String& text) override;
    void shutdown(int how) override { m_socket.shutdown(how); }
    void close() override { m_socket.close(); }
    void abort() override { m_socket.abort(); }
    void recvtimeout(int ms) override { m_socket.recvtimeout(ms); }
    void sendtimeout(int ms) override { m_socket.sendtimeout(ms); }
    // At most size bytes (size must be above 0: a wrong call stops the
    // process) of the pending datagram; when nothing is pending, receives
    // the next datagram first, waiting as the socket's receive time-out
    // allows. 0 for an empty datagram.
    int recv(void* buffer, int size, IMutex& lock) override;
    Memory recv(int size, IMutex& lock) override;
    // One datagram of size bytes.
    int send(const void* data, int size, IMutex& lock) override { return m_socket.send(data, size, lock); }
    // An empty string sends nothing and returns 0.
    int send(const String& data, IMutex& lock) override;
    // True at once while a datagram is partly read, else whether one
    // arrives within ms; the exceptional condition throws ESocketUdpIO.
    bool select(unsigned int ms, IMutex& lock) override;
    bool softSelect(bool ready) override { return ready; }
    Address getRemoteHost() const override { return m_socket.getpeername(); }
    Address getLocalHost() const override { return m_socket.getsockname(); }
    int getSocket() override { return m_socket.getHandle(); }
    Mode getMode() const override { return UDP; }

private:
    // Under m_lock, the caller's lock released: copies up to size bytes of
    // the pending datagram, receiving one first when none is pending.
    unsigned int take(unsigned char* buffer, unsigned int size);

    Socket m_socket;
    Mutex m_lock;
    // The last datagram received: m_left bytes from m_offset are unread.
    std::unique_ptr<unsigned char[]> m_pending;
    unsigned int m_offset = 0;
    unsigned int m_left = 0;
};

}  // namespace z2iveroded
