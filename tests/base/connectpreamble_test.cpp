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

const unsigned char* data(const std::string& bytes)
{
    return reinterpret_cast<const unsigned char*>(bytes.data());
}

// The bytes arriving at once.
ConnectPreambleCheck check(const std::string& bytes)
{
    return ConnectPreambleScan().check(data(bytes), static_cast<unsigned int>(bytes.size()));
}

// The bytes arriving one at a time, each arrival checked; the first
// decision made must be the last one too.
ConnectPreambleCheck checkByteAfterByte(const std::string& bytes)
{
    ConnectPreambleScan scan;
    ConnectPreambleCheck first{ConnectPreamble::Undecided, 0};
    ConnectPreambleCheck now = first;
    for (unsigned int count = 1; count <= bytes.size(); ++count) {
        now = scan.check(data(bytes), count);
        if (first.result == ConnectPreamble::Undecided) {
            first = now;
        }
    }
    EXPECT_EQ(first.result, now.result);
    EXPECT_EQ(first.length, now.length);
    return now;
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
        {"a request with its empty line cut by the stream's end", request.substr(0, request.size() - 1),
         ConnectPreamble::Undecided, 0},
        {"a request at the limit", requestOfLength(connectPreambleLimit), ConnectPreamble::Complete,
         connectPreambleLimit},
        {"a request one byte beyond", requestOfLength(connectPreambleLimit + 1), ConnectPreamble::TooLong, 0},
        {"the limit without an empty line", "CONNECT " + std::string(connectPreambleLimit - 8, 'a'),
         ConnectPreamble::TooLong, 0},
    };
    for (const Case& c : cases) {
        const ConnectPreambleCheck whole = check(c.bytes);
        EXPECT_EQ(c.result, whole.result) << c.what;
        EXPECT_EQ(c.length, whole.length) << c.what;
        const ConnectPreambleCheck pieces = checkByteAfterByte(c.bytes);
        EXPECT_EQ(c.result, pieces.result) << c.what << ", a byte at a time";
        EXPECT_EQ(c.length, pieces.length) << c.what << ", a byte at a time";
    }
}
