// The socket class of the network stack. This unit holds the one piece that
// plain address values need: turning address text into network-order bytes.
#pragma once

#include "libs/base/string.h"

namespace z2iveroded {

class Socket {
public:
    // AF_INET (4 bytes) and AF_INET6 (16 bytes) only: true when the POSIX
    // inet_pton accepts the text and wrote the bytes to out. Any other
    // family gives false and writes nothing.
    static bool inet_pton(int family, const String& text, void* out);
};

}  // namespace z2iveroded
