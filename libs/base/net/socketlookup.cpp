// Socket: name lookup and the conversions between system addresses and
// Address values. No socket state is used but the mode of resolve.
#include "libs/base/log.h"
#include "libs/base/net/errors.h"
#include "libs/base/socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace z2iveroded {

namespace {

void lookupError(const String& text)
{
    log(LOG_ERROR, "Socket", "DNSLookup", text);
}

// Preferences 3 and 4 limit the query itself to one family, so getaddrinfo fails when the host has
// no such address. Preferences 1 and 2 ask for both families here and leave the pick to choose.
addrinfo hintsFor(Socket::Mode mode, bool remote, unsigned int preference)
{
    addrinfo hints{};
    hints.ai_flags = remote ? 0 : AI_PASSIVE;
    switch (mode) {
    case Socket::TCP:
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
        break;
    case Socket::UDP:
        hints.ai_socktype = SOCK_DGRAM;
        hints.ai_protocol = IPPROTO_UDP;
        break;
    case Socket::ICMP:
        hints.ai_flags = 0;
        hints.ai_socktype = SOCK_RAW;
        hints.ai_protocol = IPPROTO_ICMP;
        break;
    }
    hints.ai_family = preference == 3 ? AF_INET : preference == 4 ? AF_INET6 : AF_UNSPEC;
    return hints;
}

// The entry the preference asks for; null (after the ERROR line) when
// preference 1 or 2 finds no entry of its family.
const addrinfo* choose(const addrinfo* list, unsigned int preference)
{
    if (preference != 1 && preference != 2) {
        return list;
    }
    // With preference 2, a list of IPv4 then IPv6 yields the second entry; a list of two IPv4
    // entries ends in "no address match in 2" and null.
    const int wanted = preference == 1 ? AF_INET : AF_INET6;
    unsigned int walked = 0;
    for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
        ++walked;
        if (entry->ai_family == wanted) {
            return entry;
        }
    }
    lookupError(String("no address match in ") + toString(walked));
    return nullptr;
}

String portText(in_port_t port)
{
    // The port is stored in network byte order, so ntohs must come before the text: the bytes 0x1F
    // 0x90 give "8080".
    return toString(static_cast<unsigned int>(ntohs(port)));
}

}  // namespace

// Reads info.familyPreference and fills the other fields only once an entry is chosen, so a false
// return leaves info as it was. Each failure has written its ERROR line by then.
bool Socket::DNSLookup(const Address& address, LookupInfo& info, Mode mode, bool remote)
{
    const String host = address.getIp();
    const String port = address.getPort();
    if (host.empty()) {
        lookupError("ip is empty");
        return false;
    }
    // ICMP needs a port text too, although it is not passed on below; the "0" that icmpPeer sets
    // meets this.
    if (port.empty()) {
        lookupError("port is empty");
        return false;
    }
    const addrinfo hints = hintsFor(mode, remote, info.familyPreference);
    addrinfo* list = nullptr;
    // For ICMP the null service leaves the port in the result at zero.
    const int code = ::getaddrinfo(host.str(), mode == ICMP ? nullptr : port.str(), &hints, &list);
    if (code != 0) {
        lookupError(String("getaddrinfo() ") + ::gai_strerror(code));
        return false;
    }
    const addrinfo* entry = choose(list, info.familyPreference);
    // The entry points into the list, so its data must be copied out before freeaddrinfo; after
    // that the pointer is only compared with null.
    if (entry != nullptr) {
        info.family = static_cast<unsigned char>(entry->ai_family);
        info.type = entry->ai_socktype;
        info.protocol = entry->ai_protocol;
        info.length = entry->ai_addrlen;
        std::memcpy(&info.address, entry->ai_addr, entry->ai_addrlen);
    }
    ::freeaddrinfo(list);
    return entry != nullptr;
}

// Looks up as a remote address with the socket's own mode, and turns a false result into an
// exception.
void Socket::resolve(const Address& address, LookupInfo& info) const
{
    if (!DNSLookup(address, info, m_mode, true)) {
        throw ESocketLookupFailed("ESocketLookupFailed", __FILE__, __LINE__);
    }
}

// The family decides which structure the storage is read as; a family other than IPv4 or IPv6
// gives a default Address.
Address Socket::sockaddrtoaddress(const sockaddr_storage& address)
{
    if (address.ss_family == AF_INET) {
        const sockaddr_in& ipv4 = reinterpret_cast<const sockaddr_in&>(address);
        String text;
        inet_ntop(AF_INET, &ipv4.sin_addr, text);
        return Address(Address::IPV4, text, portText(ipv4.sin_port));
    }
    if (address.ss_family == AF_INET6) {
        const sockaddr_in6& ipv6 = reinterpret_cast<const sockaddr_in6&>(address);
        // In a mapped address ::ffff:a.b.c.d the last four bytes, from index 12, are the IPv4
        // address. The text is then a plain a.b.c.d without brackets, while the type stays IPV6.
        if (IN6_IS_ADDR_V4MAPPED(&ipv6.sin6_addr)) {
            String text;
            inet_ntop(AF_INET, &ipv6.sin6_addr.s6_addr[12], text);
            return Address(Address::IPV6, text, portText(ipv6.sin6_port));
        }
        String text;
        inet_ntop(AF_INET6, &ipv6.sin6_addr, text);
        return Address(text, portText(ipv6.sin6_port));
    }
    return Address();
}

// IPv6 text is put in brackets, so ::1 becomes "[::1]"; IPv4 text stays bare. Another family
// empties out and returns false.
bool Socket::inet_ntop(int family, const void* address, String& out)
{
    if (family == AF_INET) {
        char text[INET_ADDRSTRLEN];
        ::inet_ntop(AF_INET, address, text, sizeof text);
        out = copy(text);
        return true;
    }
    if (family == AF_INET6) {
        char text[INET6_ADDRSTRLEN];
        ::inet_ntop(AF_INET6, address, text, sizeof text);
        out = String("[") + text + "]";
        return true;
    }
    out = String();
    return false;
}

void Socket::gethostname(char* buf, int size)
{
    if (::gethostname(buf, static_cast<size_t>(size)) != 0) {
        // Saved before the log call, which may change errno.
        const int error = errno;
        log(LOG_TRACE, "Socket", "getIp", "cannot get hostname");
        socketRaise(error);
    }
}

int Socket::getIp(unsigned int* out, int max)
{
    char name[2048];
    gethostname(name, sizeof name);
    // POSIX leaves open whether a truncated host name ends in a NUL, so one is set here.
    name[sizeof name - 1] = '\0';
    // getaddrinfo in place of gethostbyname, which is not thread-safe; the
    // IPv4 addresses in the resolver's order.
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Without a fixed socket type getaddrinfo may list the same address once per type, and
    // duplicates would fill out.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    // A host name that does not resolve counts as no addresses, whereas a failing gethostname
    // raises an error.
    if (::getaddrinfo(name, nullptr, &hints, &list) != 0) {
        return 0;
    }
    int count = 0;
    // Stops at max entries, so out needs room for no more than that; a max of 0 writes nothing.
    for (const addrinfo* entry = list; entry != nullptr && count < max; entry = entry->ai_next) {
        const sockaddr_in* ipv4 = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
        // The four bytes stay in network byte order.
        std::memcpy(&out[count], &ipv4->sin_addr, 4);
        ++count;
    }
    ::freeaddrinfo(list);
    return count;
}

}  // namespace z2iveroded
