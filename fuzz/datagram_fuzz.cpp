// Peer bytes through the datagram layers: the ICMP message of a raw
// datagram is always its tail, past a whole IPv4 header or the datagram
// itself; and datagrams cut from the input and read back through a queue in
// pieces of the sizes the input gives come out whole, in order, one
// datagram per read.
#include "libs/base/net/socketudpio_impl.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace z2iveroded;
    if (size > 1 << 16) {
        return 0;
    }
    const String datagram = copy(reinterpret_cast<const char*>(data), static_cast<unsigned int>(size));
    const String message = detail::icmpMessage(datagram);
    if (message.length() > datagram.length() ||
        std::memcmp(message.array(), datagram.array() + (datagram.length() - message.length()), message.length()) !=
            0) {
        std::abort();
    }
    if (message.length() != datagram.length() && datagram.length() - message.length() < 20) {
        std::abort();
    }

    // The first byte of each datagram is its length; the next, its reader's
    // piece size.
    SocketUdpIoPriv queue;
    std::vector<std::string> sent;
    std::vector<unsigned int> pieces;
    for (size_t at = 0; at + 1 < size && sent.size() < SocketUdpIoPriv::ms_countLimit;) {
        const size_t length = std::min<size_t>(data[at], size - at - 2);
        pieces.push_back(data[at + 1] == 0 ? 1u : data[at + 1]);
        sent.emplace_back(reinterpret_cast<const char*>(data) + at + 2, length);
        queue.push(Memory(copy(sent.back().data(), static_cast<unsigned int>(length))));
        at += 2 + length;
    }
    for (size_t i = 0; i < sent.size(); ++i) {
        std::string received;
        do {
            std::vector<unsigned char> piece(pieces[i]);
            const unsigned int count = queue.recv(piece.data(), pieces[i], nomutex);
            received.append(reinterpret_cast<const char*>(piece.data()), count);
            if (count < pieces[i]) {
                break;
            }
        } while (received.size() < sent[i].size());
        if (received != sent[i]) {
            std::abort();
        }
    }
    if (queue.softSelect()) {
        std::abort();
    }
    return 0;
}
