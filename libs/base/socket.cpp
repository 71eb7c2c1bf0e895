// The descriptor's life and options. Connecting, binding, accepting,
// waiting and transfers are in libs/base/net/socket2.cpp, name lookup in
// libs/base/net/socketlookup.cpp.
#include "libs/base/socket.h"

#include "libs/base/arch/socket_posix.h"
#include "libs/base/exception.h"
#include "libs/base/log.h"
#include "libs/base/socketinitializer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <cerrno>

namespace z2iveroded {

// Counts the call first and reads the descriptor second, an order the comma operator fixes.
// closeDescriptor works the other way round, taking the descriptor out and then reading the count,
// so either this call sees -1 or the close sees a call in progress.
Socket::Use::Use(const Socket& owner) : socket(owner), descriptor((++owner.m_users, owner.m_socket.load()))
{
    // No destructor runs for a constructor that throws, so the count is given back here.
    if (descriptor == -1) {
        owner.leave();
        raiseClosed();
    }
}

void Socket::leave() const
{
    // fetch_sub returns the count before the subtraction: with two calls running, the first to
    // leave gets 2 and returns, the last gets 1 and closes what was parked.
    if (m_users.fetch_sub(1) != 1) {
        return;
    }
    const int orphan = m_orphan.exchange(-1);
    if (orphan != -1) {
        // A caller may leave after its system call failed and read errno only then, so the close
        // must not change it.
        const int saved = errno;
        ::close(orphan);
        errno = saved;
    }
}

// Only one caller gets the descriptor out of m_socket. A call in progress
// on it is woken by the shutdown, and the descriptor is parked so that the
// last call to leave closes it; without such a call it is closed here.
bool Socket::closeDescriptor()
{
    const int descriptor = m_socket.exchange(-1);
    if (descriptor == -1) {
        return false;
    }
    if (m_users.load() > 0) {
        ::shutdown(descriptor, SHUT_RDWR);
    }
    // Parked before the count goes up and down again: with no other call running the count goes 0,
    // 1, 0 and this leave closes the descriptor; otherwise the last running call does.
    m_orphan.store(descriptor);
    ++m_users;
    leave();
    SocketInitializer::incrCounters(m_mode, -1);
    return true;
}

void Socket::close()
{
    closeDescriptor();
}

void Socket::shutdown(int how)
{
    if (!valid()) {
        return;
    }
    const Use use(*this);
    ::shutdown(use.descriptor, how);
}

int Socket::abort()
{
    if (!valid()) {
        return -1;
    }
    const Use use(*this);
    linger value;
    value.l_onoff = 1;
    value.l_linger = 0;
    return ::setsockopt(use.descriptor, SOL_SOCKET, SO_LINGER, &value, sizeof value);
}

void Socket::setBlocking(bool blocking)
{
    const Use use(*this);
    sys::setNonBlocking(use.descriptor, !blocking);
}

void Socket::unblock()
{
    setBlocking(false);
}

void Socket::block()
{
    setBlocking(true);
}

void Socket::recvtimeout(int ms)
{
    m_recvTimeout = ms;
    // With 500 applied, a later 0 ends here: m_recvTimeout becomes 0 while m_appliedRecvTimeout
    // stays 500, which the descriptor still has.
    if (ms == 0 || !valid()) {
        return;
    }
    const Use use(*this);
    if (sys::setTimeout(use.descriptor, SO_RCVTIMEO, ms) < 0) {
        log(LOG_TRACE, "Socket", "recvtimeout", "Error");
        return;
    }
    m_appliedRecvTimeout = ms;
}

void Socket::sendtimeout(int ms)
{
    m_sendTimeout = ms;
    if (ms == 0 || !valid()) {
        return;
    }
    const Use use(*this);
    if (sys::setTimeout(use.descriptor, SO_SNDTIMEO, ms) < 0) {
        log(LOG_TRACE, "Socket", "sendtimeout", "Error");
        return;
    }
    m_appliedSendTimeout = ms;
}

void Socket::tcpnodelay(bool on)
{
    // Switching off reaches the system only after an earlier on, so m_noDelay is tested before it
    // is overwritten.
    if (!on && !m_noDelay) {
        return;
    }
    m_noDelay = on;
    if (!valid()) {
        return;
    }
    const Use use(*this);
    if (sys::setIntOption(use.descriptor, IPPROTO_TCP, TCP_NODELAY, on ? 1 : 0) < 0) {
        log(LOG_TRACE, "Socket", "tcpnodelay", "Cannot set TCP_NODELAY");
    }
}

void Socket::broadcast(bool on)
{
    if (!on && !m_broadcast) {
        return;
    }
    m_broadcast = on;
    if (!valid()) {
        return;
    }
    const Use use(*this);
    sys::setIntOption(use.descriptor, SOL_SOCKET, SO_BROADCAST, on ? 1 : 0);
}

// In the order receive time-out, send time-out, no-delay, broadcast; each
// setter skips what was never set.
void Socket::applyStoredOptions()
{
    recvtimeout(m_recvTimeout);
    sendtimeout(m_sendTimeout);
    tcpnodelay(m_noDelay);
    broadcast(m_broadcast);
}

namespace {

using NameCall = int (*)(int, sockaddr*, socklen_t*);

Address nameOf(int descriptor, NameCall call)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (call(descriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return Address();
    }
    return Socket::sockaddrtoaddress(address);
}

}  // namespace

Address Socket::getsockname() const
{
    if (!valid()) {
        return Address();
    }
    // Another thread can close the socket after the check above; Use then throws, and that too
    // gives the unset Address.
    try {
        const Use use(*this);
        return nameOf(use.descriptor, &::getsockname);
    } catch (const Exception&) {
        return Address();
    }
}

Address Socket::getpeername() const
{
    if (!valid()) {
        return Address();
    }
    try {
        const Use use(*this);
        return nameOf(use.descriptor, &::getpeername);
    } catch (const Exception&) {
        return Address();
    }
}

bool Socket::inet_pton(int family, const String& text, void* out)
{
    if (family != AF_INET && family != AF_INET6) {
        return false;
    }
    // The system function gives 1 for a converted address and 0 for text that is no address of the
    // family.
    return ::inet_pton(family, text.str(), out) == 1;
}

}  // namespace z2iveroded
