// The check a TLS server makes of a connection's first bytes: a client that
// reached it through an HTTP proxy's port may send a CONNECT request before
// its TLS records, and the server answers that request itself.
#pragma once

namespace z2iveroded {

// "CONNECT", and the server's 38-byte answer to such a request.
extern const char CONNECT_MESSAGE[8];
extern const char HTTP_OK_ANSWER[39];

// The longest CONNECT request, through its empty line, a server accepts.
const unsigned int connectPreambleLimit = 64 * 1024;

enum class ConnectPreamble {
    Undecided,  // more bytes are needed
    None,       // the stream is TLS from its first byte
    Complete,   // a whole request leads the stream
    TooLong,    // no empty line within the limit: the connection is refused
};

struct ConnectPreambleCheck {
    ConnectPreamble result;
    // For Complete, the request's length through its empty line.
    unsigned int length;
};

// The check of one connection, carried across arrivals. Each call gets the
// connection's first count bytes (the same stream, grown since the last
// call) and decides on them. Only the first 7 bytes and the empty line
// matter; the request line's target is ignored. The empty line is searched
// for only in the bytes not searched before, so a request that arrives a
// byte at a time costs time linear in its length. More bytes never change a
// decision once made.
class ConnectPreambleScan {
public:
    ConnectPreambleCheck check(const unsigned char* bytes, unsigned int count);

private:
    // The bytes searched for the empty line so far.
    unsigned int m_searched = 0;
    ConnectPreambleCheck m_decision{ConnectPreamble::Undecided, 0};
};

}  // namespace z2iveroded
