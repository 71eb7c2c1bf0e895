/*
 * Installs the broken-pipe handler when the object is constructed and keeps the socket counts,
 * which Socket::closeDescriptor lowers with a delta of -1.
 */
#include "libs/base/socketinitializer.h"

#include "libs/base/log.h"

#include <csignal>

namespace z2iveroded {

void socketBrokenPipe(int) {}

SocketInitializer::SocketInitializer() : m_udp(0), m_tcp(0), m_icmp(0), m_objects(0)
{
    std::signal(SIGPIPE, socketBrokenPipe);
}

void SocketInitializer::incrCounters(Socket::Mode mode, long delta)
{
    SocketInitializer& counts = singleton;
    switch (mode) {
    case Socket::TCP:
        counts.m_tcp += delta;
        break;
    case Socket::UDP:
        counts.m_udp += delta;
        break;
    case Socket::ICMP:
        counts.m_icmp += delta;
        break;
    }
    const long tcp = counts.m_tcp;
    // Tested whichever mode changed: with TCP at 0 or 50 a UDP or ICMP change writes the line too,
    // at 51 it does not.
    if (tcp % 50 == 0) {
        log(LOG_TRACE, "Socket", "incrCounters",
            toString(static_cast<unsigned int>(counts.m_udp)) + " UDP, " +
                toString(static_cast<unsigned int>(tcp)) + " TCP, " +
                toString(static_cast<unsigned int>(counts.m_objects)) + " Objs");
    }
}

}  // namespace z2iveroded
