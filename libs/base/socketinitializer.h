// The process-wide set-up of the socket layer, built during start-up: it
// installs an empty handler for the broken-pipe signal, so that writing to a
// connection the peer has closed fails with an error (EPIPE) instead of
// ending the process (the handler stays installed until the process ends),
// and it keeps the counts of open sockets per mode and of live Socket
// objects, which feed a diagnostic line.
#pragma once

#include "libs/base/arch/atomic_gcc.h"
#include "libs/base/socket.h"

namespace z2iveroded {

// The broken-pipe handler: does nothing.
void socketBrokenPipe(int signal);

class SocketInitializer {
public:
    static SocketInitializer singleton;

    SocketInitializer();
    SocketInitializer(const SocketInitializer&) = delete;
    SocketInitializer& operator=(const SocketInitializer&) = delete;

    // Adds delta to the count of open sockets of the mode. Whenever the TCP
    // count is then a multiple of 50 (0 included), writes the TRACE line
    // "<udp> UDP, <tcp> TCP, <objects> Objs" under "Socket", "incrCounters".
    static void incrCounters(Socket::Mode mode, long delta);

    // Open UDP, TCP and ICMP sockets, and live Socket objects.
    AtomicCounter m_udp;
    AtomicCounter m_tcp;
    AtomicCounter m_icmp;
    AtomicCounter m_objects;
};

}  // namespace z2iveroded
