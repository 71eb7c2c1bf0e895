// Socket: opening, connecting, binding, accepting, waiting and transfers.
#include "libs/base/arch/socket_posix.h"
#include "libs/base/check.h"
#include "libs/base/log.h"
#include "libs/base/net/errors.h"
#include "libs/base/net/select.h"
#include "libs/base/socket.h"
#include "libs/base/socketinitializer.h"
#include "libs/base/synchronize.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

namespace z2iveroded {

namespace {

// An interrupted receive or send under a time-out resumes with what is
// left of it: the system call alone would start the whole time-out again.
class TransferClock {
public:
    // Reads the clock only under a time-out: most transfers have none.
    explicit TransferClock(int timeout)
    {
        // A time-out of 0 or less leaves m_deadline empty, and resume() then answers true without
        // polling, so an unlimited transfer is repeated however often it is interrupted.
        if (timeout > 0) {
            m_deadline.emplace(static_cast<unsigned int>(timeout));
        }
    }

    // After an interruption: true when the call is to be made again, false
    // when the time-out has run out (errno is then EAGAIN).
    bool resume(int descriptor, short events) const
    {
        if (!m_deadline) {
            return true;
        }
        // With a time-out of 5000 ms and an interruption after 2000, the poll waits at most about
        // 3000 more.
        const unsigned int left = m_deadline->left();
        if (left > 0) {
            const int ready = sys::pollFor(descriptor, events, left);
            // A negative result counts as well as readiness: the repeated call then reports the
            // failure itself. Only 0, nothing ready in time, falls through.
            if (ready != 0) {
                return true;
            }
        }
        // The system calls report EAGAIN themselves when a socket time-out expires, so callers
        // raise the same error on both paths. It is set last because they read errno straight
        // after the return.
        errno = EAGAIN;
        return false;
    }

private:
    std::optional<sys::Deadline> m_deadline;
};

// Decides what a transfer of zero bytes means: the end of the connection on a stream, an empty
// datagram in the other modes.
bool isStream(Socket::Mode mode)
{
    return mode == Socket::TCP;
}

}  // namespace

void Socket::raiseClosed()
{
    throw ESocket("ESocket", __FILE__, __LINE__);
}

// A descriptor of -1 stands for a closed socket. The plain time-outs hold what was asked for,
// while send and receive take their deadlines from the applied ones.
Socket::Socket()
    : m_socket(-1),
      m_users(0),
      m_orphan(-1),
      m_selectMethod(SelectConfig::get()),
      m_recvTimeout(0),
      m_sendTimeout(0),
      m_appliedRecvTimeout(0),
      m_appliedSendTimeout(0),
      m_noDelay(false),
      m_broadcast(false),
      m_mode(TCP)
{
    ++SocketInitializer::singleton.m_objects;
}

Socket::~Socket()
{
    // Owners are expected to close first; a socket still open here is traced and its descriptor
    // closed all the same.
    if (valid()) {
        log(LOG_TRACE, "Socket", "~Socket", "the socket is still valid!");
        closeDescriptor();
    }
    --SocketInitializer::singleton.m_objects;
}

// Only records the mode. The descriptor comes later from open(), through connect or bind, which
// looks the address up for this mode.
void Socket::create(Mode mode)
{
    stopUnless(!valid(), "!valid()");
    m_mode = mode;
}

// Takes ownership of the descriptor without closing an earlier one, so callers close the socket
// first. With the applied time-outs back at 0, transfers run without a deadline of their own until
// time-outs are applied to the new descriptor.
void Socket::adopt(int descriptor, Mode mode)
{
    m_mode = mode;
    m_appliedRecvTimeout = 0;
    m_appliedSendTimeout = 0;
    m_socket.store(descriptor);
    SocketInitializer::incrCounters(mode, 1);
}

void Socket::open(const Address& address, LookupInfo& info, bool remote, const char* function)
{
    // The lookup comes before the close, so a name that does not resolve leaves an already open
    // socket as it was.
    if (!DNSLookup(address, info, m_mode, remote)) {
        throw ESocketLookupFailed("ESocketLookupFailed", __FILE__, __LINE__);
    }
    if (valid()) {
        close();
    }
    const int descriptor = sys::openSocket(info.family, info.type, info.protocol);
    if (descriptor < 0) {
        // Saved before the log call, which may change errno.
        const int error = errno;
        log(LOG_TRACE, "Socket", function, "cannot create socket");
        socketRaise(error);
    }
    adopt(descriptor, m_mode);
}

// On entry flags says what to wait for, on return what is ready; a time-out (0) or a failure
// (negative) returns it empty. Interruptions are absorbed here, and errno is valid for the caller
// after a failure.
int Socket::waitReady(Select& flags, unsigned int ms)
{
    // flags is overwritten in each round, so the request is kept apart for the next one. The
    // deadline is likewise made once, so repeated interruptions cannot stretch the wait beyond ms.
    const Select asked = flags;
    const sys::Deadline deadline(ms);
    for (;;) {
        int result;
        int error;
        {
            const Use use(*this);
            // A selector of this wait's own: another thread may wait on the
            // socket at the same time.
            Selector1 selector(static_cast<SelectMethod::Value>(m_selectMethod), use.descriptor);
            selector.reset(asked);
            result = selector.select(asked, deadline.left());
            error = errno;
            flags = asked;
            if (result > 0) {
                selector.result(flags);
            } else {
                flags = Select();
            }
        }
        if (result >= 0 || error != EINTR) {
            // Restored because the destructors of the selector and the Use have run since the wait
            // and may have changed errno.
            errno = error;
            return result;
        }
    }
}

// After a connect that did not complete at once: wait for writability
// (up to ms, without limit for 0), then read the pending error.
void Socket::waitConnected(SocketDisposer& guard, unsigned int ms)
{
    Select flags;
    int result;
    do {
        // Set anew in each round, since waitReady empties the flags on a time-out. With ms 0 the
        // rounds last 60000 ms and repeat until something happens; with ms 5000 there is one round
        // of 5000.
        flags = Select();
        flags.write = true;
        result = waitReady(flags, ms == 0 ? 60000 : ms);
    } while (ms == 0 && result == 0);
    if (result <= 0 || !flags.write) {
        // A time-out sets no errno of its own, so it is reported as EINPROGRESS: the connect had
        // not finished. The value is taken before the log and block() can disturb errno.
        const int error = result == 0 ? EINPROGRESS : errno;
        log(LOG_TRACE, "Socket", "connect",
            String("error during select or socket not writable, rc=") + toString(result));
        block();
        guard.raiseFromError(error, true);
    }
    int pending = 0;
    int read;
    {
        const Use use(*this);
        // Writability alone does not prove success, since a refused connection makes the socket
        // writable too. The pending error tells the two apart.
        read = sys::pendingError(use.descriptor, pending);
    }
    // Blocking mode returns before the result is judged, so that success and failure both leave
    // this method with it restored.
    block();
    if (read < 0) {
        log(LOG_TRACE, "Socket", "connect", "unable to read connect result");
        guard.forceKill();
        throw ESocket("ESocket", __FILE__, __LINE__);
    }
    if (pending != 0) {
        log(LOG_TRACE, "Socket", "connect", "unable to connect to server");
        guard.forceKill();
        // Whatever the pending error is, refused or unreachable, the caller gets this one
        // exception type; the code itself is not passed on.
        throw ESocketConnectionReset("ESocketConnectionReset", __FILE__, __LINE__);
    }
}

// With ms 0 the system call blocks until it is decided. Otherwise the socket is non-blocking for
// the attempt, waitConnected limits the wait to ms, and blocking mode is restored afterwards. The
// name lookup in open() runs with the caller's mutex still held and is not counted in ms.
void Socket::connect(const Address& address, unsigned int ms, IMutex& mutex, const String&)
{
    LookupInfo info;
    open(address, info, true, "connect");
    SocketDisposer guard(*this);
    applyStoredOptions();
    if (ms != 0) {
        unblock();
    }
    int result;
    int error;
    {
        // The caller's mutex is free during the system call, so other threads can use or close the
        // socket meanwhile. The error is copied inside the block, before the destructors can
        // change errno.
        TRSynchronize<IMutex> unlocked(mutex);
        const Use use(*this);
        result = ::connect(use.descriptor, reinterpret_cast<const sockaddr*>(&info.address), info.length);
        error = errno;
    }
    if (result == 0) {
        if (ms != 0) {
            block();
        }
        return;
    }
    // An interrupted connect goes on in the background; calling it again
    // would only answer EALREADY, so it is awaited like one in progress.
    if (error != EINTR && (ms == 0 || !socketErrorIsInProgress(error))) {
        if (ms != 0) {
            block();
        }
        guard.raiseFromError(error, true);
    }
    // With ms 0 this is reached only after an interruption, and the wait is then unlimited; with a
    // time-out it is also the normal way on from a connect in progress.
    waitConnected(guard, ms);
}

void Socket::bind(const Address& address, const String&, bool reuse)
{
    LookupInfo info;
    open(address, info, false, "bind");
    SocketDisposer guard(*this);
    {
        const Use use(*this);
        // Must precede the bind call, which is where address reuse is decided. The option is
        // written for false too, so the result does not depend on a default.
        sys::setIntOption(use.descriptor, SOL_SOCKET, SO_REUSEADDR, reuse ? 1 : 0);
    }
    applyStoredOptions();
    int result;
    {
        const Use use(*this);
        result = ::bind(use.descriptor, reinterpret_cast<const sockaddr*>(&info.address), info.length);
    }
    if (result < 0) {
        guard.raiseFromError(errno, true);
    }
}

void Socket::listen(int backlog)
{
    int result;
    {
        const Use use(*this);
        result = ::listen(use.descriptor, backlog);
    }
    if (result < 0) {
        // Saved first, because getsockname() and the log may both overwrite errno.
        const int error = errno;
        log(LOG_TRACE, "Socket", "listen", String("cannot listen to the socket: ") + getsockname().toString());
        socketRaise(error);
    }
}

// The mutex is released while waiting, so validity is checked before and again after. A time-out
// is no error: it returns normally with all flags empty.
void Socket::select(Select& flags, unsigned int ms, IMutex& mutex)
{
    if (!valid()) {
        raiseClosed();
    }
    int result;
    {
        TRSynchronize<IMutex> unlocked(mutex);
        result = waitReady(flags, ms);
    }
    if (result < 0) {
        const int error = errno;
        log(LOG_TRACE, "Socket", "select", "poll error");
        socketRaise(error);
    }
    // Woken because another thread closed the socket.
    if (!valid()) {
        raiseClosed();
    }
}

void Socket::accept(Socket& out, unsigned int ms, IMutex& mutex)
{
    Select flags;
    flags.read = true;
    flags.error = true;
    select(flags, ms, mutex);
    // Nothing to accept: out stays untouched, and the caller can tell from its validity that no
    // connection came.
    if (!flags.read) {
        return;
    }
    int descriptor;
    int error;
    {
        TRSynchronize<IMutex> unlocked(mutex);
        do {
            // Taken afresh for each attempt, so no Use is held from one interrupted accept to the
            // next.
            const Use use(*this);
            descriptor = sys::acceptConnection(use.descriptor);
            error = errno;
        } while (descriptor < 0 && error == EINTR);
    }
    if (!valid()) {
        // Another thread closed the listening socket while the mutex was free. The new connection
        // belongs to no Socket yet, so its descriptor would leak unless closed here.
        if (descriptor >= 0) {
            ::close(descriptor);
        }
        raiseClosed();
    }
    if (descriptor < 0) {
        log(LOG_ERROR, "Socket", "accept", String("bad accept for: ") + getsockname().toString());
        socketRaise(error);
    }
    // out is closed only once a connection is in hand, and before adopt(), which would overwrite
    // its old descriptor.
    out.close();
    out.adopt(descriptor, m_mode);
}

// Does not return: it closes the socket and throws, with received choosing the exception. A null
// function leaves out the trace.
void Socket::zeroTransfer(const char* function, bool received)
{
    if (function != nullptr) {
        log(LOG_TRACE, "Socket", function, "Connection reset by peer");
    }
    closeDescriptor();
    if (received) {
        throw ESocketNullByteRecv("ESocketNullByteRecv", __FILE__, __LINE__);
    }
    throw ESocketNullByteSent("ESocketNullByteSent", __FILE__, __LINE__);
}

// May send fewer than n bytes and returns how many; write() loops for the rest. n must be above 0,
// because a result of 0 is treated as a lost connection.
int Socket::send(const void* data, int n, IMutex& mutex)
{
    stopUnless(data != nullptr && n > 0, "data != nullptr && n > 0");
    TRSynchronize<IMutex> unlocked(mutex);
    const TransferClock clock(m_appliedSendTimeout);
    for (;;) {
        const Use use(*this);
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; without it
        // SIGPIPE would by default end the process.
        const ssize_t sent = ::send(use.descriptor, data, static_cast<size_t>(n), MSG_NOSIGNAL);
        if (sent > 0) {
            return static_cast<int>(sent);
        }
        if (sent == 0) {
            zeroTransfer("send", false);
        }
        // Any error but an interruption is raised at once. When resume() finds the time used up it
        // has set errno to EAGAIN, so the same line raises the time-out.
        if (errno != EINTR || !clock.resume(use.descriptor, POLLOUT)) {
            socketRaise(errno);
        }
    }
}

int Socket::recv(void* buffer, int n, IMutex& mutex)
{
    stopUnless(buffer != nullptr && n > 0, "buffer != nullptr && n > 0");
    TRSynchronize<IMutex> unlocked(mutex);
    const TransferClock clock(m_appliedRecvTimeout);
    for (;;) {
        const Use use(*this);
        const ssize_t received = ::recv(use.descriptor, buffer, static_cast<size_t>(n), 0);
        if (received > 0) {
            return static_cast<int>(received);
        }
        if (received == 0) {
            // On a stream 0 is the peer's orderly end, so the socket is closed and an exception
            // thrown: stream callers never see 0. In other modes 0 is an empty datagram, unless
            // the socket was closed meanwhile.
            if (isStream(m_mode)) {
                zeroTransfer("recv", true);
            }
            if (!valid()) {
                raiseClosed();
            }
            return 0;
        }
        if (errno != EINTR || !clock.resume(use.descriptor, POLLIN)) {
            socketRaise(errno);
        }
    }
}

int Socket::sendto(const void* data, int n, const Address& to, IMutex& mutex)
{
    stopUnless(data != nullptr && n > 0, "data != nullptr && n > 0");
    if (!valid()) {
        raiseClosed();
    }
    LookupInfo info;
    // Resolves on every call and under the caller's mutex; the overload taking a LookupInfo avoids
    // both for repeated sends to one peer.
    resolve(to, info);
    return sendto(data, n, info, mutex);
}

int Socket::sendto(const void* data, int n, const LookupInfo& to, IMutex& mutex)
{
    stopUnless(data != nullptr && n > 0, "data != nullptr && n > 0");
    if (!valid()) {
        raiseClosed();
    }
    TRSynchronize<IMutex> unlocked(mutex);
    const TransferClock clock(m_appliedSendTimeout);
    for (;;) {
        const Use use(*this);
        const ssize_t sent = ::sendto(use.descriptor, data, static_cast<size_t>(n), MSG_NOSIGNAL,
                                      reinterpret_cast<const sockaddr*>(&to.address), to.length);
        if (sent > 0) {
            return static_cast<int>(sent);
        }
        if (sent == 0) {
            zeroTransfer(nullptr, false);
        }
        if (errno != EINTR || !clock.resume(use.descriptor, POLLOUT)) {
            socketRaise(errno);
        }
    }
}

// Shared end of both datagram receives, for results of 0 or more. 0 closes and throws on a stream,
// throws when the socket has been closed, and otherwise passes as an empty datagram. The cast fits
// because the count cannot exceed the int size asked for.
int Socket::datagramReceived(ssize_t received)
{
    if (received == 0 && isStream(m_mode)) {
        zeroTransfer("recvfrom", true);
    }
    if (received == 0 && !valid()) {
        raiseClosed();
    }
    return static_cast<int>(received);
}

int Socket::recvfrom(void* buffer, int n, Address& from, IMutex& mutex)
{
    sockaddr_storage sender{};
    const int received = recvfrom(buffer, n, sender, mutex);
    from = sockaddrtoaddress(sender);
    return received;
}

int Socket::recvfrom(void* buffer, int n, sockaddr_storage& from, IMutex& mutex)
{
    stopUnless(buffer != nullptr && n > 0, "buffer != nullptr && n > 0");
    if (!valid()) {
        raiseClosed();
    }
    TRSynchronize<IMutex> unlocked(mutex);
    const TransferClock clock(m_appliedRecvTimeout);
    for (;;) {
        const Use use(*this);
        from = sockaddr_storage{};
        // The kernel overwrites length with the size of the sender's address, so it must be back
        // at full capacity before each attempt.
        socklen_t length = sizeof from;
        const ssize_t received = ::recvfrom(use.descriptor, buffer, static_cast<size_t>(n), 0,
                                            reinterpret_cast<sockaddr*>(&from), &length);
        if (received >= 0) {
            return datagramReceived(received);
        }
        if (errno != EINTR || !clock.resume(use.descriptor, POLLIN)) {
            socketRaise(errno);
        }
    }
}

// Takes a datagram without waiting. A result of -1 means none was delivered, and exceptional then
// tells a pending error from plain emptiness.
int Socket::recvfromReady(void* buffer, int n, sockaddr_storage& from, bool& exceptional)
{
    stopUnless(buffer != nullptr && n > 0, "buffer != nullptr && n > 0");
    exceptional = false;
    if (!valid()) {
        raiseClosed();
    }
    ssize_t received;
    int error;
    {
        const Use use(*this);
        do {
            from = sockaddr_storage{};
            socklen_t length = sizeof from;
            // MSG_DONTWAIT affects this one call, so the descriptor's own blocking mode stays as
            // it is.
            received = ::recvfrom(use.descriptor, buffer, static_cast<size_t>(n), MSG_DONTWAIT,
                                  reinterpret_cast<sockaddr*>(&from), &length);
            error = errno;
        } while (received < 0 && error == EINTR);
    }
    if (received >= 0) {
        return datagramReceived(received);
    }
    if (error == EAGAIN || error == EWOULDBLOCK) {
        return -1;
    }
    // A pending error, which the wait would have shown: select() as
    // readable, poll() as the exceptional condition, readable too when
    // datagrams wait; the receive after a readable wait gets the error.
    if (m_selectMethod == SelectMethod::SELECT) {
        socketRaise(error);
    }
    Select flags;
    flags.read = true;
    // A limit of 0 looks once without waiting. If a datagram is also queued the saved error is
    // raised, say ECONNREFUSED; with none queued the caller gets -1 and exceptional set.
    waitReady(flags, 0);
    if (flags.read) {
        socketRaise(error);
    }
    exceptional = true;
    return -1;
}

// Fills the whole buffer from as many receives as it takes: for n 10, perhaps 4 bytes and then 6.
// Each recv starts its own time-out, so the total can exceed it. If one throws, the count of bytes
// already stored is lost.
int Socket::read(void* buffer, int n, IMutex& mutex)
{
    if (!valid()) {
        raiseClosed();
    }
    char* position = static_cast<char*>(buffer);
    for (int left = n; left > 0;) {
        const int count = recv(position, left, mutex);
        if (count == 0) {
            // An empty datagram brings none of the bytes asked for.
            continue;
        }
        position += count;
        left -= count;
    }
    return n;
}

int Socket::write(const void* data, int n, IMutex& mutex)
{
    if (!valid()) {
        raiseClosed();
    }
    const char* position = static_cast<const char*>(data);
    for (int left = n; left > 0;) {
        // send() returns at least 1 or throws, so every round makes progress and the loop ends.
        const int count = send(position, left, mutex);
        position += count;
        left -= count;
    }
    return n;
}

void Socket::socketPair(Mode mode, Socket& a, Socket& b)
{
    int ends[2];
    const int type = (isStream(mode) ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC;
    // The pair is made before a and b are closed, so a failure leaves both as they were.
    // SOCK_CLOEXEC keeps the ends out of programs started by exec.
    if (::socketpair(AF_UNIX, type, 0, ends) != 0) {
        socketRaise(errno);
    }
    a.close();
    b.close();
    a.adopt(ends[0], mode);
    b.adopt(ends[1], mode);
}

bool Socket::socketFdIsValid(int fd)
{
    int result;
    do {
        // F_GETFL changes nothing and fails with EBADF for a number that is not open. Any open
        // descriptor passes, whether a socket or not.
        result = ::fcntl(fd, F_GETFL);
    } while (result < 0 && errno == EINTR);
    return result >= 0;
}

SocketDisposer::~SocketDisposer()
{
    // Without the mark the guard does nothing, which is how a successful connect or bind keeps its
    // descriptor.
    if (m_kill) {
        m_socket->closeDescriptor();
    }
}

void SocketDisposer::raiseFromError(int error, bool kill)
{
    // Must be set before the raise, since the destructor reads it during unwinding. Passing false
    // never takes back an earlier true.
    m_kill = m_kill || kill;
    socketRaise(error);
}

}  // namespace z2iveroded
