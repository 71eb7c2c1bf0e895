// The HTTPS client over libcurl. A CurlSession runs one blocking transfer per
// request call on a fresh easy handle (CurlEasyWrapper); what transfers share
// (cookies, resolved names, TLS sessions) lives in one libcurl share guarded
// by the session's recursive mutex. Each transfer belongs to the run whose
// StopToken it was given and is driven through a multi handle of its own, so
// that the run's stop wakes it in whatever phase it waits. A RequestInfo
// reports how a request ended. CurlInitializer sets libcurl up for the whole
// process.
#pragma once

#include "libs/base/memory.h"
#include "libs/base/mutex.h"
#include "libs/base/net/proxy.h"
#include "libs/base/serialize.h"
#include "libs/base/stoptoken.h"
#include "libs/base/string.h"
#include "libs/curl/exceptions.h"
#include "libs/http/response.h"
#include "libs/http/setcookies.h"

#include <curl/curl.h>

#include <cstddef>
#include <memory>

namespace z2iveroded {

class CurlEasyWrapper;

// Sets libcurl up (curl_global_init) before any other static of the process
// and cleans it up at exit; the one instance lives in curlwrapper.cpp.
class CurlInitializer {
public:
    CurlInitializer();
    ~CurlInitializer();
    CurlInitializer(const CurlInitializer&) = delete;
    CurlInitializer& operator=(const CurlInitializer&) = delete;

    // libcurl's version followed by those of the libraries it uses.
    static String getCurlFullVersion();
};

// Receives the outcome of one request, whether the transfer succeeded or not.
class IRequestInfo {
public:
    virtual String format() const = 0;
    virtual ~IRequestInfo() {}
    // Called by the session after the transfer, on the requesting thread.
    virtual void readFromCurl(const CurlEasyWrapper& handle) = 0;
};

// libcurl's outcome code, its description, the detail text of the error
// buffer and the last response header of one request.
class RequestInfo : public IRequestInfo {
public:
    RequestInfo();

    // "Code: " and the code; then "(" description ")" when there is one;
    // then a line feed and the detail when there is one.
    String format() const override;
    // Overwrites all four fields, also with empty values.
    void readFromCurl(const CurlEasyWrapper& handle) override;

    int m_code;
    String m_errorString;
    String m_errorBuf;
    http::ResponseHeader m_respHeader;
};

// The sink of a reply read into memory: the caller's buffer and the most
// bytes one transfer may append to it. Beyond that the transfer ends with
// libcurl's write error.
struct MemorySink {
    // Enough for any mediation or host-check reply.
    static constexpr unsigned int defaultLimit = 8u << 20;

    Memory& memory;
    unsigned int limit;
    unsigned int taken;
    // Bytes reserved behind the memory's content and not yet filled.
    unsigned int room;
};

// The sink of a download to a writer: the writer and the most bytes one
// transfer may hand it. Beyond that the transfer ends with libcurl's write
// error, as it does at once when the writer throws (a File whose bytes the
// system refuses: the writer keeps the reason).
struct WriterSink {
    IWriter& writer;
    unsigned long long limit;
    unsigned long long taken;
};

// The bounds of every transfer of a session. A transfer that cannot connect
// (TLS handshake included) within the connect time, or that moves less than
// one byte a second for the low-speed time, ends with libcurl's time-out
// error; a download to a writer beyond the download limit ends as above.
struct TransferLimits {
    long connectTimeoutMs = 30000;
    long lowSpeedSeconds = 60;
    unsigned long long downloadLimit = 1ull << 30;
};

// One libcurl easy handle with its error buffer, the outcome code of its last
// transfer and the response header that transfer reported last. Used by one
// thread at a time.
class CurlEasyWrapper {
public:
    // The write-callback form of libcurl: data, size, count, user pointer;
    // returns the bytes taken (anything else ends the transfer).
    using WriteFunction = size_t (*)(char*, size_t, size_t, void*);

