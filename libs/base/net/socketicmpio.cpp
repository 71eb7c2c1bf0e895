/*
 * Exchanges ICMP messages with one remote host over an unconnected socket. connect resolves the
 * remote and binds to the any address; sends go to the resolved address, and select receives until
 * a message from it arrives or time runs out. That message waits in m_pending, from which both
 * recv forms take pieces, calling select themselves when it is empty. connect has to come first,
 * as it sets the address both directions rely on.
 */
#include "libs/base/net/socketicmpio.h"

#include "libs/base/arch/socket_posix.h"
#include "libs/base/check.h"
#include "libs/base/net/datagramerrors.h"
#include "libs/base/net/errors.h"

namespace z2iveroded {

SocketIcmpIO::Initializer::Initializer()
{
    IO::terminal(&SocketIcmpIO::factory, IO::CLIENT, IO::ICMP);
}

SocketIcmpIO::~SocketIcmpIO()
{
    // Closed here, so that the socket's destructor has nothing to report.
    m_socket.close();
}

IO* SocketIcmpIO::factory()
{
    return new SocketIcmpIO;
}

void SocketIcmpIO::create()
{
    if (!m_socket.valid()) {
        m_socket.create(Socket::ICMP);
    }
}

void SocketIcmpIO::connect(const Address& address, unsigned int ms, IMutex&, const String& text)
{
    m_remote = address;
    m_receiveTimeout = ms;
    LookupInfo info;
    if (!Socket::DNSLookup(address, info, Socket::ICMP, true)) {
        throw ESocketLookupFailed("ESocketLookupFailed", __FILE__, __LINE__);
    }
    m_resolved = detail::icmpPeer(Socket::sockaddrtoaddress(info.address));
    // An open socket is kept, so a further connect changes only the remote and the receive
    // time-out.
    if (!m_socket.valid()) {
        create();
        // Bound to the any address: datagrams of every sender arrive and are
        // sorted here, and every message goes out with sendto.
        const char* any = info.family == AF_INET6 ? "[::]" : "0.0.0.0";
        m_socket.bind(Address(String(any), String("0")), text, false);
    }
}

int SocketIcmpIO::send(const void* data, int size, IMutex& lock)
{
    return m_socket.sendto(data, size, m_resolved, lock);
}

int SocketIcmpIO::send(const String& data, IMutex& lock)
{
    if (data.empty()) {
        return 0;
    }
    return send(data.array(), static_cast<int>(data.length()), lock);
}

bool SocketIcmpIO::select(unsigned int ms, IMutex& lock)
{
    // One deadline covers all rounds: with ms 1000 and a foreign message after 300, the next wait
    // lasts at most about 700. The body runs once even for ms 0.
    const sys::Deadline deadline(ms);
    do {
        if (!detail::waitReadable<ESocketIcmpIO>(m_socket, deadline.left(), lock, "SocketIcmpIO")) {
            return false;
        }
        Address sender;
        const String message = detail::icmpMessage(m_receiver.receive(m_socket, sender, lock));
        // Only the resolved address counts: a raw sender has no port, and
        // the remote may have been given by name.
        if (!m_resolved.getIp().empty() && sender.getIp() == m_resolved.getIp()) {
            m_pending = message;
            return true;
        }
    } while (deadline.left() > 0);
    return false;
}

unsigned int SocketIcmpIO::take(unsigned char* buffer, unsigned int size, IMutex& lock)
{
    if (m_pending.empty()) {
        // The result is not needed: after a time-out m_pending is still empty and there is nothing
        // to take.
        select(m_receiveTimeout, lock);
    }
    return detail::takeFront(m_pending, buffer, size);
}

int SocketIcmpIO::recv(void* buffer, int size, IMutex& lock)
{
    stopUnless(buffer != nullptr && size > 0, "buffer != nullptr && size > 0");
    return static_cast<int>(take(static_cast<unsigned char*>(buffer), static_cast<unsigned int>(size), lock));
}

Memory SocketIcmpIO::recv(int size, IMutex& lock)
{
    stopUnless(size > 0, "size > 0");
    Memory block;
    unsigned char* free = block.reserve(static_cast<unsigned int>(size));
    // Shrinks the reserved block to the bytes taken, down to an empty one.
    block.resize(take(free, static_cast<unsigned int>(size), lock));
    return block;
}

}  // namespace z2iveroded
