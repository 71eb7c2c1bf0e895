// One BSD socket descriptor behind the terminal layers of the I/O channel
// (the TCP channel and the datagram transports). A Socket resolves an
// Address, opens its descriptor only when it connects, binds or accepts,
// applies the options set on it beforehand, connects with a time-out, waits
// for readiness through its selector and makes every blocking system call
// with the caller's lock released (retaken before it returns or throws).
// Every failed system call becomes an exception of libs/base/net/errors.h;
// an interrupted call is made again with what is left of its time-out.
//
// A Socket is used by one thread at a time, except that several threads may
// wait on it (select) at once, each with a selector of its own, and any
// thread may close() it. The descriptor is then taken out of the object at
// once, a call in progress on another thread is woken (shutdown) and ends
// with an exception, and the descriptor itself is closed only once the last
// such call has left it, so its number is never reused under a running call.
//
// Name lookup and address conversion are static members of this class
// (libs/base/net/socketlookup.cpp); inet_pton serves plain address values.
#pragma once

#include "libs/base/address.h"
#include "libs/base/imutex.h"
#include "libs/base/string.h"

#include <sys/socket.h>

#include <atomic>

namespace z2iveroded {

class SocketDisposer;
struct Select;

// What a name lookup found: one system address with the family, socket
// type and protocol to open it with. familyPreference is the input: 0 any
// family (the first result), 1 the first IPv4 result, 2 the first IPv6
// result, 3 ask the resolver for IPv4 only, 4 for IPv6 only.
struct LookupInfo {
    unsigned char family = 0;
    int type = 0;
    int protocol = 0;
    unsigned int length = 0;
    sockaddr_storage address{};
    unsigned int familyPreference = 0;
};

class Socket {
public:
    // The numbering of IO::Mode.
    enum Mode : int { TCP = 0, UDP = 1, ICMP = 2 };

    Socket();
    // An open descriptor is traced ("the socket is still valid!") and closed.
    ~Socket();
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // Sets the mode of the descriptor that connect or bind will open; the
    // socket must be closed (a wrong call stops the process).
    void create(Mode mode);
    Mode getMode() const { return m_mode; }
    bool valid() const { return m_socket.load() != -1; }
    int getHandle() const { return m_socket.load(); }
    bool operator==(const Socket& other) const { return getHandle() == other.getHandle(); }
    bool operator!=(const Socket& other) const { return !(*this == other); }

    // Resolves, opens and connects. ms 0 connects blocking; otherwise the
    // connection must complete within ms, else ESocketInProgress. A pending
    // error after the wait gives ESocketConnectionReset (no code). Every
    // failure after the descriptor was opened closes it again; a failed
    // lookup (ESocketLookupFailed) opens nothing. The text is not used here.
    void connect(const Address& address, unsigned int ms, IMutex& mutex, const String& text);
    // Resolves as a local address, opens, sets SO_REUSEADDR to reuse, binds;
    // a failure closes the descriptor again.
    void bind(const Address& address, const String& text, bool reuse);
    // ESocket when not open; a failure is traced and raised, the descriptor
    // stays open.
    void listen(int backlog);
    // Waits up to ms for a connection; when one comes, out (closed first if
    // it was open) gets the new descriptor and this socket's mode. A time-out
    // leaves out closed. No option is applied to out here.
    void accept(Socket& out, unsigned int ms, IMutex& mutex);
    // Waits up to ms for the conditions asked in flags and writes back which
    // hold (all false after a time-out).
    void select(Select& flags, unsigned int ms, IMutex& mutex);

    // One system call each (repeated only when interrupted); buffers must
    // not be null and n must be above 0 (a wrong call stops the process).
    // A stream transfer returns at least 1: 0 bytes closes the socket and
    // throws ESocketNullByteRecv or ESocketNullByteSent. A datagram of 0
    // bytes is a datagram: its receive returns 0 and the socket stays open.
    // A negative result raises the error and leaves the socket open, so an
    // expired receive or send time-out gives ESocketWouldBlock.
    int send(const void* data, int n, IMutex& mutex);
    int recv(void* buffer, int n, IMutex& mutex);
    // Resolves `to` on every call (ESocketLookupFailed when it does not).
    int sendto(const void* data, int n, const Address& to, IMutex& mutex);
    // To an address resolved before (resolve).
    int sendto(const void* data, int n, const LookupInfo& to, IMutex& mutex);
    // Stores the sender in from.
    int recvfrom(void* buffer, int n, Address& from, IMutex& mutex);
    // The sender as the system gives it (family AF_UNSPEC when there is
    // none, as after a shutdown), so that a caller converts it only when
    // it needs the text.
    int recvfrom(void* buffer, int n, sockaddr_storage& from, IMutex& mutex);
    // The receive that a wait of 0 ms for readability and the exceptional
    // condition, then recvfrom when readable, would give, made without the
    // wait: the count and sender as that recvfrom gives them; -1 when the
    // wait would have reported neither, or (exceptional set) the exceptional
    // condition alone, whose pending error this call took. Never blocks.
    int recvfromReady(void* buffer, int n, sockaddr_storage& from, bool& exceptional);
    // recv or send until exactly n bytes went through; returns n.
    int read(void* buffer, int n, IMutex& mutex);
    int write(const void* data, int n, IMutex& mutex);