    // Throws ECurl (after an ERROR line) when libcurl gives no handle.
    CurlEasyWrapper();
    ~CurlEasyWrapper();
    CurlEasyWrapper(const CurlEasyWrapper&) = delete;
    CurlEasyWrapper& operator=(const CurlEasyWrapper&) = delete;

    // Runs one transfer, blocking; the body goes to write(…, sink). Post
    // data that is not empty up to its first zero byte makes it a POST of
    // those bytes. Only the allowed schemes are used, for the request and
    // any redirect (libcurl names a refused one in its detail); the limits
    // apply. A stop token already stopped keeps the transfer from opening
    // any connection; one stopped while it runs ends it at once, whatever
    // it waits for (name, connection, TLS handshake, reply, body, sending
    // the post data). Either way it fails with CURLE_ABORTED_BY_CALLBACK
    // and the detail "stopped". True when libcurl finished with CURLE_OK,
    // whatever the HTTP status; otherwise false after the line
    // "description (#code) [detail]": a TRACE line for a stop, which is no
    // failure of the request, an ERROR line for any other outcome. A
    // connection that failed because the system refused its socket (no
    // descriptor left) has the ERROR line "Cannot open a socket for <url>:
    // <the system's reason>" before it.
    bool request(const char* url, WriteFunction write, void* sink, const char* postData);
    bool request(const String& url, WriteFunction write, void* sink, const String& postData);
    // The body is appended to the buffer, at most limit bytes of it.
    bool request(const char* url, Memory& out, const char* postData,
                 unsigned int limit = MemorySink::defaultLimit);
    bool request(const String& url, Memory& out, const String& postData,
                 unsigned int limit = MemorySink::defaultLimit);
    // The body goes to the writer, at most the download limit of it; a
    // reply that announces more fails before its body.
    bool request(const String& url, IWriter& out, const String& postData);

    void setVerifySsl(bool verify) { m_verifySsl = verify; }
    // libcurl's scheme list ("http,https" after construction).
    void setProtocols(const char* protocols) { m_protocols = protocols; }
    void setLimits(const TransferLimits& limits) { m_limits = limits; }
    // The stop of the run that the following transfers belong to (by
    // default a token that never stops); see request.
    void setStopToken(const StopToken& token) { m_token = token; }
    void setUserAgent(const String& agent) { m_userAgent = agent; }
    const String& getUserAgent() const { return m_userAgent; }
    void setShare(void* share);
    void removeShare();
    // Starts libcurl's cookie engine without a file.
    void enableCookieEngine();
    // Hands the cookie's cookie-file line to the handle's cookie store.
    void setCookie(const http::SetCookie& cookie);
    // Throws a plain Exception (after an ERROR line) for an unknown kind.
    void setProxy(const Proxy& proxy);

    int lastErrorCode() const { return m_code; }
    // libcurl's description of the last code, also of 0.
    String lastErrorString() const;
    // The error buffer's text up to its first zero byte.
    String lastErrorBuf() const;
    http::ResponseHeader lastRespHeader() const { return m_lastRespHeader; }

    // The text percent-encoded by libcurl, every byte of it; empty when
    // libcurl gives nothing.
    String urlEncodeString(const String& text);

    // libcurl callbacks. No exception leaves them: a failure returns 0,
    // which ends the transfer with CURLE_WRITE_ERROR.
    // sink: a WriterSink.
    static size_t writeToWriter(char* data, size_t size, size_t count, void* sink);
    // sink: a MemorySink.
    static size_t writeToMemory(char* data, size_t size, size_t count, void* sink);
    // header: an http::ResponseHeader. Every line starting with "HTTP/"
    // begins a new header, so the last status line of a transfer (after an
    // interim answer or a proxy's answer to CONNECT) wins; other lines are
    // added to the current header without their line end.
    static size_t headersCallback(char* data, size_t size, size_t count, void* header);

private:
    CURL* m_handle;
    bool m_verifySsl;
    const char* m_protocols;
    TransferLimits m_limits;
    StopToken m_token;
    char m_errorBuf[CURL_ERROR_SIZE];
    int m_code;
    // The errno of the last socket that the system refused during the
    // transfer; 0 for none.
    int m_socketRefusal;
    String m_userAgent;
    http::ResponseHeader m_lastRespHeader;
};

// An HTTP(S) session: requests on fresh handles over one share, over http
// and https only (a subclass may narrow that), within the session's
// transfer limits. Several threads may run requests at once, each request
// stopped only by its own token; setUserAgent and setLimits must come
// before that. The owner destroys the session only when no request runs on
// it.
class CurlSession {
public:
    // Throws ECurl (after an ERROR line) when libcurl gives no share or handle.
    CurlSession();
    virtual ~CurlSession();
    CurlSession(const CurlSession&) = delete;
    CurlSession& operator=(const CurlSession&) = delete;

