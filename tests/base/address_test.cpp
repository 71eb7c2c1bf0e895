/*
 * Pins down how an Address is read from text, written back, changed and compared, and how
 * Socket::inet_pton converts hosts to bytes. Most tests run a table of rows through the same calls
 * and print the row's input or kind on failure, so a failing row can be told from its neighbours.
 * The kind ties the tests together: parsing or a constructor sets it, it decides how the address
 * is written, and a derived address may get a new one from its host. Each test builds its own
 * addresses, so they share no state and can run in any order.
 */
#include "libs/base/address.h"
#include "libs/base/socket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <string>

namespace z2iveroded {
namespace {

// Copies by length and not up to a terminator, so a stray zero byte inside a part would show as a
// difference.
std::string text(const String& s)
{
    return std::string(s.array(), s.length());
}

struct ParseCase {
    const char* input;
    Address::AddrType kind;
    const char* ip;
    const char* port;
    const char* protos;
};

TEST(AddressParsing, ClassifiesAndSplitsHostPortAndProtocols)
{
    const ParseCase cases[] = {
        {"host1:443", Address::HOSTNAME, "host1", "443", ""},
        {"10.0.0.1:80:tcp:udp", Address::IPV4, "10.0.0.1", "80", "tcp:udp"},
        {"[fe80::1]:443", Address::IPV6, "fe80::1", "443", ""},
        {"[::1]:80", Address::IPV6, "::1", "80", ""},
        {"localhost:8080", Address::IPV4_LOOPBACK, "localhost", "8080", ""},
        {"localhost.localdomain:1", Address::IPV4_LOOPBACK, "localhost.localdomain", "1", ""},
        {"127.0.0.1:1", Address::IPV4_LOOPBACK, "127.0.0.1", "1", ""},
        {"ip6-localhost:1", Address::IPV6_LOOPBACK, "ip6-localhost", "1", ""},
        {"ip6-loopback:1", Address::IPV6_LOOPBACK, "ip6-loopback", "1", ""},
        {"256.1.1.1:80", Address::HOSTNAME, "256.1.1.1", "80", ""},
        {"1.2.3:80", Address::HOSTNAME, "1.2.3", "80", ""},
        {"1.2.3.4x:80", Address::IPV4, "1.2.3.4x", "80", ""},
        {":80", Address::HOSTNAME, "", "80", ""},
        // What "%d.%d.%d.%d" accepts: blanks before a number, signs, zeros.
        {" 1. 2.+3.004:80", Address::IPV4, " 1. 2.+3.004", "80", ""},
        {"-0.0.0.0:80", Address::IPV4, "-0.0.0.0", "80", ""},
        {"-1.0.0.0:80", Address::HOSTNAME, "-1.0.0.0", "80", ""},
        {"1 .2.3.4:80", Address::HOSTNAME, "1 .2.3.4", "80", ""},
        // Numbers far beyond int stay out of range instead of wrapping.
        {"4294967297.1.1.1:80", Address::HOSTNAME, "4294967297.1.1.1", "80", ""},
        {"1.1.1.99999999999999999999:80", Address::HOSTNAME, "1.1.1.99999999999999999999", "80", ""},
        {"10.0.0.1:80:", Address::IPV4, "10.0.0.1", "80", ""},
    };
    for (const auto& c : cases) {
        Address a{String(c.input)};
        EXPECT_EQ(c.kind, a.getType()) << c.input;
        EXPECT_EQ(c.ip, text(a.getIp())) << c.input;
        EXPECT_EQ(c.port, text(a.getPort())) << c.input;
        EXPECT_EQ(c.protos, text(a.getProtos())) << c.input;
    }
}

TEST(AddressParsing, RejectsTextsWithoutAUsablePortOrWithStrayBrackets)
{
    // In order: no colon, nothing after the colon, an empty port before a protocol, empty
    // brackets, brackets without a port, brackets that do not open the text, a bracket left open,
    // and text between the bracket and the port. An empty host is refused only in its bracketed
    // form, since ":80" parses above.
    const char* inputs[] = {"host", "host:", "host::tcp", "[]:80", "[::1]", "a[b]:80", "[::1", "[::1]x80"};
    for (const char* input : inputs) {
        // Braces, because Address a(String(input)) would declare a function taking a String.
        Address a{String(input)};
        EXPECT_EQ(Address::INVALID, a.getType()) << input;
        EXPECT_FALSE(a.isValid()) << input;
        // A refused text leaves no parts behind, not even a host that could be read before the
        // error, as in "host:".
        EXPECT_TRUE(a.getIp().empty()) << input;
        EXPECT_TRUE(a.getPort().empty()) << input;
        EXPECT_TRUE(a.getProtos().empty()) << input;
    }
}

TEST(AddressParsing, HostAndPortFormWantsBracketsForIpv6AndKeepsThePortText)
{
    // The brackets are wanted even though the port comes as an argument of its own. The port is
    // stored as it stands, without a check for digits, so "not-a-port" survives.
    EXPECT_EQ(Address::INVALID, Address(String("fe80::1"), String("80")).getType());
    Address v6(String("[fe80::1]"), String("80"));
    EXPECT_EQ(Address::IPV6, v6.getType());
    EXPECT_EQ("fe80::1", text(v6.getIp()));
    Address named(String("example"), String("not-a-port"));
    EXPECT_EQ(Address::HOSTNAME, named.getType());
    EXPECT_EQ("not-a-port", text(named.getPort()));
    EXPECT_EQ(Address::INVALID, Address(String("[fe80::1]x"), String("80")).getType());
}

TEST(AddressText, WritesWhatItParsed)
{
    const char* inputs[] = {"host1:443", "10.0.0.1:80:tcp:udp", "[fe80::1]:443", "localhost:8080"};
    for (const char* input : inputs) {
        EXPECT_EQ(input, text(Address(String(input)).toString())) << input;
    }
    EXPECT_EQ("10.0.0.1:80", text(Address(String("10.0.0.1:80:tcp:udp")).toStringWithoutProtos()));
    EXPECT_EQ("127.0.0.1:8080", text(Address(String("localhost:8080")).toStringWithoutProtos()));
    EXPECT_EQ("::1:1", text(Address(String("ip6-localhost:1")).toStringWithoutProtos()));
    EXPECT_EQ("fe80::1:443", text(Address(String("[fe80::1]:443")).toStringWithoutProtos()));
}

struct KindCase {
    Address::AddrType kind;
    // Differs from kind where the constructor does not accept a kind without a host and ends as
    // UNSET.
    Address::AddrType resultKind;
    const char* written;
};

TEST(AddressText, WellKnownAddressesAndUnwritableKinds)
{
    // The loopback kinds, IPV6_ANY and LOCALHOST bring their own host and port 0. HOSTNAME and
    // IPV6 keep their kind with empty parts, which leaves just the punctuation, ":" and "[]:".
    // IPV4_ANY keeps its kind too, but toString() has no text for it.
    const KindCase cases[] = {
        {Address::IPV4_LOOPBACK, Address::IPV4_LOOPBACK, "127.0.0.1:0"},
        {Address::IPV6_LOOPBACK, Address::IPV6_LOOPBACK, "[::1]:0"},
        {Address::IPV4_ANY, Address::IPV4_ANY, "<invalid address>"},
        {Address::IPV6_ANY, Address::IPV6_ANY, "[::]:0"},
        {Address::LOCALHOST, Address::LOCALHOST, "localhost:0"},
        {Address::HOSTNAME, Address::HOSTNAME, ":"},
        {Address::IPV6, Address::IPV6, "[]:"},
        {Address::INVALID, Address::UNSET, "<invalid address>"},
        {Address::IPV4_RESERVED1, Address::UNSET, "<invalid address>"},
        {static_cast<Address::AddrType>(20), Address::UNSET, "<invalid address>"},
    };
    for (const auto& c : cases) {
        Address a(c.kind);
        EXPECT_EQ(c.resultKind, a.getType()) << c.kind;
        EXPECT_EQ(c.written, text(a.toString())) << c.kind;
    }
    // The two writers cover different kinds and use different markers: IPV6_ANY is "[::]:0" in
    // toString() and "<invalid>" here.
    EXPECT_EQ("<invalid>", text(Address(Address::IPV6_ANY).toStringWithoutProtos()));
    // Given a host and port, the reserved kinds can be written, and the kind alone picks the form:
    // no brackets for IPV4_RESERVED2, brackets for IPV6_RESERVED3.
    EXPECT_EQ("1.2.3.4:5", text(Address(Address::IPV4_RESERVED2, "1.2.3.4", "5").toString()));
    EXPECT_EQ("[fe80::2]:5", text(Address(Address::IPV6_RESERVED3, "fe80::2", "5").toString()));
}

TEST(AddressText, UnsetAddressIsValidButNotWritable)
{
    Address a;
    EXPECT_EQ(Address::UNSET, a.getType());
    // UNSET counts as valid, so isValid() does not promise that toString() gives a usable text.
    EXPECT_TRUE(a.isValid());
    EXPECT_FALSE(a.isIPv4());
    EXPECT_FALSE(a.isIPv6());
    EXPECT_EQ("<invalid address>", text(a.toString()));
}

TEST(AddressDerived, ChangesOneFieldAndKeepsIpv6Valid)
{
    Address v6(String("[fe80::1]:443:tcp"));
    // setPort() returns a new address and leaves v6 as it was, which is why the checks on v6 below
    // still expect port 443 and tcp.
    Address moved = v6.setPort("80");
    EXPECT_EQ(Address::IPV6, moved.getType());
    EXPECT_EQ("[fe80::1]:80:tcp", text(moved.toString()));
    EXPECT_EQ("80", text(moved.getPort()));
    EXPECT_EQ("[fe80::1]:443", text(v6.stripProtos().toString()));
    // A colon joins the new protocol to those already there; an address without protocols takes it
    // alone, as host:1 does with x below.
    EXPECT_EQ("[fe80::1]:443:tcp:udp", text(v6.appendProto("udp").toString()));
    EXPECT_EQ("host:1:x", text(Address(String("host:1")).appendProto("x").toString()));
    Address unset;
    // There is no host to attach a protocol to, so the call changes nothing.
    EXPECT_EQ(Address::UNSET, unset.appendProto("x").getType());
    EXPECT_TRUE(unset.appendProto("x").getProtos().empty());
}

// Every kind with a host of its own shape, port 443 and, where a host
// exists, the protocols tcp; then setPort("80") and stripProtos().
TEST(AddressDerived, ReparseTheHostForEveryKindButTheBracketedOnes)
{
    // The moved fields describe the result of setPort("80"); stripped is taken from the source and
    // so still has port 443.
    struct Case {
        Address::AddrType kind;
        const char* ip;
        Address::AddrType movedKind;
        const char* moved;
        const char* movedWithoutProtos;
        const char* movedPort;
        const char* stripped;
    };
    const Case cases[] = {
        {Address::INVALID, "", Address::HOSTNAME, ":80", ":80", "80", ":443"},
        {Address::IPV4_LOOPBACK, "127.0.0.1", Address::IPV4_LOOPBACK, "127.0.0.1:80:tcp", "127.0.0.1:80:tcp",
         "80:tcp", "127.0.0.1:443"},
        {Address::IPV6_LOOPBACK, "::1", Address::IPV6_LOOPBACK, "[::1]:80:tcp", "::1:80", "80", "[::1]:443"},
        {Address::HOSTNAME, "host1", Address::HOSTNAME, "host1:80:tcp", "host1:80:tcp", "80:tcp", "host1:443"},
        {Address::IPV4, "10.0.0.1", Address::IPV4, "10.0.0.1:80:tcp", "10.0.0.1:80:tcp", "80:tcp", "10.0.0.1:443"},
        {Address::IPV6, "fe80::1", Address::IPV6, "[fe80::1]:80:tcp", "fe80::1:80", "80", "[fe80::1]:443"},
        {Address::IPV4_ANY, "0.0.0.0", Address::IPV4, "0.0.0.0:80:tcp", "0.0.0.0:80:tcp", "80:tcp", "0.0.0.0:443"},
        {Address::IPV4_RESERVED1, "10.0.0.7", Address::IPV4, "10.0.0.7:80:tcp", "10.0.0.7:80:tcp", "80:tcp",
         "10.0.0.7:443"},
        {Address::IPV4_RESERVED2, "name", Address::HOSTNAME, "name:80:tcp", "name:80:tcp", "80:tcp", "name:443"},
        {Address::IPV6_ANY, "::", Address::IPV6_ANY, "[::]:80:tcp", "<invalid>", "80", "[::]:443"},
        {Address::IPV6_RESERVED1, "fe80::a", Address::IPV6_RESERVED1, "[fe80::a]:80:tcp", "<invalid>", "80",
         "[fe80::a]:443"},
        {Address::IPV6_RESERVED2, "fe80::b", Address::IPV6_RESERVED2, "[fe80::b]:80:tcp", "<invalid>", "80",
         "[fe80::b]:443"},
        {Address::IPV6_RESERVED3, "fe80::c", Address::IPV6_RESERVED3, "[fe80::c]:80:tcp", "<invalid>", "80",
         "[fe80::c]:443"},
        {Address::LOCALHOST, "localhost", Address::IPV4_LOOPBACK, "localhost:80:tcp", "127.0.0.1:80:tcp", "80:tcp",
         "localhost:443"},
        {Address::UNSET, "", Address::HOSTNAME, ":80", ":80", "80", ":443"},
    };
    for (const Case& c : cases) {
        const Address source = Address(c.kind, c.ip, "443").appendProto("tcp");
        const Address moved = source.setPort("80");
        EXPECT_EQ(c.movedKind, moved.getType()) << c.kind;
        EXPECT_EQ(c.moved, text(moved.toString())) << c.kind;
        EXPECT_EQ(c.movedWithoutProtos, text(moved.toStringWithoutProtos())) << c.kind;
        EXPECT_EQ(c.movedPort, text(moved.getPort())) << c.kind;
        EXPECT_EQ(c.stripped, text(source.stripProtos().toString())) << c.kind;
        EXPECT_TRUE(source.stripProtos().getProtos().empty()) << c.kind;
    }
}

TEST(AddressDerived, WellKnownAddressesTakeTheKindOfTheirHost)
{
    const Address any = Address(Address::IPV4_ANY).setPort("80");
    EXPECT_EQ(Address::IPV4, any.getType());
    EXPECT_EQ("0.0.0.0:80", text(any.toString()));
    const Address local = Address(Address::LOCALHOST).setPort("80");
    EXPECT_EQ(Address::IPV4_LOOPBACK, local.getType());
    EXPECT_EQ("localhost:80", text(local.toString()));
    EXPECT_EQ("127.0.0.1:80", text(local.toStringWithoutProtos()));
    EXPECT_EQ(Address::IPV4_LOOPBACK, Address(Address::LOCALHOST).stripProtos().getType());
}

TEST(AddressLenientParser, AcceptsHostsWithoutPortAndChecksBracketedHosts)
{
    struct Case {
        const char* input;
        Address::AddrType kind;
        const char* ip;
        const char* port;
        const char* protos;
    };
    // parseAddressString() takes a host without a port, which the Address constructor refuses, and
    // hands the parts back through its three String arguments.
    const Case cases[] = {
        {"[::1]:80:x", Address::IPV6_LOOPBACK, "::1", "80", "x"},
        {"host", Address::HOSTNAME, "host", "", ""},
        {"[fe80::1]", Address::IPV6, "fe80::1", "", ""},
        {"1.2.3.4:99", Address::IPV4, "1.2.3.4", "99", ""},
        {"localhost:1:a:b", Address::IPV4_LOOPBACK, "localhost", "1", "a:b"},
    };
    for (const auto& c : cases) {
        // Filled beforehand so that a part left untouched shows up: for "host", port and protos
        // must come back empty, not "stale".
        String ip("stale");
        String port("stale");
        String protos("stale");
        EXPECT_EQ(c.kind, Address::parseAddressString(c.input, ip, port, protos)) << c.input;
        EXPECT_EQ(c.ip, text(ip)) << c.input;
        EXPECT_EQ(c.port, text(port)) << c.input;
        EXPECT_EQ(c.protos, text(protos)) << c.input;
    }
    // The last two have proper brackets but no IPv6 address in them: one has "::" twice, the other
    // a group of five digits. For a refused text only the kind is checked, not the three strings.
    const char* invalid[] = {"[::1]x", "[]", "[::1", "a[b", "[1::2::3]:80", "[12345::1]:80"};
    for (const char* input : invalid) {
        String ip;
        String port;
        String protos;
        EXPECT_EQ(Address::INVALID, Address::parseAddressString(input, ip, port, protos)) << input;
    }
}

TEST(AddressLenientParser, ReassemblesKnownKinds)
{
    EXPECT_EQ("127.0.0.1:5:t",
              text(Address::reassembleAddressString(Address::IPV4_LOOPBACK, "x", "5", "t").toString()));
    EXPECT_EQ("[fe80::1]:5",
              text(Address::reassembleAddressString(Address::IPV6, "fe80::1", "5", "").toString()));
    EXPECT_EQ(Address::INVALID,
              Address::reassembleAddressString(Address::IPV4_ANY, "0.0.0.0", "5", "").getType());
}

// Three separate results, because two addresses can be unequal and still have no order, with both
// <= and >= false.
struct CompareCase {
    const char* a;
    const char* b;
    bool equal;
    bool lessOrEqual;
    bool greaterOrEqual;
};

TEST(AddressComparison, ComparesHostsNumericallyAndNotAbove)
{
    const CompareCase cases[] = {
        {"[fe80::0001]:80", "[fe80::1]:80", true, true, true},
        {"[fe80::1%en0]:80", "[fe80::1]:80", false, false, false},
        {"[fe80::1%en0]:80", "[fe80::1%en0]:80", true, true, true},
        {"1.2.3.4:80", "1.2.3.4:81", false, true, true},
        {"10.0.0.2:1", "10.0.0.1:1", false, false, true},
        {"10.0.0.1:1", "10.0.0.2:1", false, true, false},
        {"9.0.0.1:1", "10.0.0.1:1", false, true, false},
        {"host:1", "10.0.0.1:1", false, false, false},
        {"10.0.0.1:1", "host:1", false, false, false},
        {"127.0.0.1:1", "localhost:1", false, false, false},
        {"[fe80::2]:1", "[fe80::10]:1", false, true, false},
        {"[fe80::1]:1", "1.2.3.4:1", false, false, false},
        {"host:1", "host:1", true, false, false},
    };
    for (const auto& c : cases) {
        Address a{String(c.a)};
        Address b{String(c.b)};
        EXPECT_EQ(c.equal, a == b) << c.a << " == " << c.b;
        EXPECT_EQ(c.lessOrEqual, a <= b) << c.a << " <= " << c.b;
        EXPECT_EQ(c.greaterOrEqual, a >= b) << c.a << " >= " << c.b;
    }
}

TEST(SocketInetPton, ConvertsOnlyTheTwoInternetFamilies)
{
    unsigned char v4[4] = {};
    EXPECT_TRUE(Socket::inet_pton(AF_INET, "1.2.3.4", v4));
    // The bytes come in network order, the first number of the address in the first byte.
    EXPECT_EQ(1, v4[0]);
    EXPECT_EQ(2, v4[1]);
    EXPECT_EQ(3, v4[2]);
    EXPECT_EQ(4, v4[3]);
    unsigned char v6[16] = {};
    EXPECT_TRUE(Socket::inet_pton(AF_INET6, "::1", v6));
    // ::1 is fifteen zero bytes followed by a 1, so the last byte is the one that tells.
    EXPECT_EQ(1, v6[15]);
    // The 7 marks the first byte, to show that an unsupported family leaves the buffer alone.
    unsigned char untouched[16] = {7};
    EXPECT_FALSE(Socket::inet_pton(AF_UNIX, "1.2.3.4", untouched));
    EXPECT_EQ(7, untouched[0]);
    EXPECT_FALSE(Socket::inet_pton(AF_INET, "1.2.3", v4));
}

}  // namespace
}  // namespace z2iveroded
