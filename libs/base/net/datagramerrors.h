// The failures of the datagram transports: the UDP and ICMP client
// channels, their servers and the per-peer virtual channels the servers
// hand out. Each is thrown without a log line unless the operation says so;
// errors of the socket underneath keep their own classes
// (libs/base/net/errors.h), except where a virtual channel replaces them.
#pragma once

#include "libs/base/io.h"

namespace z2iveroded {

// The UDP client channel's socket reported its exceptional condition.
class ESocketUdpIO : public IOException {
public:
    ESocketUdpIO(const String& name, const String& file, int line) : IOException(name, file, line) {}
    ESocketUdpIO(int code, const String& name, const String& file, int line)
        : IOException(code, name, file, line)
    {
    }
};

// The UDP server's socket reported its exceptional condition.
class ESocketServerUdpIO : public IOException {
public:
    ESocketServerUdpIO(const String& name, const String& file, int line) : IOException(name, file, line) {}
    ESocketServerUdpIO(int code, const String& name, const String& file, int line)
        : IOException(code, name, file, line)
    {
    }
};

// A UDP virtual channel without its server, or whose send failed.
class EVirtualSocketUdpIO : public IOException {
public:
    EVirtualSocketUdpIO(const String& name, const String& file, int line) : IOException(name, file, line) {}
    EVirtualSocketUdpIO(int code, const String& name, const String& file, int line)
        : IOException(code, name, file, line)
    {
    }
};

// The ICMP client channel's socket reported its exceptional condition.
class ESocketIcmpIO : public IOException {
public:
    ESocketIcmpIO(const String& name, const String& file, int line) : IOException(name, file, line) {}
    ESocketIcmpIO(int code, const String& name, const String& file, int line)
        : IOException(code, name, file, line)
    {
    }
};

// The ICMP server's socket reported its exceptional condition.
class ESocketServerIcmpIO : public IOException {
public:
    ESocketServerIcmpIO(const String& name, const String& file, int line) : IOException(name, file, line) {}
    ESocketServerIcmpIO(int code, const String& name, const String& file, int line)
        : IOException(code, name, file, line)
    {
    }
};

// An ICMP virtual channel without its server, or whose send failed.
class EVirtualSocketIcmpIO : public IOException {
public:
    EVirtualSocketIcmpIO(const String& name, const String& file, int line) : IOException(name, file, line) {}
    EVirtualSocketIcmpIO(int code, const String& name, const String& file, int line)
        : IOException(code, name, file, line)
    {
    }
};

}  // namespace z2iveroded
