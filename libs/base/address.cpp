/*
 * Splits address texts into host, port and protocols, puts them together again, and compares
 * hosts. The parsing constructors go through parseAddress, which stores the host and reports where
 * it ended, so that the constructor can judge what follows; a failure there ends in makeInvalid.
 * The static parser does its own splitting into the caller's strings, and reassembleAddressString
 * can turn those into an object. Both routes classify unbracketed hosts by their text, while the
 * comparisons convert hosts to bytes where they need an order or an IPv6 match.
 */
#include "libs/base/address.h"

#include "libs/base/socket.h"
#include "libs/base/stringaddition.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstring>

namespace z2iveroded {

namespace {

// One "%d" of a dotted quad, as sscanf reads it (blanks, a sign, digits),
// but bounded by end and without overflow: a number above 255 keeps
// consuming its digits and fails.
bool readOctet(const char*& p, const char* end)
{
    // The cast matters because isspace and isdigit are undefined for negative char values, which
    // bytes above 127 can be.
    while (p < end && std::isspace(static_cast<unsigned char>(*p))) {
        ++p;
    }
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    if (p == end || !std::isdigit(static_cast<unsigned char>(*p))) {
        return false;
    }
    unsigned int value = 0;
    for (; p < end && std::isdigit(static_cast<unsigned char>(*p)); ++p) {
        // Once value passes 255 it stops growing, so it never exceeds 2559 and cannot overflow.
        // For "99999" it goes 9, 99, 999 and stays there while p moves past the remaining digits.
        if (value <= 255) {
            value = value * 10 + static_cast<unsigned int>(*p - '0');
        }
    }
    // A minus sign is tolerated for zero alone: "-0" passes and "-1" fails.
    return negative ? value == 0 : value <= 255;
}

// Four numbers of 0 to 255 joined by dots at the start of host; whatever
// follows the fourth number is accepted.
bool isDottedQuad(const String& host)
{
    const char* p = host.array();
    const char* end = p + host.length();
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (p == end || *p != '.') {
                return false;
            }
            ++p;
        }
        if (!readOctet(p, end)) {
            return false;
        }
    }
    return true;
}

Address::AddrType classifyHost(const String& host)
{
    if (host == "localhost" || host == "localhost.localdomain" || host == "127.0.0.1") {
        return Address::IPV4_LOOPBACK;
    }
    if (host == "ip6-localhost" || host == "ip6-loopback") {
        return Address::IPV6_LOOPBACK;
    }
    return isDottedQuad(host) ? Address::IPV4 : Address::HOSTNAME;
}

// The kinds whose host is written inside square brackets.
bool isBracketed(Address::AddrType kind)
{
    switch (kind) {
    case Address::IPV6_LOOPBACK:
    case Address::IPV6:
    case Address::IPV6_ANY:
    case Address::IPV6_RESERVED1:
    case Address::IPV6_RESERVED2:
    case Address::IPV6_RESERVED3:
        return true;
    default:
        return false;
    }
}

// Tells IPv6 texts from the rest: even the shortest one, "::", has two colons, while names and
// dotted quads have none.
bool hasTwoColons(const String& host)
{
    unsigned int first = host.find(':');
    return first != String::npos && host.find(':', first + 1) != String::npos;
}

// An IPv6 host text, optionally followed by "%" and a zone, as bytes.
bool toIpv6(const String& host, unsigned char bytes[16], String& zone)
{
    // For "fe80::1%eth0" the zone is "eth0" and "fe80::1" is converted. Without a percent sign the
    // zone is cleared, so two hosts without zones compare as having equal ones.
    unsigned int percent = host.rfind('%');
    if (percent == String::npos) {
        zone.clear();
        return Socket::inet_pton(AF_INET6, host, bytes);
    }
    zone = host.substr(percent + 1);
    return Socket::inet_pton(AF_INET6, host.substr(0, percent), bytes);
}

