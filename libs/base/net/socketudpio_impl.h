// What the datagram transports share: the queue of received datagrams that
// a UDP server fills for each of its virtual channels (SocketUdpIoPriv),
// and the receive steps common to the UDP and ICMP demultiplexers.
#pragma once

#include "libs/base/address.h"
#include "libs/base/fifocondition.h"
#include "libs/base/imutex.h"
#include "libs/base/log.h"
#include "libs/base/memory.h"
#include "libs/base/mutex.h"
#include "libs/base/net/select.h"
#include "libs/base/socket.h"
#include "libs/base/string.h"

#include <deque>
#include <memory>

namespace z2iveroded {

// The datagrams one peer sent to a UDP server, oldest first, read through
// byte-oriented calls: a datagram may be read in pieces, but one recv never
// returns bytes of two datagrams. A datagram of no bytes is one datagram
// too: its recv returns 0.
//
// The server pushes, one reader takes; any thread may close. What a queue
// holds is bounded: a datagram that would take it past its byte or count
// limit is dropped, as the system drops datagrams a full socket cannot take.
// After close() every recv, select and softSelect throws a plain Exception
// named "Exception", and pushes are dropped. Blocking calls take the
// caller's lock (nomutex when it holds none) held once and release it while
// they wait.
class SocketUdpIoPriv {
public:
    // 64 datagrams of the largest size.
    static const unsigned int ms_byteLimit = 64u * 0xFFFFu;
    // Empty datagrams take no bytes but still count.
    static const unsigned int ms_countLimit = 4096;

    explicit SocketUdpIoPriv(unsigned int byteLimit = ms_byteLimit, unsigned int countLimit = ms_countLimit);
    SocketUdpIoPriv(const SocketUdpIoPriv&) = delete;
    SocketUdpIoPriv& operator=(const SocketUdpIoPriv&) = delete;

    // Queues the datagram (its block is shared, not copied) and wakes the
    // reader; false when it was dropped (closed or full).
    bool push(const Memory& datagram);
    // At most n bytes of the datagram being read; when none is being read,
    // waits for the next one as long as it takes (or until close).
    unsigned int recv(unsigned char* data, unsigned int n, IMutex& mutex);
    // True when a recv would not wait; otherwise waits up to ms for a push.
    bool select(unsigned int ms, IMutex& mutex);
    bool softSelect();
    // Wakes every waiter, which then throws.
    void close();

private:
    // The caller holds m_lock once.
    bool readable() const { return !m_current.empty() || !m_datagrams.empty(); }
    void throwIfClosed() const;
    bool waitForDatagram(unsigned int ms, IMutex& mutex);

    // The unread rest of the datagram being read; empty when none is.
    Memory m_current;
    std::deque<Memory> m_datagrams;
    // Bytes of m_current and m_datagrams together.
    unsigned int m_held;
    const unsigned int m_byteLimit;
    const unsigned int m_countLimit;
    Mutex m_lock;
    FifoCondition m_arrival;
    bool m_open;
};

namespace detail {

// The receive buffer of a demultiplexer: room for the largest datagram.
class DatagramReceiver {
public:
    static const int ms_size = 0xFFFF;

    DatagramReceiver() : m_buffer(new unsigned char[ms_size]) {}

    // One datagram (a copy of its bytes, possibly empty) and its sender;
    // errors of the socket pass through.
    String receive(Socket& socket, Address& sender, IMutex& mutex);
    // The same with the sender as the system gave it.
    String receive(Socket& socket, sockaddr_storage& sender, IMutex& mutex);
    // The same for a datagram already waiting: false, without waiting,
    // when none is, with exceptional set when the socket showed its
    // exceptional condition instead (Socket::recvfromReady).
    bool receiveReady(Socket& socket, sockaddr_storage& sender, String& datagram, bool& exceptional);

private:
    std::unique_ptr<unsigned char[]> m_buffer;
};

// The ICMP message of a datagram from a raw IPv4 socket: the bytes after
// the IPv4 header, whose length the header gives (20 bytes, more with
// options). Bytes that do not start with a whole IPv4 header are left whole.
String icmpMessage(const String& datagram);

// The same IPv4 or IPv6 address and port, so the same Address once
// converted; false for any other family.
bool sameSender(const sockaddr_storage& a, const sockaddr_storage& b);

// Moves up to size bytes from the front of pending into buffer; the count.
unsigned int takeFront(String& pending, unsigned char* buffer, unsigned int size);

// The ICMP key of a sender: its IP with the port "0" of raw sockets.
Address icmpPeer(const Address& sender);

// One wait of a demultiplexer for its socket to become readable within ms,
// the caller's lock released meanwhile: true when readable, false when the
// time ran out. The exceptional condition is traced ("select error" under
// the class name and "select") and thrown as E, named "E" and the class.
template <class E>
[[noreturn]] void raiseSelectError(const char* className)
{
    log(LOG_TRACE, className, "select", "select error");
    throw E(String("E") + className, __FILE__, __LINE__);
}

template <class E>
bool waitReadable(Socket& socket, unsigned int ms, IMutex& mutex, const char* className)
{
    Select flags;
    flags.read = true;
    flags.error = true;
    socket.select(flags, ms, mutex);
    if (flags.read) {
        return true;
    }
    if (flags.error) {
        raiseSelectError<E>(className);
    }
    return false;
}

}  // namespace detail

}  // namespace z2iveroded
