#include "libs/base/tls/connectpreamble.h"

#include <algorithm>
#include <cstring>

namespace z2iveroded {

const char CONNECT_MESSAGE[8] = "CONNECT";
const char HTTP_OK_ANSWER[39] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";

namespace {

const unsigned int connectLength = sizeof CONNECT_MESSAGE - 1;
// A TLS record header: fewer bytes decide nothing.
const unsigned int leastDecided = 5;
const char emptyLine[] = "\r\n\r\n";
const unsigned int emptyLineLength = sizeof emptyLine - 1;

}  // namespace

ConnectPreambleCheck checkConnectPreamble(const unsigned char* bytes, unsigned int count)
{
    if (count < leastDecided) {
        return {ConnectPreamble::Undecided, 0};
    }
    if (std::memcmp(bytes, CONNECT_MESSAGE, std::min(count, connectLength)) != 0) {
        return {ConnectPreamble::None, 0};
    }
    if (count < connectLength) {
        return {ConnectPreamble::Undecided, 0};
    }
    // Nothing past the limit is searched: a client cannot make the server
    // scan more than it would accept.
    const unsigned int searched = std::min(count, connectPreambleLimit);
    const unsigned char* found = std::search(bytes, bytes + searched, emptyLine, emptyLine + emptyLineLength);
    if (found != bytes + searched) {
        return {ConnectPreamble::Complete, static_cast<unsigned int>(found - bytes) + emptyLineLength};
    }
    if (count >= connectPreambleLimit) {
        return {ConnectPreamble::TooLong, 0};
    }
    return {ConnectPreamble::Undecided, 0};
}

}  // namespace z2iveroded
