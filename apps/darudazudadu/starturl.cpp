#include "apps/darudazudadu/starturl.h"

#include "libs/base/arch/utf16.h"
#include "libs/base/log.h"
#include "libs/base/socket.h"

#include <netinet/in.h>

#include <cctype>
#include <cstring>

namespace z2iveroded {

namespace {

const char* const notText = "the URL is not UTF-8 text";
const char* const control = "the URL holds a control character";
const char* const twoUsers = "the URL's authority holds more than one \"@\"";
const char* const notCookieValue = "the user name holds a byte that a cookie value cannot hold";
const char* const noHost = "the URL names no host";
const char* const badHost = "the URL's host is neither a host name nor an IPv6 address in brackets";
const char* const badPort = "the URL's port is not a number up to 65535";
const char* const tooLong = "the user name and the URL are too long to be sent whole";

const unsigned long largestPort = 65535;

[[noreturn]] void refuse(const char* reason, const String& url)
{
    log(LOG_ERROR, "StartUrl", "read", String("Start URL refused, ") + reason + ": " + url);
    throw EStartUrl(String(reason), __FILE__, __LINE__);
}

// A C0 control (NUL included) or DEL.
bool holdsControl(const String& text)
{
    for (unsigned int i = 0; i < text.length(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f) {
            return true;
        }
    }
    return false;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// RFC 3986's sub-delims.
bool isSubDelimiter(char c)
{
    return c != '\0' && std::strchr("!$&'()*+,;=", c) != nullptr;
}

// RFC 3986's reg-name: unreserved bytes, sub-delims and escapes.
bool isRegisteredName(const String& host)
{
    const unsigned int n = host.length();
    for (unsigned int i = 0; i < n; ++i) {
        const char c = host[i];
        if (c == '%') {
            if (n - i < 3 || !std::isxdigit(static_cast<unsigned char>(host[i + 1])) ||
                !std::isxdigit(static_cast<unsigned char>(host[i + 2]))) {
                return false;
            }
            i += 2;
        } else if (!http::Uri::isUnreservedChar(static_cast<unsigned char>(c)) && !isSubDelimiter(c)) {
            return false;
        }
    }
    return true;
}

// RFC 3986's port (digits, maybe none), as a number of a port.
bool isPort(const String& port)
{
    unsigned long value = 0;
    for (unsigned int i = 0; i < port.length(); ++i) {
        if (!isDigit(port[i])) {
            return false;
        }
        value = value * 10 + static_cast<unsigned long>(port[i] - '0');
        if (value > largestPort) {
            return false;
        }
    }
    return true;
}

// RFC 6265's cookie-octet, every byte of it.
bool isCookieValue(const String& value)
{
    for (unsigned int i = 0; i < value.length(); ++i) {
        const auto c = static_cast<unsigned char>(value[i]);
        if (c < 0x21 || c > 0x7e || c == '"' || c == ',' || c == ';' || c == '\\') {
            return false;
        }
    }
    return true;
}

// Why the authority without its user name (host [":" port], the host an
// IP-literal or a reg-name) names no gateway; null when it does, with its
// host, an IPv6 address without its brackets.
const char* gatewayRefusal(const String& gateway, String& host)
{
    String port;
    if (gateway.starts('[')) {
        // An IPvFuture literal is no address that anything here can reach.
        const unsigned int close = gateway.find(']');
        in6_addr address;
        if (close == String::npos || !Socket::inet_pton(AF_INET6, gateway.range(1, close - 1), &address)) {
            return badHost;
        }
        host = gateway.range(1, close - 1);
        port = gateway.range(close + 1);
    } else {
        const unsigned int colon = gateway.find(':');
        host = colon == String::npos ? gateway : gateway.range(0, colon);
        port = colon == String::npos ? String() : gateway.range(colon);
        if (host.empty()) {
            return noHost;
        }
        if (!isRegisteredName(host)) {
            return badHost;
        }
    }
    if (!port.empty() && (!port.starts(':') || !isPort(port.range(1)))) {
        return badPort;
    }
    return nullptr;
}

}  // namespace

StartUrl StartUrl::read(const String& url, const char* clientVersion)
{
    if (!isUtf8(url)) {
        refuse(notText, url);
    }
    // libcurl refuses a control anywhere in a URL without saying what it
    // is, and takes the URL as a C string, which a NUL would cut.
    if (holdsControl(url)) {
        refuse(control, url);
    }
    // Without a line end every text parses.
    http::Uri request = http::Uri::parse(url);
    const String authority = request.getAuthority();
    const unsigned int at = authority.find('@');
    if (at != String::npos && authority.find('@', at + 1) != String::npos) {
        refuse(twoUsers, url);
    }
    const String identity = at == String::npos ? String() : authority.range(0, at);
    const String gateway = at == String::npos ? authority : authority.range(at + 1);
    if (!isCookieValue(identity)) {
        refuse(notCookieValue, url);
    }
    String host;
    if (const char* refusal = gatewayRefusal(gateway, host)) {
        refuse(refusal, url);
    }
    request.setScheme("https");
    request.setAuthority(gateway);
    request.setParameter("clientversion", clientVersion);
    if (!identity.empty() && identity.length() + request.getFullUri().length() > urlAndIdentityBound) {
        refuse(tooLong, url);
    }
    return StartUrl(request, identity, gateway, host);
}

}  // namespace z2iveroded
