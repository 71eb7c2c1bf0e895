// The terminal ICMP layer of a client channel: whole ICMP messages
// exchanged with one remote host over a raw IPv4 socket. What is sent goes
// out unchanged (the caller writes the ICMP header and checksum); what is
// received loses its IPv4 header, and only messages whose sender is the
// remote host's address are kept, read in pieces like UDP datagrams.
// Registered at start-up for the client side with mode ICMP. Raw sockets
// need privilege (CAP_NET_RAW).
//
// One thread uses the channel at a time (it has no lock of its own); the
// caller's lock is released while the socket waits.
#pragma once

#include "libs/base/io.h"
#include "libs/base/net/socketudpio_impl.h"
#include "libs/base/socket.h"

namespace z2iveroded {

class SocketIcmpIO : public IO {
public:
    // Registers the factory for (client, ICMP); the entry stays until the
    // process ends.
    class Initializer {
    public:
        static Initializer singleton;
        Initializer();
        Initializer(const Initializer&) = delete;
        Initializer& operator=(const Initializer&) = delete;
    };

    // How long recv waits for a message before connect sets it.
    static const unsigned int ms_defaultReceiveTimeout = 10000;

    SocketIcmpIO() = default;
    ~SocketIcmpIO() override;

    // A new, unconnected channel that the caller takes over.
    static IO* factory();

    const char* getClassName() const override { return "SocketIcmpIO"; }
    bool valid() const override { return m_socket.valid(); }
    // Sets ICMP mode on a closed socket; opens nothing.
    void create() override;
    // Keeps the remote and ms as the receive time-out, resolves the remote
    // (ESocketLookupFailed when it does not resolve) and opens the raw
    // socket, bound to no address in particular and not connected, unless
    // it is open. Sends nothing; the lock and the text are not used.
    void connect(const Address& address, unsigned int ms, IMutex& lock, const String& text) override;
    void shutdown(int how) override { m_socket.shutdown(how); }
    void close() override { m_socket.close(); }
    // At most size bytes (above 0, else the process stops) of the pending
    // message; when none is pending, waits up to the receive time-out for
    // one. 0 (an empty Memory) when none came.
    int recv(void* buffer, int size, IMutex& lock) override;
    Memory recv(int size, IMutex& lock) override;
    // One ICMP message to the remote host's resolved address.
    int send(const void* data, int size, IMutex& lock) override;
    // An empty string sends nothing and returns 0.
    int send(const String& data, IMutex& lock) override;
    // Waits up to about ms for the next message of the remote host, which
    // then replaces what was left of the pending one. Messages of other
    // senders are dropped and the wait goes on. The exceptional condition
    // is traced ("select error") and throws ESocketIcmpIO.
    bool select(unsigned int ms, IMutex& lock) override;
    Address getRemoteHost() const override { return m_remote; }
    Address getLocalHost() const override { return m_socket.getsockname(); }
    int getSocket() override { return m_socket.getHandle(); }
    Mode getMode() const override { return ICMP; }

private:
    // Up to size bytes taken from the front of the pending message.
    unsigned int take(unsigned char* buffer, unsigned int size, IMutex& lock);

    Socket m_socket;
    Address m_remote;
    // The remote's resolved address, to which messages go and from which
    // they are kept (raw senders carry no port of their own).
    Address m_resolved;
    String m_pending;
    unsigned int m_receiveTimeout = ms_defaultReceiveTimeout;
    detail::DatagramReceiver m_receiver;
};

}  // namespace z2iveroded
