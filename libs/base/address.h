// A network address value: a kind, a host text (name or numeric address),
// a port text and an optional suffix of protocol names. Written and parsed
// as host:port[:protocols], IPv6 hosts inside square brackets. It never
// resolves names and never touches the network; no operation throws.
#pragma once

#include "libs/base/string.h"

namespace z2iveroded {

class Address {
public:
    enum AddrType : int {
        INVALID = 0,
        IPV4_LOOPBACK = 1,
        IPV6_LOOPBACK = 2,
        HOSTNAME = 3,
        IPV4 = 4,
        IPV6 = 5,
        IPV4_ANY = 6,
        IPV4_RESERVED1 = 7,
        IPV4_RESERVED2 = 8,
        IPV6_ANY = 9,
        IPV6_RESERVED1 = 10,
        IPV6_RESERVED2 = 11,
        IPV6_RESERVED3 = 12,
        LOCALHOST = 13,
        UNSET = 14,
    };

    // UNSET, all texts empty.
    Address();
    // A well-known address with port "0" (loopbacks, the "any" addresses,
    // localhost); HOSTNAME, IPV4 and IPV6 keep the kind with empty texts;
    // every other kind gives UNSET.
    explicit Address(AddrType kind);
    // Stores the three texts unchanged, without validation.
    Address(AddrType kind, const String& ip, const String& port);
    // host:port[:protocols]; INVALID with empty texts when it does not parse.
    explicit Address(const String& text);
    // The host alone (IPv6 in brackets) and the port text stored unchanged.
    Address(const String& host, const String& port);

    AddrType getType() const { return m_type; }
    String getIp() const { return m_ip; }
    String getPort() const { return m_port; }
    String getProtos() const { return m_protos; }

    bool isIPv4() const { return m_type == IPV4 || m_type == IPV4_LOOPBACK; }
    bool isIPv6() const { return m_type == IPV6 || m_type == IPV6_LOOPBACK; }
    // Every kind but INVALID, so an unset address counts as valid.
    bool isValid() const { return m_type != INVALID; }

    // host:port or [host]:port, then ":" and the protocols when there are
    // some; "<invalid address>" for INVALID, IPV4_ANY and UNSET.
    String toString() const;
    // host:port without brackets or protocols, loopbacks written as numbers;
    // "<invalid>" for kinds other than the loopbacks, HOSTNAME, IPV4, IPV6.
    String toStringWithoutProtos() const;

    // New addresses from the host re-parsed as by Address(host, port), so a
    // kind may change (LOCALHOST becomes IPV4_LOOPBACK, IPV4_ANY becomes
    // IPV4). setPort passes port, ":" and the protocols as the port text when
    // there are protocols; stripProtos passes the port text alone. Kinds
    // written in brackets keep their kind and host and change just the field.
    Address setPort(const String& port) const;
    Address stripProtos() const;
    // The protocol appended after those already held.
    Address appendProto(const String& proto) const;

    // The lenient parser: fills ip, port and protos and returns the kind; a
    // port is optional here. The outputs are meaningless for INVALID.
    static AddrType parseAddressString(const String& text, String& ip, String& port, String& protos);
    // Address(kind) with the texts given (loopbacks keep their numeric host);
    // INVALID for kinds other than the loopbacks, HOSTNAME, IPV4 and IPV6.
    static Address reassembleAddressString(AddrType kind, const String& ip, const String& port,
                                           const String& protos);

    // Equal ports and equal hosts: IPv6 hosts (two colons or more) as bytes
    // with equal zones, other hosts as texts. Kinds and protocols are ignored.
    bool operator==(const Address& other) const;
    // Numeric order of the hosts' bytes (IPv4, or IPv6 with equal zones);
    // false when either host does not convert. Ports are ignored.
    bool operator<=(const Address& other) const;
    bool operator>=(const Address& other) const;

private:
    // Sets m_ip from the host part of text and returns its kind; *pos gets
    // the index where the host part ends, npos when it runs to the end.
    AddrType parseAddress(const String& text, unsigned int* pos);
    void makeInvalid();

    AddrType m_type;
    String m_ip;
    String m_port;
    String m_protos;
};

}  // namespace z2iveroded
