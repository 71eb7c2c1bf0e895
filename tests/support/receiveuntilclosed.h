// Reads a channel of the toolkit until its peer closes it.
#pragma once

#include "libs/base/io.h"
#include "libs/base/net/errors.h"

#include <string>

namespace z2test {

// Everything that arrives until the peer closes (ESocketNullByteRecv: over
// TLS, only after the peer's close alert); any other end goes to the
// caller, a TLS stream cut short (ETlsIOTruncated) among them, so that a cut
// reply is never taken for a whole one.
inline std::string receiveUntilClosed(z2iveroded::IO& channel)
{
    std::string bytes;
    char buffer[4096];
    try {
        for (;;) {
            bytes.append(buffer,
                         static_cast<size_t>(channel.recv(buffer, sizeof buffer, z2iveroded::nomutex)));
        }
    } catch (z2iveroded::ESocketNullByteRecv&) {
    }
    return bytes;
}

}  // namespace z2test
