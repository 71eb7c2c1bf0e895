#include "libs/base/net/socks5io.h"

#include "libs/base/log.h"
#include "libs/base/net/proxyerrors.h"
#include "libs/base/socket.h"

#include <netinet/in.h>

#include <cstring>

namespace z2iveroded {

namespace {

const unsigned char version5 = 5;
const unsigned char methodNone = 0;
const unsigned char methodUserPassword = 2;
const unsigned char subNegotiationVersion = 1;
const unsigned char addressIPv4 = 1;
const unsigned char addressName = 3;
const unsigned char addressIPv6 = 4;
const unsigned int maxField = 255;

// The steps of the exchange, named in the trace lines of a failure.
enum Step { GREETING, AUTHENTICATION, REQUEST };
const char* const stepNames[] = {"greeting", "authentication", "request"};

[[noreturn]] void fail(Step step, const String& why)
{
    log(LOG_TRACE, "Socks5IO", "connect", String(stepNames[step]) + ": " + why);
    throw ESocks5IO("ESocks5IO", __FILE__, __LINE__);
}

// The CONNECT request for the target:
//   version 5, command 1, reserved 0, address type,
//   address (4 bytes | length byte and name | 16 bytes), port (big-endian).
Memory connectRequest(const Address& target, unsigned short port)
{
    Memory request;
    const unsigned char head[3] = {version5, 1, 0};
    request.append(head, sizeof head);
    const String host = target.getIp();
    unsigned char address[16];
    // A kind that says IPv4 or IPv6 with a text that is no such literal
    // ("localhost" reads as the IPv4 loopback) goes as a name, which the
    // proxy resolves.
    if (target.isIPv6() && Socket::inet_pton(AF_INET6, host, address)) {
        request.append(addressIPv6);
        request.append(address, 16);
    } else if (target.isIPv4() && Socket::inet_pton(AF_INET, host, address)) {
        request.append(addressIPv4);
        request.append(address, 4);
    } else if (target.isValid()) {
        if (host.length() > maxField) {
            fail(REQUEST, "host name longer than 255 bytes");
        }
        request.append(addressName);
        request.append(static_cast<unsigned char>(host.length()));
        request.append(reinterpret_cast<const unsigned char*>(host.array()), host.length());
    } else {
        fail(REQUEST, "invalid target address");
    }
    request.append(static_cast<unsigned char>(port >> 8));
    request.append(static_cast<unsigned char>(port & 0xFF));
    return request;
}

// RFC 1929: version 1, login length and bytes, password length and bytes.
Memory userPasswordRequest(const String& login, const String& password)
{
    if (login.length() > maxField || password.length() > maxField) {
        fail(AUTHENTICATION, "login or password longer than 255 bytes");
    }
    Memory request;
    request.append(subNegotiationVersion);
    request.append(static_cast<unsigned char>(login.length()));
    request.append(reinterpret_cast<const unsigned char*>(login.array()), login.length());
    request.append(static_cast<unsigned char>(password.length()));
    request.append(reinterpret_cast<const unsigned char*>(password.array()), password.length());
    return request;
}

}  // namespace

void Socks5IO::connect(const Address& target, unsigned int ms, IMutex& lock, const String& text)
{
    unsigned short port;
    if (!portNumber(target.getPort(), port)) {
        fail(REQUEST, "port out of range: " + target.getPort());
    }
    const Memory request = connectRequest(target, port);

    // Each reply, whole, within ms of its wait's start.
    const auto incomplete = [this](Step step) {
        return [this, step] { fail(step, "incomplete reply from " + getProxy()); };
    };
    const auto await = [this, &lock](Step step, const ReplyTime& time) {
        if (!select(time.left(), lock)) {
            fail(step, "no reply from " + getProxy());
        }
    };

    ProxyIO::connect(target, ms, lock, text);
    const unsigned char greeting[4] = {version5, 2, methodNone, methodUserPassword};
    write(greeting, sizeof greeting, lock);
    unsigned char reply[5];
    {
        const ReplyTime time(*this, ms, incomplete(GREETING));
        await(GREETING, time);
        read(reply, 2, lock);
    }
    if (reply[0] != version5) {
        fail(GREETING, "version " + toString(static_cast<unsigned int>(reply[0])));
    }
    if (reply[1] == methodUserPassword) {
        const Memory credentials = userPasswordRequest(getCredentials().getLogin(), getCredentials().getPassword());
        write(credentials.array(), static_cast<int>(credentials.size()), lock);
        {
            const ReplyTime time(*this, ms, incomplete(AUTHENTICATION));
            await(AUTHENTICATION, time);
            read(reply, 2, lock);
        }
        if (reply[0] != subNegotiationVersion || reply[1] != 0) {
            notifyCredentialsRefused();
            fail(AUTHENTICATION, "refused with status " + toString(static_cast<unsigned int>(reply[1])));
        }
    } else if (reply[1] != methodNone) {
        fail(GREETING, "no acceptable method, the proxy chose " + toString(static_cast<unsigned int>(reply[1])));
    }

    write(request.array(), static_cast<int>(request.size()), lock);
    const ReplyTime time(*this, ms, incomplete(REQUEST));
    await(REQUEST, time);
    // Reply: version, code, reserved, address type, then the bound address
    // (as in the request) and port. Only version and code matter, but the
    // whole reply is consumed so the tunnel starts with the target's bytes.
    read(reply, 4, lock);
    if (reply[0] != version5 || reply[1] != 0) {
        fail(REQUEST, "refused " + target.toString() + " with code " + toString(static_cast<unsigned int>(reply[1])));
    }
    int rest;
    switch (reply[3]) {
    case addressIPv4:
        rest = 4 + 2;
        break;
    case addressIPv6:
        rest = 16 + 2;
        break;
    case addressName:
        read(reply + 4, 1, lock);
        rest = reply[4] + 2;
        break;
    default:
        fail(REQUEST, "reply with address type " + toString(static_cast<unsigned int>(reply[3])));
    }
    unsigned char bound[255 + 2];
    read(bound, rest, lock);
}

}  // namespace z2iveroded
