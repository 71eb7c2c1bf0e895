#include "libs/curl/curlwrapper.h"

#include "libs/base/autoptr.h"
#include "libs/base/log.h"
#include "libs/base/synchronize.h"
#include "libs/base/systemerror.h"
#include "libs/base/thread.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

namespace z2iveroded {
namespace {

// Built before every static without a priority, destroyed after them.
CurlInitializer init __attribute__((init_priority(101)));

// Logs what a callback caught that is not a toolkit Exception; those carry
// their own report (the sink's, or the header parser's TRACE line). Called
// from the callback's catch (...): a forced stop of the thread (a writer's
// write is a cancellation point) unwinds on, through libcurl's frames.
void reportForeignException(const char* callback)
{
    if (catchingForcedStop()) {
        throw;
    }
    try {
        throw;
    } catch (const Exception&) {
    } catch (const std::exception& e) {
        log(LOG_ERROR, "CurlEasyWrapper", callback, String("exception in callback: ") + e.what());
    } catch (...) {
        log(LOG_ERROR, "CurlEasyWrapper", callback, "unknown exception in callback");
    }
}

// The header line without its CR LF (or LF), as a copy: libcurl's buffer is
// gone after the callback.
String lineWithoutEnd(const char* data, size_t n)
{
    while (n > 0 && (data[n - 1] == '\n' || data[n - 1] == '\r')) {
        --n;
    }
    return copy(data, static_cast<unsigned int>(n));
}

// ------------------------------------------------------- stoppable transfer

// The detail of a transfer that its token stopped.
const char* const stoppedDetail = "stopped";

// The longest single wait for the transfer's sockets. A stop wakes the wait
// at once; the bound only keeps a lost wake-up from stalling a stop for
// longer. libcurl shortens it further for its own timers.
const int pollBoundMs = 1000;

struct MultiCleanup {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
using MultiHandle = std::unique_ptr<CURLM, MultiCleanup>;

// How a transfer ended: libcurl's code, and whether it was the token's stop
// that ended it.
struct Ending {
    CURLcode code;
    bool stopped;
};

Ending stopped(char* errorBuf)
{
    std::snprintf(errorBuf, CURL_ERROR_SIZE, "%s", stoppedDetail);
    return {CURLE_ABORTED_BY_CALLBACK, true};
}

// A failure of the multi interface itself, in the easy interface's terms.
Ending multiFailure(CURLMcode code, char* errorBuf)
{
    std::snprintf(errorBuf, CURL_ERROR_SIZE, "multi interface: %s", curl_multi_strerror(code));
    return {code == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT, false};
}

// Whether the multi's one transfer has ended; its code goes into result.
bool finished(CURLM* multi, CURLcode& result)
{
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg == CURLMSG_DONE) {
            result = message->data.result;
            return true;
        }
    }
    return false;
}

// Drives the transfer of easy through a multi handle of its own: libcurl
// steps it, then waits for its sockets or timers, until it ends or the
// token stops. The wake-up is registered before the token is first asked,
// so that a stop either is seen there or wakes the wait; the token is asked
// again after every wait, so a stopped transfer takes no further step.
Ending performUnlessStopped(CURL* easy, const StopToken& stop, char* errorBuf)
{
    MultiHandle multi(curl_multi_init());
    if (!multi) {
        return multiFailure(CURLM_OUT_OF_MEMORY, errorBuf);
    }
    // Deregistered before the multi handle goes (declared after it).
    const StopCallback wake(stop, [&multi] { curl_multi_wakeup(multi.get()); });
    if (stop.stopped()) {
        return stopped(errorBuf);
    }
    CURLMcode failure = curl_multi_add_handle(multi.get(), easy);
    if (failure != CURLM_OK) {
        return multiFailure(failure, errorBuf);
    }
    CURLcode result = CURLE_OK;
    bool halted = false;
    for (;;) {
        int running = 0;
        failure = curl_multi_perform(multi.get(), &running);
        if (failure != CURLM_OK || finished(multi.get(), result)) {
            break;
        }
        failure = curl_multi_poll(multi.get(), nullptr, 0, pollBoundMs, nullptr);
        if (failure != CURLM_OK) {
            break;
        }
        if (stop.stopped()) {
            halted = true;
            break;
        }
    }
    // Closes a connection still in use: nothing more goes out on it.
    curl_multi_remove_handle(multi.get(), easy);
    // Written after the removal, which may still note an error of its own.
    if (halted) {
        return stopped(errorBuf);
    }
    return failure != CURLM_OK ? multiFailure(failure, errorBuf) : Ending{result, false};
}

// libcurl's socket, opened as libcurl would open it (but not inherited by a
// program the client starts); the errno of one that the system refuses
// goes to *refusal (an int), which libcurl's own report drops: out of
// descriptors, a connection reads as "Couldn't connect to server".
curl_socket_t openSocket(void* refusal, curlsocktype, curl_sockaddr* address)
{
    const int socket = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (socket < 0) {
        *static_cast<int*>(refusal) = errno;
        return CURL_SOCKET_BAD;
    }
    return socket;
}

}  // namespace