    // Stored, applied when the descriptor opens and at once on an open one
    // (0 is stored but does not clear a time-out already applied). Failures
    // are traced, not raised.
    void recvtimeout(int ms);
    void sendtimeout(int ms);
    void tcpnodelay(bool on);
    void broadcast(bool on);

    // Set or clear O_NONBLOCK; ESocket when not open.
    void unblock();
    void block();
    // shutdown(how) on an open descriptor; the result is ignored.
    void shutdown(int how);
    // See the class comment; may be called from any thread.
    void close();
    // SO_LINGER on with 0 s, so that the next close resets the connection;
    // the system result (-1 when not open).
    int abort();

    // The unset Address when not open or when the call fails.
    Address getsockname() const;
    Address getpeername() const;

    // A connected local pair: stream for TCP, datagram for the other modes;
    // both ends count among the open sockets of the mode, as their close
    // counts them down. Either socket open before is closed first.
    static void socketPair(Mode mode, Socket& a, Socket& b);
    // fcntl(F_GETFL) succeeds on fd.
    static bool socketFdIsValid(int fd);

    // Name lookup and address conversion. DNSLookup never throws: false
    // after an ERROR line under "Socket", "DNSLookup". remote is false for
    // an address to bind.
    static bool DNSLookup(const Address& address, LookupInfo& info, Mode mode, bool remote);
    // A remote address to send to with this socket's mode, as sendto looks
    // it up; ESocketLookupFailed when it does not resolve.
    void resolve(const Address& address, LookupInfo& info) const;
    // IPv4 and IPv6 (an IPv4-mapped one as the IPv6 kind with the dotted
    // text); any other family gives the unset Address.
    static Address sockaddrtoaddress(const sockaddr_storage& address);
    // AF_INET: dotted text; AF_INET6: the text in square brackets; any other
    // family clears out and gives false.
    static bool inet_ntop(int family, const void* address, String& out);
    // The host name into buf; failure is traced and raised.
    static void gethostname(char* buf, int size);
    // The first 4 bytes (network order) of each address of the own host
    // name, at most max; the count (0 when the name does not resolve).
    static int getIp(unsigned int* out, int max);
    // AF_INET (4 bytes) and AF_INET6 (16 bytes) only: true when the POSIX
    // inet_pton accepts the text and wrote the bytes to out. Any other
    // family gives false and writes nothing.
    static bool inet_pton(int family, const String& text, void* out);

private:
    friend class SocketDisposer;

    // A call in progress on the descriptor: the descriptor it got stays open
    // until the call has left (see close). ESocket when the socket is closed.
    class Use {
    public:
        explicit Use(const Socket& socket);
        ~Use() { socket.leave(); }
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;

        const Socket& socket;
        const int descriptor;
    };

    void leave() const;
    [[noreturn]] static void raiseClosed();

    // Lookup, socket(), counters, options: the common start of connect and
    // bind. Returns with the descriptor stored.
    void open(const Address& address, LookupInfo& info, bool remote, const char* function);
    void applyStoredOptions();
    void adopt(int descriptor, Mode mode);
    // Takes the descriptor out of the object; true when there was one.
    bool closeDescriptor();
    // A wait through the selector, repeated with the time left while
    // interrupted; the result of the last wait, errno kept.
    int waitReady(Select& flags, unsigned int ms);
    void setBlocking(bool blocking);
    void zeroTransfer(const char* function, bool received);
    // What a recvfrom that took received (>= 0) bytes returns: a stream's
    // zero is its peer's close, a datagram socket's zero after a close
    // from another thread is the close.
    int datagramReceived(ssize_t received);
    void waitConnected(SocketDisposer& guard, unsigned int ms);

    // The descriptor; -1 when closed.
    std::atomic<int> m_socket;
    // Calls in progress on the descriptor, and a descriptor that close()
    // took out while such calls ran: the last of them closes it.
    mutable std::atomic<int> m_users;
    mutable std::atomic<int> m_orphan;
    // The selection method of every wait (a SelectMethod::Value), fixed
    // when the socket is built.
    int m_selectMethod;
    int m_recvTimeout;
    int m_sendTimeout;
    // What the descriptor has, for the time left after an interruption.
    int m_appliedRecvTimeout;
    int m_appliedSendTimeout;
    bool m_noDelay;
    bool m_broadcast;
    Mode m_mode;
};

// Closes the socket's descriptor when an operation fails: once the kill
// flag is set (it stays set), the destructor closes an open descriptor and
// counts it down.
class SocketDisposer {
public:
    explicit SocketDisposer(Socket& socket) : m_socket(&socket), m_kill(false) {}
    ~SocketDisposer();
    SocketDisposer(const SocketDisposer&) = delete;
    SocketDisposer& operator=(const SocketDisposer&) = delete;

    void forceKill() { m_kill = true; }
    // Adds kill to the flag and raises the error; never returns.
    [[noreturn]] void raiseFromError(int error, bool kill);

private:
    Socket* m_socket;
    bool m_kill;
};

}  // namespace z2iveroded
