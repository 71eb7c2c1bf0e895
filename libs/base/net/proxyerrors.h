// The failures of the proxy connectors and of their authentication
// builders. The connectors' exceptions are IOExceptions, so a caller that
// catches IOException catches proxy and transport failures alike; the
// builders' exceptions derive from Exception directly and leave a
// connector's connect unchanged. EProxyIO itself is never thrown.
#pragma once

#include "libs/base/io.h"

namespace z2iveroded {

class EProxyIO : public ENextIO {
public:
    EProxyIO(const String& name, const String& file, int line) : ENextIO(name, file, line) {}
    EProxyIO(int code, const String& name, const String& file, int line) : ENextIO(code, name, file, line) {}
};

class EHttpProxyIO : public EProxyIO {
public:
    EHttpProxyIO(const String& name, const String& file, int line) : EProxyIO(name, file, line) {}
    EHttpProxyIO(int code, const String& name, const String& file, int line)
        : EProxyIO(code, name, file, line)
    {
    }
};

class ESocks4IO : public EProxyIO {
public:
    ESocks4IO(const String& name, const String& file, int line) : EProxyIO(name, file, line) {}
    ESocks4IO(int code, const String& name, const String& file, int line) : EProxyIO(code, name, file, line) {}
};

class ESocks5IO : public EProxyIO {
public:
    ESocks5IO(const String& name, const String& file, int line) : EProxyIO(name, file, line) {}
    ESocks5IO(int code, const String& name, const String& file, int line) : EProxyIO(code, name, file, line) {}
};

// A Digest challenge that cannot be read (a parameter without a name).
class EDigestAuth : public Exception {
public:
    EDigestAuth(const String& name, const String& file, int line) : Exception(name, file, line) {}
    EDigestAuth(int code, const String& name, const String& file, int line)
        : Exception(code, name, file, line)
    {
    }
};

// An NTLM message that cannot be read or built.
class ENTLM : public Exception {
public:
    ENTLM(const String& name, const String& file, int line) : Exception(name, file, line) {}
    ENTLM(int code, const String& name, const String& file, int line) : Exception(code, name, file, line) {}
};

}  // namespace z2iveroded
