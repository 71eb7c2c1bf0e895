// Reads a channel of the toolkit until its peer closes it.
#pragma once

#include "libs/base/io.h"
#include "libs/base/net/errors.h"

#include <string>

namespace z2test {

// Everything that arrives until the peer closes (ESocketNullByteRecv); any
// other failure of the channel goes to the caller.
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
