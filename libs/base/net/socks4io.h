// The SOCKS version 4 connector: one CONNECT request for an IPv4 target,
// with an empty user id (the credentials are not sent).
#pragma once

#include "libs/base/net/proxyio.h"

namespace z2iveroded {

class Socks4IO : public ProxyIO {
public:
    const char* getClassName() const override { return "Socks4IO"; }
    // Returns once the proxy granted the connection (reply code 0x5A).
    // ESocks4IO, before anything is sent, for a target that is not an IPv4
    // literal with a port from 0 to 65535; ESocks4IO for a reply that does
    // not come whole within ms or refuses. Transport failures pass unchanged;
    // the connection to the proxy is left open on failure.
    void connect(const Address& target, unsigned int ms, IMutex& lock, const String& text) override;
};

}  // namespace z2iveroded