// The three-way order of the two hosts' bytes; false when they cannot be
// compared (a host that does not convert, different zones).
bool compareHosts(const String& a, const String& b, int& order)
{
    // The first host picks the family. If the second belongs to the other one, its conversion or
    // the colon test below fails and the pair counts as not comparable.
    if (!hasTwoColons(a)) {
        unsigned char x[4];
        unsigned char y[4];
        if (!Socket::inet_pton(AF_INET, a, x) || !Socket::inet_pton(AF_INET, b, y)) {
            return false;
        }
        order = std::memcmp(x, y, sizeof x);
        return true;
    }
    if (!hasTwoColons(b)) {
        return false;
    }
    unsigned char x[16];
    unsigned char y[16];
    String zoneA;
    String zoneB;
    if (!toIpv6(a, x, zoneA) || !toIpv6(b, y, zoneB) || zoneA != zoneB) {
        return false;
    }
    order = std::memcmp(x, y, sizeof x);
    return true;
}

}  // namespace

Address::Address() : m_type(UNSET) {}

Address::Address(AddrType kind) : m_type(kind)
{
    switch (kind) {
    case IPV4_LOOPBACK:
        m_ip = "127.0.0.1";
        break;
    case IPV6_LOOPBACK:
        m_ip = "::1";
        break;
    case IPV4_ANY:
        m_ip = "0.0.0.0";
        break;
    case IPV6_ANY:
        m_ip = "::";
        break;
    case LOCALHOST:
        m_ip = "localhost";
        break;
    case HOSTNAME:
    case IPV4:
    case IPV6:
        // Leaves before the port is set, so these kinds start with an empty port instead of "0".
        return;
    default:
        // INVALID also lands here and becomes UNSET, so an invalid object has to be made another
        // way.
        m_type = UNSET;
        return;
    }
    m_port = "0";
}

Address::Address(AddrType kind, const String& ip, const String& port)
    : m_type(kind), m_ip(ip), m_port(port)
{
}

Address::Address(const String& text)
{
    unsigned int pos = String::npos;
    m_type = parseAddress(text, &pos);
    // A colon and at least one character must follow the host, so "host" and "host:" are both
    // refused. The colon test matters after brackets, where pos is the index just behind "]": in
    // "[::1]80" it points at the 8.
    if (m_type == INVALID || pos == String::npos || pos + 1 >= text.length() || text[pos] != ':') {
        makeInvalid();
        return;
    }
    // "host:80:tcp:x" gives port "80" and protocols "tcp:x", as later colons stay in the
    // protocols. An empty port before a second colon, as in "host::tcp", is refused.
    unsigned int next = text.find(':', pos + 1);
    if (next == String::npos) {
        m_port = text.substr(pos + 1);
    } else if (next == pos + 1) {
        makeInvalid();
    } else {
        m_port = text.substr(pos + 1, next - pos - 1);
        m_protos = text.substr(next + 1);
    }
}

Address::Address(const String& host, const String& port)
{
    unsigned int pos = String::npos;
    m_type = parseAddress(host, &pos);
    // pos is npos when the host used up the whole text. A bare "::1" has a colon at index 0 and is
    // refused, while "[::1]" passes.
    if (m_type == INVALID || pos != String::npos) {
        makeInvalid();
        return;
    }
    m_port = port;
}

Address::AddrType Address::parseAddress(const String& text, unsigned int* pos)
{
    if (text.starts('[')) {
        unsigned int close = text.find(']', 1);
        if (close == String::npos) {
            return INVALID;
        }
        m_ip = text.substr(1, close - 1);
        if (m_ip.empty()) {
            return INVALID;
        }
        *pos = close + 1 < text.length() ? close + 1 : String::npos;
        // The bracketed text is not examined, so "[::1]" is IPV6 here, whereas parseAddressString
        // reports IPV6_LOOPBACK for it.
        return IPV6;
    }
    if (text.find('[') != String::npos) {
        return INVALID;
    }
    unsigned int colon = text.find(':');
    *pos = colon;
    m_ip = colon == String::npos ? text : text.substr(0, colon);
    return classifyHost(m_ip);
}

void Address::makeInvalid()
{
    m_type = INVALID;
    m_ip.clear();
    m_port.clear();
    m_protos.clear();
}

String Address::toString() const
{
    String text;
    switch (m_type) {
    case IPV4_LOOPBACK:
    case HOSTNAME:
    case IPV4:
    case IPV4_RESERVED1:
    case IPV4_RESERVED2:
    case LOCALHOST:
        text = m_ip + ':' + m_port;
        break;
    default:
        if (!isBracketed(m_type)) {
            return "<invalid address>";
        }
        text = "[" + m_ip + "]:" + m_port;
        break;
    }
    if (!m_protos.empty()) {
        text += ':' + m_protos;
    }
    return text;
}