// ---------------------------------------------------------------- set-up

CurlInitializer::CurlInitializer()
{
    curl_global_init(CURL_GLOBAL_ALL);
}

CurlInitializer::~CurlInitializer()
{
    curl_global_cleanup();
}

String CurlInitializer::getCurlFullVersion()
{
    return copy(curl_version());
}

// ---------------------------------------------------------- request info

RequestInfo::RequestInfo() : m_code(0) {}

String RequestInfo::format() const
{
    String text = String("Code: ") + toString(m_code);
    if (!m_errorString.empty()) {
        text += String("(") + m_errorString + ")";
    }
    if (!m_errorBuf.empty()) {
        text += String("\n") + m_errorBuf;
    }
    return text;
}

void RequestInfo::readFromCurl(const CurlEasyWrapper& handle)
{
    m_code = handle.lastErrorCode();
    m_errorString = handle.lastErrorString();
    m_errorBuf = handle.lastErrorBuf();
    m_respHeader = handle.lastRespHeader();
}

// ------------------------------------------------------------ easy handle

CurlEasyWrapper::CurlEasyWrapper()
    : m_handle(nullptr), m_verifySsl(true), m_protocols("http,https"), m_errorBuf(), m_code(0), m_socketRefusal(0)
{
    m_handle = curl_easy_init();
    if (m_handle == nullptr) {
        log(LOG_ERROR, "CurlEasyWrapper", "CurlEasyWrapper", "Cannot init CURL context");
        throw ECurl("ECurl", __FILE__, __LINE__);
    }
    curl_easy_setopt(m_handle, CURLOPT_ERRORBUFFER, m_errorBuf);
    curl_easy_setopt(m_handle, CURLOPT_OPENSOCKETFUNCTION, &openSocket);
    curl_easy_setopt(m_handle, CURLOPT_OPENSOCKETDATA, &m_socketRefusal);
}

CurlEasyWrapper::~CurlEasyWrapper()
{
    curl_easy_cleanup(m_handle);
}

