/*
 * Checks how Socket turns an Address into a socket address and back. The lookup cases call
 * DNSLookup, which fills a LookupInfo on success, and on failure they compare the messages it
 * logged, taken from a LogCapture that must exist before the call. The other cases feed hand-built
 * address structures to sockaddrtoaddress and inet_ntop. One case starts this same test program
 * again without a network, to get a resolver failure that does not depend on the machine.
 */
#include "libs/base/socket.h"

#include "tests/support/logcapture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

namespace z2iveroded {
namespace {

Address hostAndPort(const char* host, const char* port)
{
    return Address(String(host), String(port));
}

std::vector<std::string> lookupErrors(const z2test::LogCapture& capture)
{
    return capture.texts("Socket", "DNSLookup");
}

TEST(DNSLookup, AnEmptyPortFailsInEveryMode)
{
    for (Socket::Mode mode : {Socket::TCP, Socket::UDP, Socket::ICMP}) {
        // A fresh capture for each mode, so the comparison also proves that the mode logged
        // exactly one message.
        z2test::LogCapture capture;
        LookupInfo info;
        EXPECT_FALSE(Socket::DNSLookup(Address(Address::HOSTNAME, String("localhost"), String()), info, mode, true));
        EXPECT_EQ(std::vector<std::string>{"port is empty"}, lookupErrors(capture)) << mode;
    }
}

TEST(DNSLookup, ANumericHostGivesOneStreamAddress)
{
    LookupInfo info;
    ASSERT_TRUE(Socket::DNSLookup(hostAndPort("127.0.0.1", "8080"), info, Socket::TCP, true));
    EXPECT_EQ(AF_INET, info.family);
    EXPECT_EQ(SOCK_STREAM, info.type);
    EXPECT_EQ(IPPROTO_TCP, info.protocol);
    // The length is that of the IPv4 structure, not of the larger storage that can hold any
    // family.
    EXPECT_EQ(sizeof(sockaddr_in), info.length);
    const sockaddr_in& address = reinterpret_cast<const sockaddr_in&>(info.address);
    // Address and port are kept in network byte order, hence htonl and htons on the expected side.
    EXPECT_EQ(htonl(INADDR_LOOPBACK), address.sin_addr.s_addr);
    EXPECT_EQ(htons(8080), address.sin_port);
}

// In these rows preference 1 takes an IPv4 address, while 2 refuses that same address but takes an
// IPv6 one. Preference 3 settles on IPv4 for localhost, and 4 accepts ::1.
TEST(DNSLookup, TheFamilyPreferencePicksOrRefuses)
{
    const struct {
        const char* host;
        unsigned int preference;
        Socket::Mode mode;
        int family;  // 0: the lookup fails
        const char* error;
    } cases[] = {
        {"127.0.0.1", 2, Socket::TCP, 0, "no address match in 1"},
        {"127.0.0.1", 1, Socket::TCP, AF_INET, nullptr},
        {"[::1]", 2, Socket::UDP, AF_INET6, nullptr},
        {"localhost", 3, Socket::TCP, AF_INET, nullptr},
        {"[::1]", 4, Socket::UDP, AF_INET6, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.host) + " preference " + std::to_string(c.preference));
        z2test::LogCapture capture;
        LookupInfo info;
        info.familyPreference = c.preference;
        EXPECT_EQ(c.family != 0, Socket::DNSLookup(hostAndPort(c.host, "53"), info, c.mode, true));
        if (c.family != 0) {
            EXPECT_EQ(c.family, info.family);
            EXPECT_EQ(c.mode == Socket::UDP ? SOCK_DGRAM : SOCK_STREAM, info.type);
        } else {
            // Only rows with family 0 carry an error text; building a string from the null of the
            // other rows would be undefined.
            EXPECT_EQ(std::vector<std::string>{c.error}, lookupErrors(capture));
        }
    }
}

TEST(DNSLookup, ALocalAddressIsLookedUpForBinding)
{
    LookupInfo info;
    ASSERT_TRUE(Socket::DNSLookup(hostAndPort("0.0.0.0", "0"), info, Socket::UDP, false));
    EXPECT_EQ(AF_INET, info.family);
    EXPECT_EQ(SOCK_DGRAM, info.type);
}

// Run again inside a private network namespace, where no resolver can be
// reached: the lookup of a name that no file knows fails there.
TEST(DNSLookup, ANameThatDoesNotResolveFailsWithTheResolversMessage)
{
    // The inner run: the variable is set only on the command line built below, so this branch does
    // the real check and returns before it could start another process.
    if (std::getenv("Z2_PRIVATE_NETWORK") != nullptr) {
        z2test::LogCapture capture;
        LookupInfo info;
        EXPECT_FALSE(Socket::DNSLookup(hostAndPort("nowhere.invalid", "80"), info, Socket::TCP, true));
        const std::vector<std::string> errors = lookupErrors(capture);
        ASSERT_EQ(1u, errors.size());
        EXPECT_EQ(0u, errors[0].find("getaddrinfo() ")) << errors[0];
        // Longer than the bare prefix, so some text from the resolver must follow it.
        EXPECT_GT(errors[0].size(), std::strlen("getaddrinfo() "));
        return;
    }
    // Tries the namespace with a harmless command first, so that a system which forbids it skips
    // the case instead of failing it.
    if (::system("unshare -r -n true >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "no private network namespace can be made here";
    }
    char self[PATH_MAX] = {};
    // readlink writes no terminator; the zeroed array and the spare byte supply it. The path is
    // resolved here because /proc/self/exe would name another program inside the shell.
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    // The filter repeats this case's name, so rename both together: a filter that matches nothing
    // would run no check at all.
    const std::string command = std::string("Z2_PRIVATE_NETWORK=1 unshare -r -n ") + self +
                                " --gtest_filter=DNSLookup.ANameThatDoesNotResolveFailsWithTheResolversMessage"
                                " >/dev/null 2>&1";
    const int status = ::system(command.c_str());
    // system returns a wait status, not an exit code, so it has to be taken apart before the
    // comparison with 0.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
}

sockaddr_storage ipv6(const char* text, int port)
{
    sockaddr_storage storage{};
    sockaddr_in6& address = reinterpret_cast<sockaddr_in6&>(storage);
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET6, text, &address.sin6_addr);
    return storage;
}

TEST(SockaddrToAddress, ConvertsEachFamily)
{
    sockaddr_storage ipv4Storage{};
    sockaddr_in& ipv4 = reinterpret_cast<sockaddr_in&>(ipv4Storage);
    ipv4.sin_family = AF_INET;
    ipv4.sin_port = htons(443);
    ::inet_pton(AF_INET, "127.0.0.1", &ipv4.sin_addr);
    const Address fromIpv4 = Socket::sockaddrtoaddress(ipv4Storage);
    EXPECT_EQ(Address::IPV4, fromIpv4.getType());
    EXPECT_EQ(String("127.0.0.1"), fromIpv4.getIp());
    EXPECT_EQ(String("443"), fromIpv4.getPort());

    const Address loopback = Socket::sockaddrtoaddress(ipv6("::1", 80));
    EXPECT_TRUE(loopback.isIPv6());
    EXPECT_EQ(String("::1"), loopback.getIp());
    EXPECT_EQ(String("80"), loopback.getPort());

    const Address mapped = Socket::sockaddrtoaddress(ipv6("::ffff:10.0.0.1", 8));
    EXPECT_EQ(Address::IPV6, mapped.getType());
    EXPECT_EQ(String("10.0.0.1"), mapped.getIp());
    EXPECT_EQ(String("[10.0.0.1]:8"), mapped.toString());

    // A family that is neither IPv4 nor IPv6 gives an UNSET address, not an exception.
    sockaddr_storage local{};
    reinterpret_cast<sockaddr_un&>(local).sun_family = AF_UNIX;
    const Address unset = Socket::sockaddrtoaddress(local);
    EXPECT_EQ(Address::UNSET, unset.getType());
    EXPECT_EQ(String("<invalid address>"), unset.toString());
}

TEST(InetNtop, WritesIpv6InBracketsAndRefusesOtherFamilies)
{
    in6_addr loopback = in6addr_loopback;
    String text;
    EXPECT_TRUE(Socket::inet_ntop(AF_INET6, &loopback, text));
    EXPECT_EQ(String("[::1]"), text);
    in_addr ipv4{htonl(INADDR_LOOPBACK)};
    EXPECT_TRUE(Socket::inet_ntop(AF_INET, &ipv4, text));
    EXPECT_EQ(String("127.0.0.1"), text);
    EXPECT_FALSE(Socket::inet_ntop(AF_UNIX, &ipv4, text));
    EXPECT_TRUE(text.empty());
}

}  // namespace
}  // namespace z2iveroded
