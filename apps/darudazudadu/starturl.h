// The start URL of a run as the client core judges it: once, where the run
// reads it, into parts that can only go out as themselves, or not at all.
// Anyone may write the URL (any web page can open one), so its host and
// port are read as RFC 3986 writes them (an IPv6 address in brackets
// included), and the host is taken only in a spelling that libcurl and the
// resolver read as it is: the host contacted, the host handed to the
// module and the identity cookie's domain are one. The identity, the user
// name before "@", is a cookie value that the mediation request carries
// whole, or the URL is refused: nothing of it is dropped, and nothing is
// added to the request through it.
#pragma once

#include "libs/base/exception.h"
#include "libs/base/string.h"
#include "libs/http/uri.h"

namespace z2iveroded {

// A start URL that cannot be served; the reason says why, for the user.
class EStartUrl : public Exception {
public:
    EStartUrl(const String& reason, const String& file, int line)
        : Exception("EStartUrl", file, line), m_reason(reason)
    {
    }
    const String& getReason() const { return m_reason; }

private:
    String m_reason;
};

class StartUrl {
public:
    // libcurl sends an empty Cookie header in place of a cookie that would
    // take the request's head to 8190 bytes; the request line and the Host
    // header hold the whole mediation URL but its scheme, so the URL and
    // the identity together may take this much: the rest is for the other
    // fields (the user agent, Accept, the field names).
    static constexpr unsigned int urlAndIdentityBound = 7680;

    // Judges the URL and composes the mediation request's URL: scheme
    // "https", the gateway's authority, "clientversion" set to the version
    // (after the URL's own parameters, or in the place of its own). Throws
    // EStartUrl after one ERROR line when the URL is not UTF-8 text; holds
    // a control character (a C0 control, NUL included, or DEL); holds more
    // than one "@" in its authority; an identity that a cookie value cannot
    // hold (a blank, '"', ',', ';', '\' or a byte above 0x7e), or that
    // would not go out whole (urlAndIdentityBound); names no host, or one
    // that is neither a registered name (without sub-delims) nor an IPv6
    // address in brackets (without a zone), or a port that is no number up
    // to 65535; names a host that libcurl or the resolver would read as
    // another: a name with a percent-escape, a dot at its start or end or
    // two in a row, or one of numbers alone ("127.1", "2130706433",
    // "0x7f.0.0.1") that is not four decimal numbers up to 255 without
    // leading zeros. An IPv6 address is taken in the text inet_ntop writes
    // ("[0:0:0:0:0:0:0:1]" as "[::1]"), a port as its number; a name keeps
    // its case, as libcurl does. The ERROR line is "Start URL refused, " and
    // the reason, ": " and the URL, with all that its authority holds before
    // the last "@" written as "***" (class "StartUrl", function "read").
    static StartUrl read(const String& url, const char* clientVersion);

    // The mediation request's URL.
    const http::Uri& getRequest() const { return m_request; }
    // The user name as written; String::null when the authority holds no
    // "@".
    const String& getIdentity() const { return m_identity; }
    // The authority of the request, without the user name: the host, then
    // ":" and the port's number when the URL writes digits after ":".
    const String& getGateway() const { return m_gateway; }
    // The host as libcurl names it to its cookies: an IPv6 address without
    // its brackets.
    const String& getHost() const { return m_host; }

private:
    StartUrl(const http::Uri& request, const String& identity, const String& gateway, const String& host)
        : m_request(request), m_identity(identity), m_gateway(gateway), m_host(host)
    {
    }

    http::Uri m_request;
    String m_identity;
    String m_gateway;
    String m_host;
};

}  // namespace z2iveroded
