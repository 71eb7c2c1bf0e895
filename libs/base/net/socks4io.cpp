#include "libs/base/net/socks4io.h"

#include "libs/base/log.h"
#include "libs/base/net/proxyerrors.h"
#include "libs/base/socket.h"

#include <netinet/in.h>

namespace z2iveroded {

namespace {

const unsigned char requestGranted = 0x5A;

}  // namespace

// Request, 9 bytes: version 4, command 1 (CONNECT), port (big-endian),
// IPv4 address (network order), an empty user id's NUL.
// Reply, 8 bytes: version 0, code (0x5A granted; 0x5B to 0x5D refused),
// bound port and address (ignored).
void Socks4IO::connect(const Address& target, unsigned int ms, IMutex& lock, const String& text)
{
    unsigned char request[9] = {4, 1};
    unsigned short port;
    if (!portNumber(target.getPort(), port) || !Socket::inet_pton(AF_INET, target.getIp(), request + 4)) {
        log(LOG_TRACE, "Socks4IO", "connect", "target is not an IPv4 address and port: " + target.toString());
        throw ESocks4IO("ESocks4IO", __FILE__, __LINE__);
    }
    request[2] = static_cast<unsigned char>(port >> 8);
    request[3] = static_cast<unsigned char>(port & 0xFF);
    request[8] = 0;

    ProxyIO::connect(target, ms, lock, text);
    write(request, sizeof request, lock);
    if (!select(ms, lock)) {
        log(LOG_TRACE, "Socks4IO", "connect", "no reply from " + getProxy());
        throw ESocks4IO("ESocks4IO", __FILE__, __LINE__);
    }
    unsigned char reply[8];
    read(reply, sizeof reply, lock);
    if (reply[1] != requestGranted) {
        log(LOG_TRACE, "Socks4IO", "connect",
            getProxy() + " refused " + target.toString() + " with code " + toString(static_cast<unsigned int>(reply[1])));
        throw ESocks4IO("ESocks4IO", __FILE__, __LINE__);
    }
}

}  // namespace z2iveroded
