/*
 * Writes the CONNECT request lines; the sender in the base class adds what ends the header.
 */
#include "libs/base/net/httpconnectio.h"

namespace z2iveroded {

String HttpConnectIO::getHeader(const String& target)
{
    return String("CONNECT " + target +
                  " HTTP/1.0\r\n"
                  "User-Agent: Mozilla/4.0\r\n"
                  "Proxy-Connection: Keep-Alive\r\n");
}

}  // namespace z2iveroded
