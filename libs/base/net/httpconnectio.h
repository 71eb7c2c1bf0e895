// The HTTP proxy connector with the CONNECT method: the proxy opens a TCP
// tunnel to the target.
#pragma once

#include "libs/base/net/httpproxyio.h"

namespace z2iveroded {

class HttpConnectIO : public HttpProxyIO {
public:
    const char* getClassName() const override { return "HttpConnectIO"; }
    // "CONNECT <target> HTTP/1.0", "User-Agent: Mozilla/4.0",
    // "Proxy-Connection: Keep-Alive", each ended by CR LF.
    String getHeader(const String& target) override;
    String getMethod() override { return String("CONNECT"); }
};

}  // namespace z2iveroded