bool CurlEasyWrapper::request(const char* url, WriteFunction write, void* sink, const char* postData)
{
    m_lastRespHeader.clear();
    curl_easy_setopt(m_handle, CURLOPT_URL, url);
    curl_easy_setopt(m_handle, CURLOPT_WRITEFUNCTION, write);
    curl_easy_setopt(m_handle, CURLOPT_WRITEDATA, sink);
    curl_easy_setopt(m_handle, CURLOPT_HEADERFUNCTION, &CurlEasyWrapper::headersCallback);
    curl_easy_setopt(m_handle, CURLOPT_HEADERDATA, &m_lastRespHeader);
    if (!m_userAgent.empty()) {
        curl_easy_setopt(m_handle, CURLOPT_USERAGENT, m_userAgent.str());
    }
    curl_easy_setopt(m_handle, CURLOPT_SSL_VERIFYHOST, m_verifySsl ? 2L : 0L);
    curl_easy_setopt(m_handle, CURLOPT_SSL_VERIFYPEER, m_verifySsl ? 1L : 0L);
    curl_easy_setopt(m_handle, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NO_REVOKE));
    // libcurl takes the body up to its first zero byte.
    if (postData != nullptr && postData[0] != '\0') {
        curl_easy_setopt(m_handle, CURLOPT_POSTFIELDS, postData);
    }
    curl_easy_setopt(m_handle, CURLOPT_PROTOCOLS_STR, m_protocols);
    curl_easy_setopt(m_handle, CURLOPT_REDIR_PROTOCOLS_STR, m_protocols);
    curl_easy_setopt(m_handle, CURLOPT_CONNECTTIMEOUT_MS, m_limits.connectTimeoutMs);
    curl_easy_setopt(m_handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(m_handle, CURLOPT_LOW_SPEED_TIME, m_limits.lowSpeedSeconds);
    // A stop while the name is looked up leaves libcurl's resolver thread
    // to end alone instead of waiting for the lookup.
    curl_easy_setopt(m_handle, CURLOPT_QUICK_EXIT, 1L);
    m_errorBuf[0] = '\0';
    m_socketRefusal = 0;
    const Ending ending = performUnlessStopped(m_handle, m_token, m_errorBuf);
    m_code = ending.code;
    if (m_code == CURLE_OK) {
        return true;
    }
    const String outcome = lastErrorString() + " (#" + toString(m_code) + ") [" + lastErrorBuf() + "]";
    // The run chose to end the transfer: nothing of the request failed.
    if (ending.stopped) {
        log(LOG_TRACE, "CurlEasyWrapper", "request", outcome);
        return false;
    }
    // The cause first, as everywhere a step fails for a reason of the machine.
    if (m_code == CURLE_COULDNT_CONNECT && m_socketRefusal != 0) {
        logSystemError("CurlEasyWrapper", "request", String("Cannot open a socket for ") + url, m_socketRefusal);
    }
    log(LOG_ERROR, "CurlEasyWrapper", "request", outcome);
    return false;
}

bool CurlEasyWrapper::request(const String& url, WriteFunction write, void* sink, const String& postData)
{
    return request(url.str(), write, sink, postData.str());
}

bool CurlEasyWrapper::request(const char* url, Memory& out, const char* postData, unsigned int limit)
{
    MemorySink sink{out, limit, 0, 0};
    return request(url, &CurlEasyWrapper::writeToMemory, &sink, postData);
}

bool CurlEasyWrapper::request(const String& url, Memory& out, const String& postData, unsigned int limit)
{
    return request(url.str(), out, postData.str(), limit);
}

bool CurlEasyWrapper::request(const String& url, IWriter& out, const String& postData)
{
    WriterSink sink{out, m_limits.downloadLimit, 0};
    const unsigned long long announced = std::min<unsigned long long>(m_limits.downloadLimit, INT64_MAX);
    curl_easy_setopt(m_handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(announced));
    return request(url, &CurlEasyWrapper::writeToWriter, &sink, postData);
}

void CurlEasyWrapper::setShare(void* share)
{
    curl_easy_setopt(m_handle, CURLOPT_SHARE, share);
}

void CurlEasyWrapper::removeShare()
{
    curl_easy_setopt(m_handle, CURLOPT_SHARE, static_cast<CURLSH*>(nullptr));
}

void CurlEasyWrapper::enableCookieEngine()
{
    curl_easy_setopt(m_handle, CURLOPT_COOKIEFILE, "");
}

void CurlEasyWrapper::setCookie(const http::SetCookie& cookie)
{
    curl_easy_setopt(m_handle, CURLOPT_COOKIELIST, cookie.toNetscapeFormat().str());
}

