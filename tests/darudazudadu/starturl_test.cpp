// What a start URL names, as the run reads it: the parts of a URL that can
// be served, and the reason and the one ERROR line of one that cannot.
#include "apps/darudazudadu/starturl.h"

#include "tests/support/logcapture.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace z2iveroded;

namespace {

const char* const version = "8.9.0.33";

std::string text(const String& s)
{
    return std::string(s.array(), s.length());
}

String bytes(const std::string& s)
{
    return String(s.data(), static_cast<unsigned int>(s.size())).clone();
}

// The host and the port that libcurl reads from a URL, as
// "host|port" ("|" alone when it refuses the URL).
std::string libcurlReads(const String& url)
{
    const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
    if (curl_url_set(handle.get(), CURLUPART_URL, url.str(), 0) != CURLUE_OK) {
        return "|";
    }
    std::string read;
    for (CURLUPart part : {CURLUPART_HOST, CURLUPART_PORT}) {
        char* value = nullptr;
        if (curl_url_get(handle.get(), part, &value, 0) == CURLUE_OK) {
            read += value;
            curl_free(value);
        }
        read += part == CURLUPART_HOST ? "|" : "";
    }
    return read;
}

// What the request names to libcurl is the judged host and port.
void expectLibcurlReadsTheGateway(const StartUrl& start)
{
    const std::string host = text(start.getHost());
    const std::string gateway = text(start.getGateway());
    const std::string bracketed = host.find(':') == std::string::npos ? host : "[" + host + "]";
    ASSERT_EQ(0u, gateway.compare(0, bracketed.size(), bracketed)) << gateway;
    const std::string port = gateway.size() > bracketed.size() ? gateway.substr(bracketed.size() + 1) : "";
    EXPECT_EQ(bracketed + "|" + port, libcurlReads(start.getRequest().getFullUri()));
}

struct Served {
    std::string url;
    std::string identity;
    std::string gateway;
    std::string host;
    std::string request;
};

TEST(StartUrl, NamesOneGatewayAndTheIdentityAsWritten)
{
    const Served cases[] = {
        {"nuvora://alice@gw.example:8443/m?x=1#top", "alice", "gw.example:8443", "gw.example",
         "https://gw.example:8443/m?x=1&clientversion=8.9.0.33#top"},
        {"https://gw.example/m?clientversion=1.0&lang=fr", "", "gw.example", "gw.example",
         "https://gw.example/m?clientversion=8.9.0.33&lang=fr"},
        // The host of an IPv6 address is the address, as libcurl names it
        // to its cookies.
        {"nuvora://alice@[::1]:8443/m", "alice", "[::1]:8443", "::1", "https://[::1]:8443/m?clientversion=8.9.0.33"},
        {"x://[::ffff:127.0.0.1]/", "", "[::ffff:127.0.0.1]", "::ffff:127.0.0.1",
         "https://[::ffff:127.0.0.1]/?clientversion=8.9.0.33"},
        // Escapes in the user name stay escaped; every byte of a cookie
        // value may be a user name's, a password's included. An empty port
        // is the scheme's.
        {"x://a%3Bb!$&'()*+=:pw@h.example:/p", "a%3Bb!$&'()*+=:pw", "h.example", "h.example",
         "https://h.example/p?clientversion=8.9.0.33"},
        {"x://@h:65535", "", "h:65535", "h", "https://h:65535?clientversion=8.9.0.33"},
        // No scheme: the authority follows "//" all the same.
        {"//alice@h/m", "alice", "h", "h", "https://h/m?clientversion=8.9.0.33"},
        {"x://caf%C3%A9@127.0.0.1/caf\xc3\xa9", "caf%C3%A9", "127.0.0.1", "127.0.0.1",
         "https://127.0.0.1/caf\xc3\xa9?clientversion=8.9.0.33"},
    };
    for (const Served& c : cases) {
        SCOPED_TRACE(c.url);
        z2test::LogCapture log;
        const StartUrl start = StartUrl::read(bytes(c.url), version);
        EXPECT_EQ(c.identity, text(start.getIdentity()));
        EXPECT_EQ(c.gateway, text(start.getGateway()));
        EXPECT_EQ(c.host, text(start.getHost()));
        EXPECT_EQ(c.request, text(start.getRequest().getFullUri()));
        expectLibcurlReadsTheGateway(start);
        EXPECT_TRUE(log.errors().empty());
    }
}

struct Spelled {
    std::string gateway;  // as the URL writes it
    std::string judged;
    std::string host;
};

// A host is served in the one spelling that libcurl reads as it is, which
// the request, the cookie's domain and the module all take.
TEST(StartUrl, SpellsTheHostOnceAsLibcurlReadsIt)
{
    const Spelled cases[] = {
        // libcurl keeps the case of a name, and the resolver and the cookie
        // store ignore it.
        {"GW.Example:8443", "GW.Example:8443", "GW.Example"},
        {"LocalHost", "LocalHost", "LocalHost"},
        {"a-b_c~d.example", "a-b_c~d.example", "a-b_c~d.example"},
        // Numbers in a name that is not all numbers are no address.
        {"1.2.3.4.example", "1.2.3.4.example", "1.2.3.4.example"},
        {"foo.0x7f", "foo.0x7f", "foo.0x7f"},
        {"1e2.1.1.1", "1e2.1.1.1", "1e2.1.1.1"},
        {"255.255.255.255", "255.255.255.255", "255.255.255.255"},
        {"10.0.0.1:08443", "10.0.0.1:8443", "10.0.0.1"},
        {"h:0", "h:0", "h"},
        {"h:", "h", "h"},
        // An IPv6 address in the C library's text, which libcurl keeps.
        {"[0:0:0:0:0:0:0:1]", "[::1]", "::1"},
        {"[0::1]:0443", "[::1]:443", "::1"},
        {"[::FFFF:127.0.0.1]", "[::ffff:127.0.0.1]", "::ffff:127.0.0.1"},
        {"[::ffff:7f00:1]", "[::ffff:127.0.0.1]", "::ffff:127.0.0.1"},
        {"[2001:DB8:0:0:1:0:0:1]", "[2001:db8::1:0:0:1]", "2001:db8::1:0:0:1"},
    };
    for (const Spelled& c : cases) {
        SCOPED_TRACE(c.gateway);
        z2test::LogCapture log;
        const StartUrl start = StartUrl::read(bytes("nuvora://alice@" + c.gateway + "/m"), version);
        EXPECT_EQ(c.judged, text(start.getGateway()));
        EXPECT_EQ(c.host, text(start.getHost()));
        EXPECT_EQ(c.judged, text(start.getRequest().getAuthority()));
        expectLibcurlReadsTheGateway(start);
        EXPECT_TRUE(log.errors().empty());
    }
}

struct Refused {
    std::string url;
    std::string reason;
    // The URL as the line shows it, when it is not the URL as it is.
    std::string logged{};
};

// The identity of the cases that try each reason with one: no log line
// may hold it.
const std::string secret = "s3cret";

TEST(StartUrl, RefusesWhatCannotBeServedWithOneErrorLineWithoutTheIdentity)
{
    const std::string notCookieValue = "the user name holds a byte that a cookie value cannot hold";
    const std::string tooLong = "the user name and the URL are too long to be sent whole";
    const std::string twoUsers = "the URL's authority holds more than one \"@\"";
    const std::string notText = "the URL is not UTF-8 text";
    const std::string control = "the URL holds a control character";
    const std::string noHost = "the URL names no host";
    const std::string badHost = "the URL's host is neither a host name nor an IPv6 address in brackets";
    const std::string escaped = "the URL's host name holds a percent-escape";
    const std::string emptyLabel = "the URL's host name begins or ends with a dot, or holds two dots in a row";
    const std::string notAddress = "the URL's IPv4 address is not four decimal numbers up to 255 without leading zeros";
    const std::string badPort = "the URL's port is not a number up to 65535";
    const std::string longPath(StartUrl::urlAndIdentityBound, 'p');
    const Refused cases[] = {
        {"nuvora://alice;Nuvora-Session=forged@127.0.0.1/m", notCookieValue, "nuvora://***@127.0.0.1/m"},
        {"nuvora://a,b@h/m", notCookieValue, "nuvora://***@h/m"},
        {"nuvora://a b@h/m", notCookieValue, "nuvora://***@h/m"},
        {"nuvora://a\"b@h/m", notCookieValue, "nuvora://***@h/m"},
        {"nuvora://a\\b@h/m", notCookieValue, "nuvora://***@h/m"},
        {"nuvora://caf\xc3\xa9@h/m", notCookieValue, "nuvora://***@h/m"},
        {"nuvora://" + std::string(8192, 'u') + "@h/m", tooLong, "nuvora://***@h/m"},
        {"nuvora://u@h/" + longPath, tooLong, "nuvora://***@h/" + longPath},
        {"nuvora://evil@127.0.0.1:1@127.0.0.1:2/m", twoUsers, "nuvora://***@127.0.0.1:2/m"},
        {"nuvora://alice@@h/m", twoUsers, "nuvora://***@h/m"},
        {"nuvora://h/\xff", notText},
        {"nuvora://h/\xc3", notText},
        // Wherever it is.
        {"nuvora://a\tb@h/m", control, "nuvora://***@h/m"},
        {"nuvora://a\r\nX-Injected: 1@h/m", control, "nuvora://***@h/m"},
        {"nuvora://a\x7f@h/m", control, "nuvora://***@h/m"},
        {"nuvora://h\t/m", control},
        {"nuvora://h/m\r\nX-Injected: 1", control},
        {"nuvora://h/m?a=\n", control},
        {"nuvora://alice@h/m#a\nb", control, "nuvora://***@h/m#a\nb"},
        {"nuvora://alice@h/caf\xc3\xa9#\r", control, "nuvora://***@h/caf\xc3\xa9#\r"},
        {"nuvora://alice@h/m#\x1b[31m", control, "nuvora://***@h/m#\x1b[31m"},
        {std::string("nuvora://h/m\0?x=1", 17), control},
        {"nuvora:///m", noHost},
        {"nuvora://alice@/m", noHost, "nuvora://***@/m"},
        {"nuvora://:8443/m", noHost},
        // No "//": a path, with no authority and so no identity.
        {"nuvora:alice@h/m", noHost},
        {"nuvora://h<x>/m", badHost},
        // libcurl refuses sub-delims in a host.
        {"nuvora://h!x/m", badHost},
        {"nuvora://h;x=1/m", badHost},
        {"nuvora://h%4/m", badHost},
        {"nuvora://h%zz/m", badHost},
        {"nuvora://[::1/m", badHost},
        {"nuvora://[]/m", badHost},
        {"nuvora://[127.0.0.1]/m", badHost},
        {"nuvora://[v1.x]/m", badHost},
        {"nuvora://[::1%25lo]/m", badHost},
        {"nuvora://[fe80::1%eth0]/m", badHost},
        // libcurl decodes a name before it connects.
        {"nuvora://gw%2Eexample/m", escaped},
        {"nuvora://%6cocalhost:8443/m", escaped},
        {"nuvora://%31%32%37.0.0.1/m", escaped},
        {"nuvora://gw.example./m", emptyLabel},
        {"nuvora://localhost.:8443/m", emptyLabel},
        {"nuvora://127.0.0.1./m", emptyLabel},
        {"nuvora://.gw.example/m", emptyLabel},
        {"nuvora://gw..example/m", emptyLabel},
        {"nuvora://./m", emptyLabel},
        // libcurl and the resolver read each as another address, or as a
        // name that is no address.
        {"nuvora://127.1/m", notAddress},
        {"nuvora://2130706433/m", notAddress},
        {"nuvora://0x7f.0.0.1/m", notAddress},
        {"nuvora://0X7F.0.0.1/m", notAddress},
        {"nuvora://0127.0.0.1/m", notAddress},
        {"nuvora://127.000.0.1/m", notAddress},
        {"nuvora://09.1.1.1/m", notAddress},
        {"nuvora://256.0.0.1/m", notAddress},
        {"nuvora://1.2.3/m", notAddress},
        {"nuvora://1.2.3.4.5/m", notAddress},
        {"nuvora://4294967296/m", notAddress},
        {"nuvora://1.2.3.0x/m", notAddress},
        {"nuvora://0/m", notAddress},
        {"nuvora://[::1]x/m", badPort},
        {"nuvora://h:1:2/m", badPort},
        {"nuvora://h:65536/m", badPort},
        {"nuvora://h:4294967297/m", badPort},
        {"nuvora://h:-1/m", badPort},
        {"nuvora://h:8a/m", badPort},
        // An identity with each reason, its bytes and its length masked,
        // those of an empty one too.
        {"nuvora://s3cret\xff@h/m", notText, "nuvora://***@h/m"},
        {"nuvora://s3cret@h/caf\xe9", notText, "nuvora://***@h/caf\xe9"},
        {"nuvora://s3cret@h\n/m", control, "nuvora://***@h\n/m"},
        {"nuvora://s3cret\n@h/m", control, "nuvora://***@h/m"},
        {"nuvora://s3cret@h/m#\n", control, "nuvora://***@h/m#\n"},
        {"nuvora://s3cret@x@h/m", twoUsers, "nuvora://***@h/m"},
        {"nuvora://x@s3cret@h/m", twoUsers, "nuvora://***@h/m"},
        {"nuvora://s3cret;x@h/m", notCookieValue, "nuvora://***@h/m"},
        {"nuvora://s3cret" + std::string(8192, 'u') + "@h/m", tooLong, "nuvora://***@h/m"},
        {"nuvora://s3cret@h/" + longPath, tooLong, "nuvora://***@h/" + longPath},
        {"nuvora://s3cret@:8443/m", noHost, "nuvora://***@:8443/m"},
        {"nuvora://s3cret@h<x>/m", badHost, "nuvora://***@h<x>/m"},
        {"nuvora://s3cret@[::1/m", badHost, "nuvora://***@[::1/m"},
        {"nuvora://s3cret@gw%2Eexample/m", escaped, "nuvora://***@gw%2Eexample/m"},
        {"nuvora://s3cret@gw..example/m", emptyLabel, "nuvora://***@gw..example/m"},
        {"nuvora://s3cret@127.1/m", notAddress, "nuvora://***@127.1/m"},
        {"nuvora://s3cret@h:99999/m", badPort, "nuvora://***@h:99999/m"},
        {"nuvora://@h:99999/m", badPort, "nuvora://***@h:99999/m"},
        // The authority ends at the first "/", "?" or "#", and a URL may
        // have no scheme; an "@" after it is no identity's.
        {"//s3cret@h:99999/m", badPort, "//***@h:99999/m"},
        {"nuvora://s3cret@h:99999?to=a@b", badPort, "nuvora://***@h:99999?to=a@b"},
        {"nuvora://s3cret@h:99999#a@b", badPort, "nuvora://***@h:99999#a@b"},
        {"nuvora://h:99999/a@b", badPort},
    };
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.url.substr(0, 80));
        z2test::LogCapture log;
        try {
            StartUrl::read(bytes(c.url), version);
            ADD_FAILURE() << "served";
        } catch (const EStartUrl& e) {
            EXPECT_EQ(c.reason, text(e.getReason()));
        }
        const std::string logged = c.logged.empty() ? c.url : c.logged;
        EXPECT_EQ(std::vector<std::string>{"StartUrl.read: Start URL refused, " + c.reason + ": " + logged},
                  log.errors());
        for (const z2test::LogLine& line : log.lines()) {
            EXPECT_EQ(std::string::npos, line.text.find(secret)) << line.text.substr(0, 80);
        }
    }
}

// The bound holds the URL and the identity together.
TEST(StartUrl, ServesAnIdentityUpToTheBound)
{
    const std::string request = "https://h/m?clientversion=8.9.0.33";
    const std::string identity(StartUrl::urlAndIdentityBound - request.size(), 'u');
    const StartUrl start = StartUrl::read(bytes("nuvora://" + identity + "@h/m"), version);
    EXPECT_EQ(identity, text(start.getIdentity()));
    z2test::LogCapture quiet;
    EXPECT_THROW(StartUrl::read(bytes("nuvora://" + identity + "u@h/m"), version), EStartUrl);
}

}  // namespace
