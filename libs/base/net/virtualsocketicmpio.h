// The channel of one remote host of a SocketServerIcmpIO: reads the ICMP
// messages that the server queued for that host (whatever their type or
// identifier), in pieces like UDP datagrams, and sends through the server's
// raw socket to the host. Made by the server for a new sender and owned by
// whoever accepted it.
//
// Its queue holds at most 100 messages: the server drops what comes beyond
// that, so a reader that stops reading loses messages but never holds the
// server up. One thread reads; close may come from any thread. A closed or
// detached channel keeps its queued messages readable; sends and
// getLocalHost then throw EVirtualSocketIcmpIO.
#pragma once

#include "libs/base/fifo.h"
#include "libs/base/io.h"
#include "libs/base/memory.h"

#include <atomic>

namespace z2iveroded {

class SocketServerIcmpIO;

class VirtualSocketIcmpIO : public IO {
public:
    static const unsigned int ms_queueLimit = 100;
    // How long recv waits for a message; fixed.
    static const unsigned int ms_receiveTimeout = 10000;

    // Queues the first message unless it is empty.
    VirtualSocketIcmpIO(SocketServerIcmpIO* server, const String& firstMessage, const Address& remote);
    // Leaves the server's peer map before the queue goes.
    ~VirtualSocketIcmpIO() override;

    const char* getClassName() const override { return "VirtualSocketIcmpIO"; }
    // Linked to a server whose socket is open.
    bool valid() const override;
    // Leaves the server; the queue stays readable.
    void close() override;
    // At most size bytes (above 0, else the process stops) of the pending
    // message; when none is pending, waits up to 10000 ms for one. 0 (an
    // empty Memory) when none came.
    int recv(void* buffer, int size, IMutex& lock) override;
    Memory recv(int size, IMutex& lock) override;
    // One message to the host through the server; 0 when the server's
    // socket is closed; socket errors become EVirtualSocketIcmpIO.
    int send(const void* data, int size, IMutex& lock) override;
    // An empty string sends nothing and returns 0.
    int send(const String& data, IMutex& lock) override;
    // Takes the next queued message, waiting up to ms, as the pending one;
    // unread bytes of the previous one are dropped (traced "buffer not
    // empty").
    bool select(unsigned int ms, IMutex& lock) override;
    // Whether the pending message holds bytes; the argument is not used.
    bool softSelect(bool) override { return !m_pending.empty(); }
    Address getRemoteHost() const override { return m_remote; }
    Address getLocalHost() const override;
    // The server's socket, or -1 when detached.
    int getSocket() override;
    Mode getMode() const override { return ICMP; }

    // For the server: queue a message (empty ones are ignored, and any
    // beyond 100 queued dropped; never waits), and forget the server as it
    // goes. Only one thread pushes at a time (the server's map lock).
    void push(const String& message);
    void removeServer() { m_server.store(nullptr); }

private:
    SocketServerIcmpIO* linkedServer() const;

    std::atomic<SocketServerIcmpIO*> m_server;
    TFifo<Memory> m_queue;
    String m_pending;
    const Address m_remote;
};

}  // namespace z2iveroded