    // One transfer each; see CurlEasyWrapper::request. For every call,
    // verifySSL(url) and then getProxy(url) are asked once, on the calling
    // thread, before the transfer; their exceptions leave request. A given
    // info is filled whether the transfer succeeded or not.
    // A request of a run takes the run's stop token and keeps it for its
    // whole transfer. A token stopped before the call: no connection is
    // opened. Stopped during the transfer, from any thread: the transfer
    // ends at once and nothing more of it goes out. Both return false, with
    // CURLE_ABORTED_BY_CALLBACK (42) and the detail "stopped" in the info
    // and in a TRACE line, not an ERROR one; the caller tells a stop from
    // a failure by its own token (a transfer that ended just before it saw
    // the stop keeps its own outcome and line). Stopping one run's token
    // leaves the requests of other tokens on the session alone.
    bool request(const String& url, IWriter& out, const StopToken& stop = StopToken());
    bool request(const String& url, Memory& out, const StopToken& stop = StopToken());
    bool request(const String& url, IWriter& out, const String& postData, const StopToken& stop = StopToken());
    bool request(const String& url, Memory& out, const String& postData, const StopToken& stop = StopToken());
    bool request(const String& url, IWriter& out, IRequestInfo& info, const StopToken& stop = StopToken());
    bool request(const String& url, Memory& out, IRequestInfo& info, const StopToken& stop = StopToken());

    // Puts the cookie into the shared store, under the session's mutex.
    void setCookie(const http::SetCookie& cookie);
    // Takes no lock: call it before requests run on other threads.
    void setUserAgent(const String& agent);
    // Takes no lock either; applies to the requests that start later.
    void setLimits(const TransferLimits& limits) { m_limits = limits; }
    const TransferLimits& limits() const { return m_limits; }
    String urlEncodeString(const String& text);

    // Whether the request to url checks the certificate and host name.
    virtual bool verifySSL(const String& url);
    // The proxy of the request to url; kind NONE leaves libcurl's default.
    virtual Proxy getProxy(const String& url);
    // The schemes the session's requests and their redirects may use, in
    // libcurl's list form.
    virtual const char* protocols() const;

    // The share's lock callbacks; user is the session.
    static void lock(void* handle, curl_lock_data data, curl_lock_access access, void* user);
    static void unlock(void* handle, curl_lock_data data, void* user);

    // A handle on the share with the user agent and the cookie engine; the
    // caller owns it. Throws ECurl.
    CurlEasyWrapper* newHandle();

private:
    template <class T>
    bool _request(const String& url, T& out, const String& postData, IRequestInfo* info, const StopToken& stop);

    CURLSH* m_share;
    Mutex m_mutex;
    std::unique_ptr<CurlEasyWrapper> m_own;
    TransferLimits m_limits;
};

namespace detail {

// The cookie that setCookie stores under libcurl version versionNum: libcurl
// 8.1.0 to 8.3.x gets a cookie without max-age and expiry (or with expiry
// "0") as a max-age of "9999999999"; every other cookie stays as it is.
http::SetCookie cookieForStore(const http::SetCookie& cookie, unsigned int versionNum);

}  // namespace detail

}  // namespace z2iveroded
