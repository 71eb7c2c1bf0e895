// The pass-through connector: a direct connection to the target, for a
// proxy setting of kind none or without an address. It carries the proxy
// address and credentials it was given and ignores them.
#pragma once

#include "libs/base/net/proxyio.h"

namespace z2iveroded {

class NoProxyIO : public ProxyIO {
public:
    const char* getClassName() const override { return "NoProxyIO"; }
    // Connects the next layer to the target itself.
    void connect(const Address& target, unsigned int ms, IMutex& lock, const String& text) override
    {
        getNext()->connect(target, ms, lock, text);
    }
};

}  // namespace z2iveroded