String Address::toStringWithoutProtos() const
{
    switch (m_type) {
    // A loopback's host text may be a name such as "localhost", so the number is written out
    // instead of m_ip.
    case IPV4_LOOPBACK:
        return String("127.0.0.1:") + m_port;
    case IPV6_LOOPBACK:
        return String("::1:") + m_port;
    case HOSTNAME:
    case IPV4:
    case IPV6:
        return m_ip + ':' + m_port;
    default:
        return "<invalid>";
    }
}

// Both re-parse the host through the host-and-port constructor, which takes
// a bare IPv6 host for an invalid one: hosts written in brackets keep their
// kind and host instead.
Address Address::setPort(const String& port) const
{
    if (isBracketed(m_type)) {
        Address result(*this);
        result.m_port = port;
        return result;
    }
    return Address(m_ip, m_protos.empty() ? port : String(port + ':' + m_protos));
}

Address Address::stripProtos() const
{
    if (isBracketed(m_type)) {
        Address result(*this);
        result.m_protos.clear();
        return result;
    }
    return Address(m_ip, m_port);
}

Address Address::appendProto(const String& proto) const
{
    Address result(*this);
    // An address without a host, such as an unset or invalid one, comes back unchanged.
    if (!m_ip.empty()) {
        result.m_protos = m_protos.empty() ? proto : String(m_protos + ':' + proto);
    }
    return result;
}

Address::AddrType Address::parseAddressString(const String& text, String& ip, String& port,
                                              String& protos)
{
    AddrType kind;
    String rest;
    if (text.starts('[')) {
        unsigned int close = text.find(']', 1);
        if (close == String::npos) {
            return INVALID;
        }
        ip = text.substr(1, close - 1);
        if (ip.empty()) {
            return INVALID;
        }
        if (ip == "::1") {
            kind = IPV6_LOOPBACK;
        } else if (checkIpv6(ip)) {
            kind = IPV6;
        } else {
            return INVALID;
        }
        rest = text.substr(close + 1);
    } else {
        if (text.find('[') != String::npos) {
            return INVALID;
        }
        unsigned int colon = text.find(':');
        ip = colon == String::npos ? text : text.substr(0, colon);
        // rest keeps its leading colon, so both branches hand the same form to the port parsing
        // below.
        rest = colon == String::npos ? String() : text.substr(colon);
        kind = classifyHost(ip);
    }
    port.clear();
    protos.clear();
    if (rest.empty()) {
        return kind;
    }
    if (rest[0] != ':') {
        return INVALID;
    }
    // Unlike the constructor, this accepts empty ports: "host:" gives an empty port, and
    // "host::tcp" an empty port with protocols "tcp".
    unsigned int next = rest.find(':', 1);
    if (next == String::npos) {
        port = rest.substr(1);
    } else {
        port = rest.substr(1, next - 1);
        protos = rest.substr(next + 1);
    }
    return kind;
}

Address Address::reassembleAddressString(AddrType kind, const String& ip, const String& port,
                                         const String& protos)
{
    Address result(kind);
    switch (kind) {
    case IPV4_LOOPBACK:
    case IPV6_LOOPBACK:
        break;
    case HOSTNAME:
    case IPV4:
    case IPV6:
        result.m_ip = ip;
        break;
    default:
        // Uses the constructor that stores the kind as given, because Address(INVALID) would yield
        // UNSET, which isValid accepts.
        return Address(INVALID, String(), String());
    }
    result.m_port = port;
    result.m_protos = protos;
    return result;
}

bool Address::operator==(const Address& other) const
{
    if (m_port != other.m_port) {
        return false;
    }
    if (!hasTwoColons(m_ip)) {
        return m_ip == other.m_ip;
    }
    int order = 0;
    return compareHosts(m_ip, other.m_ip, order) && order == 0;
}

// This and operator>= are both false for hosts that cannot be compared, such as names, so a false
// result from one does not imply the other.
bool Address::operator<=(const Address& other) const
{
    int order = 0;
    return compareHosts(m_ip, other.m_ip, order) && order <= 0;
}

bool Address::operator>=(const Address& other) const
{
    int order = 0;
    return compareHosts(m_ip, other.m_ip, order) && order >= 0;
}

}  // namespace z2iveroded
