// The terminal ICMP layer of the server side: one raw ICMP socket shared by
// every remote host, whose messages (without their IPv4 header) are sorted
// by the sender's IP alone into one VirtualSocketIcmpIO per host; accept
// hands out the channel of each new host. Raw sockets need privilege
// (CAP_NET_RAW). Registered at start-up for the server side with mode
// ICMP. How select, accept, close and the locks work is told in
// libs/base/net/datagramserver.h.
#pragma once

#include "libs/base/net/datagramerrors.h"
#include "libs/base/net/datagramserver.h"

namespace z2iveroded {

class VirtualSocketIcmpIO;
class SocketServerIcmpIO;

extern template class detail::DatagramServer<SocketServerIcmpIO, VirtualSocketIcmpIO, ESocketServerIcmpIO>;

class SocketServerIcmpIO
    : public detail::DatagramServer<SocketServerIcmpIO, VirtualSocketIcmpIO, ESocketServerIcmpIO> {
public:
    // Registers the factory for (server, ICMP); the entry stays until the
    // process ends.
    class Initializer {
    public:
        static Initializer singleton;
        Initializer();
        Initializer(const Initializer&) = delete;
        Initializer& operator=(const Initializer&) = delete;
    };

    SocketServerIcmpIO() = default;

    // A new, unbound server that the caller takes over.
    static IO* factory();

    const char* getClassName() const override { return "SocketServerIcmpIO"; }
    // Sets ICMP mode on a closed socket; opens nothing.
    void create() override;
    // Binds without the address-reuse option and without broadcast; the
    // reuse flag, the backlog and the text are not used.
    void listen(const Address& address, bool reuse, int backlog, const String& text) override;
    Mode getMode() const override { return ICMP; }

    // A peer is the sender's IP (with the port "0" of raw sockets, so that
    // replies can be addressed to it); its channel gets the ICMP message.
    static Address peerOf(const Address& sender) { return detail::icmpPeer(sender); }
    static String payloadOf(const String& datagram) { return detail::icmpMessage(datagram); }
};

}  // namespace z2iveroded
