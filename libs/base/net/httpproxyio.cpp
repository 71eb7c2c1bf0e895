/*
 * Opens a tunnel through an HTTP proxy by sending a plain request first and authenticating when
 * the reply is 401 or 407. parseHeader() picks a scheme from that reply and runs its step, which
 * repeats the request with an authorization line and accepts a 200. An IOException from the step
 * leads to a close, a new TCP connection and one more run of the same step. Replies are read
 * whole, body included, because the next request may go out on the same connection. m_type is set
 * after a 200 and m_authenticate just before sending.
 */
#include "libs/base/net/httpproxyio.h"

#include "libs/base/log.h"
#include "libs/base/net/basicauth.h"
#include "libs/base/net/digestauth.h"
#include "libs/base/net/httpproxyreply.h"
#include "libs/base/net/ntlm.h"
#include "libs/base/net/proxyerrors.h"

namespace z2iveroded {

bool HttpProxyIO::ms_basic = true;
bool HttpProxyIO::ms_digest = true;
bool HttpProxyIO::ms_ntlm = true;

namespace {

const char className[] = "HttpProxyIO";
const unsigned int maxHeader = 0x100000;

// The caller passes its own __LINE__, so the exception names the check that failed and not this
// helper.
[[noreturn]] void fail(int line)
{
    throw EHttpProxyIO("EHttpProxyIO", __FILE__, line);
}

// Only traces; the decision on the status stays with the callers of readReply(). A 200 leaves no
// line here.
void logStatus(int status, const String& reply)
{
    const String number = toString(status);
    switch (status) {
    case 200:
        return;
    case 302:
    case 307: {
        String location;
        if (HttpProxyReply::location(reply, location)) {
            log(LOG_TRACE, className, "connect", "RESPONSE : " + number + ". Location: " + location);
        } else {
            log(LOG_TRACE, className, "connect", "RESPONSE : " + number);
        }
        return;
    }
    case 401:
        log(LOG_TRACE, className, "connect", "RESPONSE 401: Unauthorized");
        return;
    case 407:
        log(LOG_TRACE, className, "connect", "RESPONSE 407: Proxy Authentication Required");
        return;
    default:
        log(LOG_TRACE, className, "connect", "RESPONSE : " + number);
    }
}

}  // namespace

void HttpProxyIO::connect(const Address& target, unsigned int ms, IMutex& lock, const String& text)
{
    connection(target, ms, lock, text);
}

void HttpProxyIO::connection(const Address& target, unsigned int ms, IMutex& lock, const String& text)
{
    try {
        ProxyIO::connect(target, ms, lock, text);
    } catch (const IOException& e) {
        notifyConnectionFailed();
        // Builds a plain IOException from the caught one, so a derived type does not reach the
        // caller.
        throw IOException(e);
    }
    // Drops the value of an earlier connect, so that getAuthenticate() does not report it when
    // this proxy asks for nothing.
    m_authenticate.clear();
    // getHeader() ends its last line with CR LF, so this second CR LF is the empty line that ends
    // the request.
    write(getHeader(target.toString()) + "\r\n", nomutex);
    String reply;
    const int status = readReply(ms, lock, nullptr, reply);
    if (status == 200) {
        m_type = HttpProxyReply::NONE;
    } else if (status == 401 || status == 407) {
        // The reply's body is already consumed, so the scheme's first attempt can reuse this
        // connection.
        parseHeader(target, ms, reply);
    } else {
        fail(__LINE__);
    }
}

// The first scheme found is the only one tried, twice at most.
void HttpProxyIO::parseHeader(const Address& target, unsigned int ms, const String& reply)
{
    String challenge;
    // challenge is filled for Digest alone; the NTLM challenge comes later, in the reply to the
    // first NTLM message.
    switch (HttpProxyReply::scheme(reply, ms_ntlm, ms_digest, ms_basic, challenge)) {
    case HttpProxyReply::NTLM:
        try {
            ntlm(target, ms);
        } catch (const IOException&) {
            closeQuietly();
            // Runs inside the handler, so an IOException from this second attempt is not caught
            // here again and ends the connect. The Digest and Basic cases work the same way.
            ntlmConnection(target, ms);
        }
        return;
    case HttpProxyReply::DIGEST:
        try {
            digest(challenge, target, ms);
        } catch (const IOException&) {
            closeQuietly();
            // The second attempt answers the challenge from the first reply; no new one is
            // requested on the new connection.
            digestConnection(challenge, target, ms);
        }
        return;
    case HttpProxyReply::BASIC:
        try {
            basic(target, ms);
        } catch (const IOException&) {
            closeQuietly();
            basicConnection(target, ms);
        }
        return;
    case HttpProxyReply::NONE:
        break;
    }
    // Reached for NONE only, since the other cases return or throw.
    fail(__LINE__);
}

void HttpProxyIO::basic(const Address& target, unsigned int ms)
{
    log(LOG_TRACE, className, "basic", "");
    m_authenticate = BasicAuth::authenticate(getCredentials());
    writeAuthorized(target, m_authenticate);
    String reply;
    if (readReply(ms, nomutex, "basic", reply) != 200) {
        notifyCredentialsRefused();
        fail(__LINE__);
    }
    m_type = HttpProxyReply::BASIC;
}

void HttpProxyIO::digest(const String& challenge, const Address& target, unsigned int ms)
{
    log(LOG_TRACE, className, "digest", "");
    // The digest is computed over the method and the target text, so both must match the request
    // line; writeAuthorized() uses the same target.toString().
    m_authenticate = DigestAuth::authenticate(getCredentials(), challenge, getMethod(), target.toString());
    writeAuthorized(target, m_authenticate);
    String reply;
    if (readReply(ms, nomutex, "digest", reply) != 200) {
        notifyCredentialsRefused();
        fail(__LINE__);
    }
    m_type = HttpProxyReply::DIGEST;
}

void HttpProxyIO::ntlm(const Address& target, unsigned int ms)
{
    // One NTLM object serves both legs, which run on the same TCP connection: the first message
    // here, the answer to the challenge in the overload below.
    NTLM ntlm;
    // NTLM values are not kept in m_authenticate, so a leftover from another scheme must go.
    m_authenticate.clear();
    writeAuthorized(target, "NTLM " + ntlm.getResponse64(getCredentials(), target.getIp()));
    String reply;
    const int status = readReply(ms, nomutex, "ntlm", reply);
    if (status == 200) {
        m_type = HttpProxyReply::NTLM;
        return;
    }
    String challenge;
    // A 401 or 407 is the expected answer to the first leg, but it is of use only with a challenge
    // in it.
    if ((status != 401 && status != 407) || !HttpProxyReply::ntlmChallenge(reply, challenge)) {
        fail(__LINE__);
    }
    // The local variable hides the method's name, hence the explicit this.
    this->ntlm(ntlm, challenge, target, ms);
}

void HttpProxyIO::ntlm(NTLM& ntlm, const String& challenge, const Address& target, unsigned int ms)
{
    writeAuthorized(target, "NTLM " + ntlm.getResponse64(challenge, getCredentials(), target.getIp()));
    String reply;
    if (readReply(ms, nomutex, "ntlm", reply) != 200) {
        // Refused credentials are reported on this leg and not on the first, whose message carries
        // no login or password.
        notifyCredentialsRefused();
        fail(__LINE__);
    }
    m_type = HttpProxyReply::NTLM;
}

void HttpProxyIO::basicConnection(const Address& target, unsigned int ms)
{
    reconnect(target, ms, "BASIC");
    basic(target, ms);
}

void HttpProxyIO::digestConnection(const String& challenge, const Address& target, unsigned int ms)
{
    reconnect(target, ms, "DIGEST");
    digest(challenge, target, ms);
}

void HttpProxyIO::ntlmConnection(const Address& target, unsigned int ms)
{
    reconnect(target, ms, "NTLM");
    ntlm(target, ms);
}

void HttpProxyIO::reconnect(const Address& target, unsigned int ms, const char* scheme)
{
    log(LOG_TRACE, className, "connect", scheme);
    try {
        // The old connection was closed by closeQuietly(), so create() has to come before the
        // connect.
        create();
        // The caller's lock went with the first connection and wait; from here on nomutex stands
        // in its place.
        ProxyIO::connect(target, ms, nomutex, String());
    } catch (const IOException& e) {
        notifyConnectionFailed();
        throw IOException(e);
    }
}

int HttpProxyIO::readReply(unsigned int ms, IMutex& waitLock, const char* attempt, String& reply)
{
    // The header and the body, whole, within ms.
    const ReplyTime time(*this, ms, [] { fail(__LINE__); });
    // Waits for the time still left of ms, so the wait and the reads share one limit.
    if (!select(time.left(), waitLock)) {
        fail(__LINE__);
    }
    // Room for the largest header up front: it is appended in small pieces.
    reply.reserve(maxHeader + 4);
    if (!read(reply, String("\r\n\r\n"), maxHeader, nomutex)) {
        // What follows would be the rest of the header, never the tunnel's.
        log(LOG_TRACE, className, attempt != nullptr ? attempt : "connect",
            "reply header without its end within " + toString(maxHeader) + " bytes");
        fail(__LINE__);
    }
    int status;
    if (!HttpProxyReply::status(reply, status)) {
        fail(__LINE__);
    }
    if (attempt != nullptr) {
        log(LOG_TRACE, className, attempt, "RESPONSE : " + toString(status));
    }
    logStatus(status, reply);
    // Must follow the header read directly: the body's bytes come next on the connection and would
    // otherwise be taken for the start of the next reply.
    removeContent(reply);
    return status;
}

// The body is read in blocks and dropped, so that a keep-alive connection
// is positioned at the next reply; its length is the peer's number, so it
// is bounded and never decides an allocation.
void HttpProxyIO::removeContent(const String& reply)
{
    unsigned int length;
    if (!HttpProxyReply::contentLength(reply, length)) {
        log(LOG_TRACE, className, "removeContent", "body too long to discard");
        fail(__LINE__);
    }
    char block[4096];
    while (length > 0) {
        // A body of 10000 bytes is read as 4096, 4096 and 1808. n is at most 4096, so the cast to
        // int below keeps its value.
        const unsigned int n = length < sizeof block ? length : sizeof block;
        read(block, static_cast<int>(n), nomutex);
        length -= n;
    }
}

void HttpProxyIO::writeAuthorized(const Address& target, const String& value)
{
    // The header's lines already end with CR LF, so the authorization line follows directly; its
    // double CR LF ends both the line and the request.
    write(getHeader(target.toString()) + "Proxy-authorization: " + value + "\r\n\r\n", nomutex);
}

void HttpProxyIO::closeQuietly()
{
    try {
        close();
    } catch (const IOException&) {
        // the connection is replaced anyway
    }
}

}  // namespace z2iveroded
