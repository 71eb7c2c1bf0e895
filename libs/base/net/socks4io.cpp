#include "libs/base/net/socks4io.h"

#include "libs/base/log.h"
#include "libs/base/net/proxyerrors.h"
#include "libs/base/socket.h"

#include <netinet/in.h>

namespace z2iveroded {

namespace {

const unsigned char requestGranted = 0x5A;

[[noreturn]] void fail(const String& why)
{
    log(LOG_TRACE, "Socks4IO", "connect", why);
    throw ESocks4IO("ESocks4IO", __FILE__, __LINE__);
}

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
        fail("target is not an IPv4 address and port: " + target.toString());
    }
    request[2] = static_cast<unsigned char>(port >> 8);
    request[3] = static_cast<unsigned char>(port & 0xFF);
    request[8] = 0;

    ProxyIO::connect(target, ms, lock, text);
    write(request, sizeof request, lock);
    unsigned char reply[8];
    {
        const ReplyTime time(*this, ms, [this] { fail("incomplete reply from " + getProxy()); });
        if (!select(time.left(), lock)) {
            fail("no reply from " + getProxy());
        }
        read(reply, sizeof reply, lock);
    }
    if (reply[1] != requestGranted) {
        fail(getProxy() + " refused " + target.toString() + " with code " + toString(static_cast<unsigned int>(reply[1])));
    }
}

}  // namespace z2iveroded
