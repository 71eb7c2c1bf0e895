// The SOCKS version 5 connector (no authentication, or user name and
// password): greeting, the sub-negotiation when the proxy picks it, and one
// CONNECT request for the target by IPv4, IPv6 or host name.
#pragma once

#include "libs/base/net/proxyio.h"

namespace z2iveroded {

class Socks5IO : public ProxyIO {
public:
    const char* getClassName() const override { return "Socks5IO"; }
    // Returns once the proxy has connected the target; the whole CONNECT
    // reply (its length follows its address type) has then been read.
    // ESocks5IO for a reply that does not come whole within ms of its
    // wait's start, a reply of another version, a method
    // other than none and user name/password, refused credentials (after
    // onCredentialsRefused), a refused CONNECT, and, before they are sent,
    // a login, password or host name above 255 bytes, an invalid target or
    // a port outside 0 to 65535. A target whose kind says IPv4 or IPv6 but
    // whose text is no such literal (as "localhost") is sent as a name.
    // Transport failures pass unchanged; the connection to the proxy is
    // left open on failure.
    void connect(const Address& target, unsigned int ms, IMutex& lock, const String& text) override;
};

}  // namespace z2iveroded
