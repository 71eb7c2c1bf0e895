// The terminal UDP layer of the server side: one bound socket shared by
// every peer, whose datagrams are sorted by sender address (host and port)
// into one VirtualSocketUdpIO per peer; accept hands out the channel of
// each new peer. An empty datagram is a datagram: it is delivered like any
// other and leaves the server open. Registered at start-up for the server
// side with mode UDP. How select, accept, close and the locks work is told
// in libs/base/net/datagramserver.h.
#pragma once

#include "libs/base/net/datagramerrors.h"
#include "libs/base/net/datagramserver.h"

namespace z2iveroded {

class VirtualSocketUdpIO;
class SocketServerUdpIO;

extern template class detail::DatagramServer<SocketServerUdpIO, VirtualSocketUdpIO, ESocketServerUdpIO>;

class SocketServerUdpIO
    : public detail::DatagramServer<SocketServerUdpIO, VirtualSocketUdpIO, ESocketServerUdpIO> {
public:
    // Registers the factory for (server, UDP); the entry stays until the
    // process ends.
    class Initializer {
    public:
        static Initializer singleton;
        Initializer();
        Initializer(const Initializer&) = delete;
        Initializer& operator=(const Initializer&) = delete;
    };

    SocketServerUdpIO() = default;

    // A new, unbound server that the caller takes over.
    static IO* factory();

    const char* getClassName() const override { return "SocketServerUdpIO"; }
    // Sets UDP mode on a closed socket; opens nothing.
    void create() override;
    // Binds (reuse sets the address-reuse option) and allows broadcast; the
    // backlog and the text are not used.
    void listen(const Address& address, bool reuse, int backlog, const String& text) override;
    Mode getMode() const override { return UDP; }

    // A peer is its whole address; its channel gets the datagram as it is.
    static Address peerOf(const Address& sender) { return sender; }
    static String payloadOf(const String& datagram) { return datagram; }
};

}  // namespace z2iveroded
