/*
 * Queues received datagrams between a server and the reader of one channel, and holds the helpers
 * that receive, compare and unwrap datagrams. push and close change the queue under m_lock and
 * wake waiters through m_arrival; recv and select check m_open again after each wait. recv moves
 * the oldest datagram into m_current and serves it in pieces, while m_held counts the unread bytes
 * of both.
 */
#include "libs/base/net/socketudpio_impl.h"

#include "libs/base/exception.h"
#include "libs/base/synchronize.h"

#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace z2iveroded {

SocketUdpIoPriv::SocketUdpIoPriv(unsigned int byteLimit, unsigned int countLimit)
    : m_held(0), m_byteLimit(byteLimit), m_countLimit(countLimit), m_open(true)
{
}

void SocketUdpIoPriv::throwIfClosed() const
{
    if (!m_open) {
        throw Exception("Exception", __FILE__, __LINE__);
    }
}

bool SocketUdpIoPriv::push(const Memory& datagram)
{
    TSynchronize<Mutex> guard(m_lock);
    // m_held never exceeds m_byteLimit, so the subtraction cannot wrap, as a sum of lengths could.
    // With a limit of 100 and 90 held, 10 bytes fit and 11 are dropped. An empty datagram passes
    // the byte test even at the limit, so the count test is what bounds those.
    if (!m_open || m_datagrams.size() >= m_countLimit || datagram.length() > m_byteLimit - m_held) {
        return false;
    }
    m_datagrams.push_back(datagram);
    m_held += datagram.length();
    m_arrival.signal();
    return true;
}

// Waits with the queue's lock held exactly once, so that the wait really
// releases it for push and close.
bool SocketUdpIoPriv::waitForDatagram(unsigned int ms, IMutex& mutex)
{
    return m_arrival.waitFor(
        ms, m_lock, mutex, [this] { return !m_open || readable(); }, detail::neverStopped,
        detail::nothingBeforeWait);
}

bool SocketUdpIoPriv::select(unsigned int ms, IMutex& mutex)
{
    TSynchronize<Mutex> guard(m_lock);
    throwIfClosed();
    if (readable()) {
        return true;
    }
    // The result is not needed: a wait may end by datagram, close or time-out, and the two lines
    // below tell these apart from the state itself.
    waitForDatagram(ms, mutex);
    throwIfClosed();
    return readable();
}

bool SocketUdpIoPriv::softSelect()
{
    TSynchronize<Mutex> guard(m_lock);
    throwIfClosed();
    return readable();
}

unsigned int SocketUdpIoPriv::recv(unsigned char* data, unsigned int n, IMutex& mutex)
{
    TSynchronize<Mutex> guard(m_lock);
    throwIfClosed();
    if (m_current.empty()) {
        while (m_datagrams.empty()) {
            // Bounded waits, each ended at once by a push or a close.
            waitForDatagram(100, mutex);
            throwIfClosed();
        }
        m_current = m_datagrams.front();
        m_datagrams.pop_front();
    }
    // An empty datagram gives a count of 0 and leaves m_current empty, so the next call goes on to
    // the following datagram.
    const unsigned int count = n < m_current.length() ? n : m_current.length();
    if (count > 0) {
        std::copy(m_current.array(), m_current.array() + count, data);
    }
    // A finished datagram lets its block go at once.
    m_current = count == m_current.length() ? Memory() : m_current.range(count);
    // Only the bytes handed out are released: after 4 of 10 bytes are read, the other 6 still
    // count against the limit.
    m_held -= count;
    return count;
}

void SocketUdpIoPriv::close()
{
    TSynchronize<Mutex> guard(m_lock);
    m_open = false;
    // Every waiter has to see the close, whereas push signals for a single datagram.
    m_arrival.broadcast();
}

namespace detail {

String DatagramReceiver::receive(Socket& socket, Address& sender, IMutex& mutex)
{
    const int count = socket.recvfrom(m_buffer.get(), ms_size, sender, mutex);
    return copy(reinterpret_cast<const char*>(m_buffer.get()), static_cast<unsigned int>(count));
}

String DatagramReceiver::receive(Socket& socket, sockaddr_storage& sender, IMutex& mutex)
{
    const int count = socket.recvfrom(m_buffer.get(), ms_size, sender, mutex);
    return copy(reinterpret_cast<const char*>(m_buffer.get()), static_cast<unsigned int>(count));
}

bool DatagramReceiver::receiveReady(Socket& socket, sockaddr_storage& sender, String& datagram, bool& exceptional)
{
    const int count = socket.recvfromReady(m_buffer.get(), ms_size, sender, exceptional);
    // A negative count means nothing was received; 0 is a valid empty datagram and must return
    // true.
    if (count < 0) {
        return false;
    }
    datagram = copy(reinterpret_cast<const char*>(m_buffer.get()), static_cast<unsigned int>(count));
    return true;
}

// Compares the raw fields without building Address values; both ports are in network order, so
// they need no conversion. For IPv6 the flow label and scope do not count.
bool sameSender(const sockaddr_storage& a, const sockaddr_storage& b)
{
    if (a.ss_family != b.ss_family) {
        return false;
    }
    if (a.ss_family == AF_INET) {
        const sockaddr_in& a4 = reinterpret_cast<const sockaddr_in&>(a);
        const sockaddr_in& b4 = reinterpret_cast<const sockaddr_in&>(b);
        return a4.sin_port == b4.sin_port && a4.sin_addr.s_addr == b4.sin_addr.s_addr;
    }
    if (a.ss_family == AF_INET6) {
        const sockaddr_in6& a6 = reinterpret_cast<const sockaddr_in6&>(a);
        const sockaddr_in6& b6 = reinterpret_cast<const sockaddr_in6&>(b);
        return a6.sin6_port == b6.sin6_port && std::memcmp(&a6.sin6_addr, &b6.sin6_addr, sizeof a6.sin6_addr) == 0;
    }
    return false;
}

// The first byte of an IPv4 header holds the version (high nibble, 4) and
// the header length in 32-bit words (low nibble, 5 without options, up to
// 15 with them).
String icmpMessage(const String& datagram)
{
    if (datagram.empty()) {
        return datagram;
    }
    const unsigned char first = static_cast<unsigned char>(datagram.array()[0]);
    const unsigned int words = first & 0x0Fu;
    const unsigned int headerLength = words * 4;
    // A first byte of 0x45 means version 4 and 5 words, a 20-byte header, so a 28-byte datagram
    // leaves an 8-byte message. Fewer than 5 words, or a header longer than the datagram, cannot
    // be a whole header.
    if ((first >> 4) != 4 || words < 5 || headerLength > datagram.length()) {
        return datagram;
    }
    return datagram.range(headerLength);
}

unsigned int takeFront(String& pending, unsigned char* buffer, unsigned int size)
{
    // With 10 bytes pending and a size of 4, this copies 4 and keeps 6; an empty pending gives 0.
    const unsigned int count = std::min(size, pending.length());
    std::copy(pending.array(), pending.array() + count, buffer);
    pending = count == pending.length() ? String() : pending.range(count);
    return count;
}

Address icmpPeer(const Address& sender)
{
    // The fixed port gives all messages of one host the same key.
    return Address(sender.getType(), sender.getIp(), "0");
}

}  // namespace detail

}  // namespace z2iveroded
