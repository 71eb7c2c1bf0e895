#include "libs/base/socket.h"

#include <arpa/inet.h>

namespace z2iveroded {

bool Socket::inet_pton(int family, const String& text, void* out)
{
    if (family != AF_INET && family != AF_INET6) {
        return false;
    }
    return ::inet_pton(family, text.str(), out) == 1;
}

}  // namespace z2iveroded