void CurlEasyWrapper::setProxy(const Proxy& proxy)
{
    long type;
    switch (proxy.getType()) {
    case Proxy::SOCKS4:
        type = CURLPROXY_SOCKS4;
        break;
    case Proxy::SOCKS5:
        type = CURLPROXY_SOCKS5;
        break;
    case Proxy::HTTP:
        type = CURLPROXY_HTTP;
        break;
    case Proxy::NONE:
        // libcurl's default: no proxy of ours, and no credentials either.
        curl_easy_setopt(m_handle, CURLOPT_PROXY, static_cast<char*>(nullptr));
        return;
    default:
        log(LOG_ERROR, "CurlEasyWrapper", "setProxy", "unknown proxy type");
        throw Exception("Exception", __FILE__, __LINE__);
    }
    const Credentials& credentials = proxy.getCredentials();
    curl_easy_setopt(m_handle, CURLOPT_PROXYTYPE, type);
    curl_easy_setopt(m_handle, CURLOPT_PROXY, proxy.getHost().str());
    curl_easy_setopt(m_handle, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_ANY));
    curl_easy_setopt(m_handle, CURLOPT_PROXYUSERNAME, credentials.getLogin().str());
    curl_easy_setopt(m_handle, CURLOPT_PROXYPASSWORD, credentials.getPassword().str());
}

String CurlEasyWrapper::lastErrorString() const
{
    return global(curl_easy_strerror(static_cast<CURLcode>(m_code)));
}

String CurlEasyWrapper::lastErrorBuf() const
{
    return copy(m_errorBuf, static_cast<unsigned int>(strnlen(m_errorBuf, sizeof m_errorBuf)));
}

String CurlEasyWrapper::urlEncodeString(const String& text)
{
    char* encoded = curl_easy_escape(m_handle, text.array(), static_cast<int>(text.length()));
    if (encoded == nullptr) {
        return String();
    }
    String result = copy(encoded);
    curl_free(encoded);
    return result;
}

size_t CurlEasyWrapper::writeToWriter(char* data, size_t size, size_t count, void* sink)
{
    const size_t n = size * count;
    WriterSink& target = *static_cast<WriterSink*>(sink);
    if (n > target.limit - target.taken) {
        log(LOG_ERROR, "CurlEasyWrapper", "writeToWriter",
            String("download longer than ") + toString(static_cast<unsigned long>(target.limit)) + " bytes");
        return 0;
    }
    try {
        // libcurl hands at most CURL_MAX_WRITE_SIZE bytes per call.
        target.writer.write(data, static_cast<unsigned int>(n));
        target.taken += n;
        return n;
    } catch (...) {
        reportForeignException("writeToWriter");
        return 0;
    }
}

size_t CurlEasyWrapper::writeToMemory(char* data, size_t size, size_t count, void* sink)
{
    const size_t n = size * count;
    MemorySink& target = *static_cast<MemorySink*>(sink);
    // Memory lengths are 32 bits: the cap also keeps them from wrapping.
    if (n > target.limit - target.taken || n > 0xFFFFFFFFu - target.memory.size()) {
        log(LOG_ERROR, "CurlEasyWrapper", "writeToMemory",
            String("reply longer than ") + toString(target.limit) + " bytes");
        return 0;
    }
    try {
        const unsigned int piece = static_cast<unsigned int>(n);
        if (piece > target.room) {
            // Doubling: libcurl hands a body over in pieces of a few KiB.
            target.room = std::max(piece, std::min(target.memory.size(), target.limit - target.taken));
            target.memory.reserve(target.room);
        }
        target.memory.append(reinterpret_cast<const unsigned char*>(data), piece);
        target.taken += piece;
        target.room -= piece;
        return n;
    } catch (...) {
        reportForeignException("writeToMemory");
        return 0;
    }
}

size_t CurlEasyWrapper::headersCallback(char* data, size_t size, size_t count, void* header)
{
    const size_t n = size * count;
    try {
        http::ResponseHeader& current = *static_cast<http::ResponseHeader*>(header);
        const String line = lineWithoutEnd(data, n);
        if (line.starts("HTTP/", 0)) {
            // A complete header of its own, so that the lines added later
            // land before its end-of-header marker.
            current = http::ResponseHeader(line + "\r\n\r\n");
        } else if (!line.empty() && !current.toString().empty()) {
            current.addLine(line);
        }
        return n;
    } catch (...) {
        reportForeignException("headersCallback");
        return 0;
    }
}

// ---------------------------------------------------------------- session

