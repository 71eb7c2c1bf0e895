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

ConnectPreambleCheck ConnectPreambleScan::check(const unsigned char* bytes, unsigned int count)
{
    if (m_decision.result != ConnectPreamble::Undecided || count < leastDecided) {
        return m_decision;
    }
    // Once a search has begun, "CONNECT" was seen.
    if (m_searched == 0) {
        if (std::memcmp(bytes, CONNECT_MESSAGE, std::min(count, connectLength)) != 0) {
            m_decision = {ConnectPreamble::None, 0};
            return m_decision;
        }
        if (count < connectLength) {
            return m_decision;
        }
    }
    // Nothing past the limit is searched: a client cannot make the server
    // scan more than it would accept. An empty line may straddle the bytes
    // searched before and the new ones: the search starts its length - 1
    // bytes back.
    const unsigned int searched = std::min(count, connectPreambleLimit);
    const unsigned int from = m_searched < emptyLineLength ? 0 : m_searched - (emptyLineLength - 1);
    const unsigned char* found = std::search(bytes + from, bytes + searched, emptyLine, emptyLine + emptyLineLength);
    m_searched = searched;
    if (found != bytes + searched) {
        m_decision = {ConnectPreamble::Complete, static_cast<unsigned int>(found - bytes) + emptyLineLength};
    } else if (count >= connectPreambleLimit) {
        m_decision = {ConnectPreamble::TooLong, 0};
    }
    return m_decision;
}

}  // namespace z2iveroded
