// The decision on a connection's first bytes before a TLS server's
// handshake: the stream starts with TLS, with a CONNECT request to answer,
// or is not decided yet.
#include "libs/base/tls/connectpreamble.h"

#include <gtest/gtest.h>

#include <string>

using namespace z2iveroded;

namespace {

const std::string clientHello("\x16\x03\x01\x00\x30", 5);
const std::string request("CONNECT 127.0.0.1:443 HTTP/1.0\r\nUser-Agent: Mozilla/4.0\r\n\r\n");

// A request with one header padded so that it ends after length bytes.
std::string requestOfLength(size_t length)
{
    const std::string head = "CONNECT x HTTP/1.0\r\nX: ";
    return head + std::string(length - head.size() - 4, 'a') + "\r\n\r\n";
}

ConnectPreambleCheck check(const std::string& bytes)
{
    return checkConnectPreamble(reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<unsigned int>(bytes.size()));
}

}  // namespace

TEST(ConnectPreambleTest, DecidesOnTheFirstBytes)
{
    struct Case {
        const char* what;
        std::string bytes;
        ConnectPreamble result;
        unsigned int length;
    };
    const Case cases[] = {
        {"a ClientHello header", clientHello, ConnectPreamble::None, 0},
        {"four letters", "CONN", ConnectPreamble::Undecided, 0},
        {"five letters", "CONNE", ConnectPreamble::Undecided, 0},
        {"five bytes that differ", "CONNX", ConnectPreamble::None, 0},
        {"lower case", "connect x HTTP/1.0\r\n\r\n", ConnectPreamble::None, 0},
        {"no empty line yet", "CONNECT x HTTP/1.0\r\nHost: x\r\n", ConnectPreamble::Undecided, 0},
        {"a request and a ClientHello", request + clientHello, ConnectPreamble::Complete,
         static_cast<unsigned int>(request.size())},
        {"a request at the limit", requestOfLength(connectPreambleLimit), ConnectPreamble::Complete,
         connectPreambleLimit},
        {"a request one byte beyond", requestOfLength(connectPreambleLimit + 1), ConnectPreamble::TooLong, 0},
        {"the limit without an empty line", "CONNECT " + std::string(connectPreambleLimit - 8, 'a'),
         ConnectPreamble::TooLong, 0},
    };
    for (const Case& c : cases) {
        const ConnectPreambleCheck got = check(c.bytes);
        EXPECT_EQ(c.result, got.result) << c.what;
        EXPECT_EQ(c.length, got.length) << c.what;
    }
}