CurlSession::CurlSession() : m_share(nullptr), m_own(new CurlEasyWrapper)
{
    m_share = curl_share_init();
    if (m_share == nullptr) {
        log(LOG_ERROR, "CurlSession", "CurlSession", "Cannot init CURL SHARE context");
        throw ECurl("ECurl", __FILE__, __LINE__);
    }
    curl_share_setopt(m_share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(m_share, CURLSHOPT_LOCKFUNC, &CurlSession::lock);
    curl_share_setopt(m_share, CURLSHOPT_UNLOCKFUNC, &CurlSession::unlock);
    curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    m_own->setShare(m_share);
}

CurlSession::~CurlSession()
{
    // libcurl locks the share while both clean-ups run: the mutex goes last.
    m_own.reset();
    curl_share_cleanup(m_share);
}

bool CurlSession::request(const String& url, IWriter& out, const StopToken& stop)
{
    return _request(url, out, String::null, nullptr, stop);
}

bool CurlSession::request(const String& url, Memory& out, const StopToken& stop)
{
    return _request(url, out, String::null, nullptr, stop);
}

bool CurlSession::request(const String& url, IWriter& out, const String& postData, const StopToken& stop)
{
    return _request(url, out, postData, nullptr, stop);
}

bool CurlSession::request(const String& url, Memory& out, const String& postData, const StopToken& stop)
{
    return _request(url, out, postData, nullptr, stop);
}

bool CurlSession::request(const String& url, IWriter& out, IRequestInfo& info, const StopToken& stop)
{
    return _request(url, out, String::null, &info, stop);
}

bool CurlSession::request(const String& url, Memory& out, IRequestInfo& info, const StopToken& stop)
{
    return _request(url, out, String::null, &info, stop);
}

template <class T>
bool CurlSession::_request(const String& url, T& out, const String& postData, IRequestInfo* info,
                           const StopToken& stop)
{
    CurlEasyWrapper* handle = newHandle();
    AutoDelete<CurlEasyWrapper> guard(handle);
    handle->setVerifySsl(verifySSL(url));
    handle->setProxy(getProxy(url));
    handle->setProtocols(protocols());
    handle->setLimits(m_limits);
    handle->setStopToken(stop);
    const bool done = handle->request(url, out, postData);
    if (info != nullptr) {
        info->readFromCurl(*handle);
    }
    return done;
}

void CurlSession::setCookie(const http::SetCookie& cookie)
{
    TSynchronize<Mutex> guard(m_mutex);
    // The insertion takes the share's lock again on this thread.
    m_own->setCookie(detail::cookieForStore(cookie, curl_version_info(CURLVERSION_NOW)->version_num));
}

void CurlSession::setUserAgent(const String& agent)
{
    m_own->setUserAgent(agent);
}

String CurlSession::urlEncodeString(const String& text)
{
    AutoDelete<CurlEasyWrapper> handle(newHandle());
    return handle->urlEncodeString(text);
}

bool CurlSession::verifySSL(const String&)
{
    return true;
}

Proxy CurlSession::getProxy(const String&)
{
    return Proxy();
}

const char* CurlSession::protocols() const
{
    return "http,https";
}

void CurlSession::lock(void*, curl_lock_data, curl_lock_access, void* user)
{
    static_cast<CurlSession*>(user)->m_mutex.lock();
}

void CurlSession::unlock(void*, curl_lock_data, void* user)
{
    static_cast<CurlSession*>(user)->m_mutex.unlock();
}

CurlEasyWrapper* CurlSession::newHandle()
{
    CurlEasyWrapper* handle = new CurlEasyWrapper;
    handle->setShare(m_share);
    handle->setUserAgent(m_own->getUserAgent());
    handle->enableCookieEngine();
    return handle;
}

namespace detail {

http::SetCookie cookieForStore(const http::SetCookie& cookie, unsigned int versionNum)
{
    http::SetCookie stored = cookie;
    // Those libcurl releases do not keep an injected cookie without expiry.
    const bool affected = versionNum > 0x800FF && versionNum < 0x80400;
    if (affected && stored.getMaxAge().empty() && (stored.getExpires().empty() || stored.getExpires() == "0")) {
        stored.setMaxAge("9999999999");
    }
    return stored;
}

}  // namespace detail

}  // namespace z2iveroded
