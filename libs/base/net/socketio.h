// The terminal TCP layer of the I/O channel: the bottom of a channel over
// which proxy connectors and the TLS layer are stacked. It owns one Socket
// and maps the channel operations onto it; every failure of the socket
// reaches the caller as an exception of libs/base/net/errors.h. It has no
// lock of its own: the caller serialises its use of one channel, and
// another thread may close it (the calls in progress then end with an
// exception). Registered at start-up for both sides with mode TCP.
#pragma once

#include "libs/base/io.h"
#include "libs/base/net/socketdata.h"
#include "libs/base/socket.h"

namespace z2iveroded {

class SocketIO : public IO {
public:
    // The options applied to listening sockets and accepted connections;
    // read without a lock, so set it (setOptions) before channels are made.
    static SocketData ms_data;

    // Registers the factory for (server, TCP) and (client, TCP); the
    // entries stay until the process ends.
    class Initializer {
    public:
        static Initializer singleton;
        Initializer();
        Initializer(const Initializer&) = delete;
        Initializer& operator=(const Initializer&) = delete;
    };

    SocketIO() = default;
    ~SocketIO() override;

    // A new, unconnected channel that the caller takes over.
    static IO* factory();
    static void setOptions(const SocketData& data) { ms_data = data; }
    // Two new channels joined by a local stream pair. On failure both are
    // deleted and a and b stay as they were.
    static void getSocketIoPair(gc::Pointer<IO>& a, gc::Pointer<IO>& b);

    const char* getClassName() const override { return "SocketIO"; }
    void recvtimeout(int ms) override { m_socket.recvtimeout(ms); }
    void sendtimeout(int ms) override { m_socket.sendtimeout(ms); }
    bool valid() const override { return m_socket.valid(); }
    void setNonBlockingMode() override { m_socket.unblock(); }
    void setBlockingMode() override { m_socket.block(); }
    // Sets TCP mode on a closed socket; nothing on an open one.
    void create() override;
    // The next incoming connection as a new channel with ms_data's time-outs
    // and no-delay flag, or null when none came within ms.
    IO* accept(unsigned int ms, IMutex& lock) override;
    // A client channel has no time-outs and no TCP_NODELAY but those set on
    // it (before the connect, or after it at once).
    void connect(const Address& address, unsigned int ms, IMutex& lock, const String& text) override;
    // bind, then ms_data's time-outs and no-delay flag, then listen.
    void listen(const Address& address, bool reuse, int backlog, const String& text) override;
    void shutdown(int how) override { m_socket.shutdown(how); }
    void close() override { m_socket.close(); }
    void abort() override { m_socket.abort(); }
    int recv(void* buffer, int size, IMutex& lock) override { return m_socket.recv(buffer, size, lock); }
    // What one receive of at most size bytes delivered; never empty.
    Memory recv(int size, IMutex& lock) override;
    int send(const void* data, int size, IMutex& lock) override { return m_socket.send(data, size, lock); }
    // An empty string sends nothing and returns 0.
    int send(const String& data, IMutex& lock) override;
    // Readable within ms: true; the error condition without readability
    // throws ESocketIO; else false.
    bool select(unsigned int ms, IMutex& lock) override;
    bool softSelect(bool ready) override { return ready; }
    Address getRemoteHost() const override { return m_socket.getpeername(); }
    Address getLocalHost() const override { return m_socket.getsockname(); }
    int getSocket() override { return m_socket.getHandle(); }
    Mode getMode() const override { return TCP; }

private:
    void applyServerOptions();

    Socket m_socket;
};

// Deletes a channel that was not handed on, closing it first when open.
class SocketIOAutoDelete {
public:
    explicit SocketIOAutoDelete(SocketIO* channel) : m_channel(channel) {}
    ~SocketIOAutoDelete();
    SocketIOAutoDelete(const SocketIOAutoDelete&) = delete;
    SocketIOAutoDelete& operator=(const SocketIOAutoDelete&) = delete;

    SocketIO* get() const { return m_channel; }
    SocketIO* release();

private:
    SocketIO* m_channel;
};

}  // namespace z2iveroded
