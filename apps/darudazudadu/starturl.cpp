#include "apps/darudazudadu/starturl.h"

#include "libs/base/arch/utf16.h"
#include "libs/base/log.h"
#include "libs/base/socket.h"

#include <netinet/in.h>

#include <algorithm>
#include <cctype>

namespace z2iveroded {

namespace {

const char* const notText = "the URL is not UTF-8 text";
const char* const control = "the URL holds a control character";
const char* const twoUsers = "the URL's authority holds more than one \"@\"";
const char* const notCookieValue = "the user name holds a byte that a cookie value cannot hold";
const char* const noHost = "the URL names no host";
const char* const badHost = "the URL's host is neither a host name nor an IPv6 address in brackets";
const char* const escapedName = "the URL's host name holds a percent-escape";
const char* const emptyLabel = "the URL's host name begins or ends with a dot, or holds two dots in a row";
const char* const badAddress = "the URL's IPv4 address is not four decimal numbers up to 255 without leading zeros";
const char* const badPort = "the URL's port is not a number up to 65535";
const char* const tooLong = "the user name and the URL are too long to be sent whole";

const unsigned long largestPort = 65535;

// Stands for an identity in the log, whatever its bytes and length.
const char* const identityMask = "***";

// Where a URL's authority lies: empty when it has none.
struct Place {
    unsigned int begin;
    unsigned int length;
};

// The authority as Uri::parse's pattern reads it: after the scheme (bytes
// up to the first ":", none of them "/?#") and its ":", when "//" follows,
// up to the first "/", "?" or "#". Read in one pass here, since a text
// that the pattern refuses (a line end in the fragment) still has one.
Place authorityOf(const String& url)
{
    const unsigned int schemeEnd = url.findFirstOf(":/?#");
    const unsigned int start = schemeEnd != String::npos && schemeEnd > 0 && url[schemeEnd] == ':' ? schemeEnd + 1 : 0;
    if (!url.starts("//", start)) {
        return {0, 0};
    }
    const unsigned int begin = start + 2;
    const unsigned int end = url.findFirstOf("/?#", begin);
    return {begin, (end == String::npos ? url.length() : end) - begin};
}

// The URL with everything before the authority's last "@" masked: the log
// keeps the identity out of its lines, a refused URL's too.
String withIdentityMasked(const String& url)
{
    const Place authority = authorityOf(url);
    const unsigned int at = url.range(authority.begin, authority.length).rfind('@');
    if (at == String::npos) {
        return url;
    }
    return url.range(0, authority.begin) + identityMask + url.range(authority.begin + at);
}

[[noreturn]] void refuse(const char* reason, const String& url)
{
    log(LOG_ERROR, "StartUrl", "read", String("Start URL refused, ") + reason + ": " + withIdentityMasked(url));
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

bool isHexDigit(char c)
{
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// RFC 3986's reg-name without its sub-delims, which libcurl refuses in a
// host: unreserved bytes and escapes.
bool isRegisteredName(const String& host)
{
    const unsigned int n = host.length();
    for (unsigned int i = 0; i < n; ++i) {
        const char c = host[i];
        if (c == '%') {
            if (n - i < 3 || !isHexDigit(host[i + 1]) || !isHexDigit(host[i + 2])) {
                return false;
            }
            i += 2;
        } else if (!http::Uri::isUnreservedChar(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

// A part of an IPv4 address as libcurl and the C library's resolver read
// one: decimal, octal after a 0, hexadecimal after 0x.
bool isNumberLabel(const char* begin, const char* end)
{
    if (end - begin >= 2 && begin[0] == '0' && (begin[1] == 'x' || begin[1] == 'X')) {
        return std::all_of(begin + 2, end, isHexDigit);
    }
    return begin != end && std::all_of(begin, end, isDigit);
}

bool isNumberLabels(const String& name)
{
    const char* label = name.array();
    const char* const end = label + name.length();
    for (;;) {
        const char* const dot = std::find(label, end, '.');
        if (!isNumberLabel(label, dot)) {
            return false;
        }
        if (dot == end) {
            return true;
        }
        label = dot + 1;
    }
}

// The text that inet_ntop writes: four decimal numbers up to 255, none with
// a leading zero.
bool isAddressText(const String& name)
{
    in_addr address;
    String text;
    return Socket::inet_pton(AF_INET, name, &address) && Socket::inet_ntop(AF_INET, &address, text) && text == name;
}

// Why a host name is not one spelling that libcurl and the resolver read
// as written; null when it is. libcurl decodes escapes, and it and the
// resolver both read "127.1", "2130706433" or "0x7f.0.0.1" as 127.0.0.1:
// a name of numbers alone is an address to them.
const char* nameRefusal(const String& name)
{
    if (name.empty()) {
        return noHost;
    }
    if (!isRegisteredName(name)) {
        return badHost;
    }
    if (name.find('%') != String::npos) {
        return escapedName;
    }
    // "gw.example." is a second spelling of "gw.example", which the cookie
    // store tells apart; an empty label elsewhere names nothing.
    if (name.starts('.') || name.ends(".") || name.find("..") != String::npos) {
        return emptyLabel;
    }
    if (isNumberLabels(name) && !isAddressText(name)) {
        return badAddress;
    }
    return nullptr;
}

// RFC 3986's port (digits, maybe none) as the number of a port; none
// gives 0.
bool readPort(const String& port, unsigned long& value)
{
    value = 0;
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
// host and the authority in the one spelling that libcurl, the resolver
// and the cookie store read as it is: the host (an IPv6 address without
// its brackets) and the authority of it and the port's number.
const char* gatewayRefusal(const String& gateway, String& host, String& authority)
{
    String port;
    if (gateway.starts('[')) {
        // An IPvFuture literal or a zone is no address that anything here
        // can reach.
        const unsigned int close = gateway.find(']');
        in6_addr address;
        if (close == String::npos || !Socket::inet_pton(AF_INET6, gateway.range(1, close - 1), &address)) {
            return badHost;
        }
        // libcurl rewrites a literal only where its own text is shorter
        // ("0:0:0:0:0:0:0:1" to "::1") and keeps the case of the rest: the
        // C library's text is one that it keeps as it is.
        Socket::inet_ntop(AF_INET6, &address, authority);
        host = authority.range(1, authority.length() - 2);
        port = gateway.range(close + 1);
    } else {
        const unsigned int colon = gateway.find(':');
        host = colon == String::npos ? gateway : gateway.range(0, colon);
        port = colon == String::npos ? String() : gateway.range(colon);
        if (const char* refusal = nameRefusal(host)) {
            return refusal;
        }
        authority = host;
    }
    unsigned long number = 0;
    if (!port.empty() && (!port.starts(':') || !readPort(port.range(1), number))) {
        return badPort;
    }
    // An empty port is the scheme's; libcurl reads "08443" as 8443.
    if (port.length() > 1) {
        authority += ":" + toString(number);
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
    const Place place = authorityOf(url);
    const String authority = url.range(place.begin, place.length);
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
    String judged;
    if (const char* refusal = gatewayRefusal(gateway, host, judged)) {
        refuse(refusal, url);
    }
    request.setScheme("https");
    request.setAuthority(judged);
    request.setParameter("clientversion", clientVersion);
    if (!identity.empty() && identity.length() + request.getFullUri().length() > urlAndIdentityBound) {
        refuse(tooLong, url);
    }
    return StartUrl(request, identity, judged, host);
}

}  // namespace z2iveroded
