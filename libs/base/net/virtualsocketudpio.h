// The channel of one UDP peer of a SocketServerUdpIO: reads the datagrams
// that the server queued for it (in pieces, never two in one recv; an empty
// datagram reads as 0 bytes) and sends through the server's socket to the
// peer. Made by the server for a new sender and owned by whoever accepted
// it.
//
// One thread reads; close may come from any thread. Once detached (its own
// close, or the server's destruction) sends and getLocalHost throw
// EVirtualSocketUdpIO; after its own close reads throw too, while a channel
// whose server went keeps its queued datagrams readable.
#pragma once

#include "libs/base/io.h"
#include "libs/base/net/socketudpio_impl.h"

#include <atomic>
#include <memory>

namespace z2iveroded {

class SocketServerUdpIO;

class VirtualSocketUdpIO : public IO {
public:
    // Queues the first datagram.
    VirtualSocketUdpIO(SocketServerUdpIO* server, const String& firstDatagram, const Address& remote);
    // Leaves the server's peer map first, so the server never pushes into
    // a queue that is gone.
    ~VirtualSocketUdpIO() override;

    const char* getClassName() const override { return "VirtualSocketUdpIO"; }
    // Linked to a server whose socket is open.
    bool valid() const override;
    // Leaves the server and closes the queue.
    void close() override;
    // See SocketUdpIoPriv::recv; size must be above 0 (a wrong call stops
    // the process). A closed channel throws Exception.
    int recv(void* buffer, int size, IMutex& lock) override;
    Memory recv(int size, IMutex& lock) override;
    // One datagram to the peer through the server; 0 when the server's
    // socket is closed; socket errors become EVirtualSocketUdpIO.
    int send(const void* data, int size, IMutex& lock) override;
    // An empty string sends nothing and returns 0.
    int send(const String& data, IMutex& lock) override;
    bool select(unsigned int ms, IMutex& lock) override { return m_queue->select(ms, lock); }
    // Whether a datagram waits; the argument is not used.
    bool softSelect(bool) override { return m_queue->softSelect(); }
    Address getRemoteHost() const override { return m_remote; }
    Address getLocalHost() const override;
    // The server's socket, or -1 when detached.
    int getSocket() override;
    Mode getMode() const override { return UDP; }

    // For the server: queue a datagram (dropped when the queue is full or
    // closed), and forget the server as it goes.
    void push(const String& datagram) { m_queue->push(Memory(datagram)); }
    void removeServer() { m_server.store(nullptr); }

private:
    SocketServerUdpIO* linkedServer() const;

    std::atomic<SocketServerUdpIO*> m_server;
    const Address m_remote;
    std::unique_ptr<SocketUdpIoPriv> m_queue;
};

}  // namespace z2iveroded
