// A TLS server on 127.0.0.1 that runs a script on its first connection, as
// a hostile peer may: send its records whole or a byte at a time, stay
// silent, end its stream with its close alert or without (a FIN, a reset,
// half a record), ask for a renegotiation. Made with OpenSSL directly, so
// that it does not rest on the code under test: the engine reads and writes
// memory, and the peer moves the bytes between it and the socket itself,
// which lets it cut and trickle records. Its identity is self-signed (a
// client must not check it). Every wait is bounded (30 s); a script that
// fails ends the connection, and so does the destructor, which also ends
// the thread. Once its script has run, the peer stays connected and silent
// until it is destroyed.
#pragma once

#include "tests/support/loopback.h"
#include "tests/support/selfsignedidentity.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace z2test {

class ScriptedTlsPeer {
public:
    struct Step {
        enum Kind { SEND, TRICKLE, AWAIT, HOLD, RENEGOTIATE, CLOSE_ALERT, HALF_CLOSE, RESET, CUT_RECORD };
        Kind kind;
        std::string bytes;
    };
    using Script = std::vector<Step>;

    // The bytes in records sent whole.
    static Step send(std::string bytes) { return {Step::SEND, std::move(bytes)}; }
    // The bytes in records sent one byte per segment.
    static Step trickle(std::string bytes) { return {Step::TRICKLE, std::move(bytes)}; }
    // Reads until exactly these bytes came.
    static Step await(std::string bytes) { return {Step::AWAIT, std::move(bytes)}; }
    // Reads nothing until the test calls release().
    static Step hold() { return {Step::HOLD, std::string()}; }
    // Asks the client for a new handshake (TLS 1.2: a HelloRequest) and
    // goes on at once; the handshake runs in the reads that follow.
    static Step renegotiate() { return {Step::RENEGOTIATE, std::string()}; }
    // The close alert; the connection stays open.
    static Step closeAlert() { return {Step::CLOSE_ALERT, std::string()}; }
    // A FIN.
    static Step halfClose() { return {Step::HALF_CLOSE, std::string()}; }
    // A reset: the connection closed with a linger time of 0.
    static Step reset() { return {Step::RESET, std::string()}; }
    // The first half of the record of the bytes, then a FIN.
    static Step cutRecord(std::string bytes) { return {Step::CUT_RECORD, std::move(bytes)}; }

    // Listens at once and serves the first connection on a thread of its
    // own, with TLS versions up to maxVersion. Throws std::runtime_error.
    explicit ScriptedTlsPeer(Script script, int maxVersion = TLS1_3_VERSION) : m_script(std::move(script))
    {
        m_listener = listenOnLoopback(1, m_port);
        m_context = SSL_CTX_new(TLS_server_method());
        identity().serveWith(m_context);
        SSL_CTX_set_max_proto_version(m_context, maxVersion);
        SSL_CTX_set_client_hello_cb(m_context, &ScriptedTlsPeer::onClientHello, this);
        m_thread = std::thread([this] { serve(); });
    }

    ~ScriptedTlsPeer()
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_quit = true;
            ::shutdown(m_listener, SHUT_RDWR);
            if (m_connection >= 0) {
                ::shutdown(m_connection, SHUT_RDWR);
            }
        }
        m_changed.notify_all();
        m_thread.join();
        if (m_connection >= 0) {
            ::close(m_connection);
        }
        ::close(m_listener);
        SSL_free(m_ssl);
        SSL_CTX_free(m_context);
    }
    ScriptedTlsPeer(const ScriptedTlsPeer&) = delete;
    ScriptedTlsPeer& operator=(const ScriptedTlsPeer&) = delete;

    int port() const { return m_port; }

    // Waits until the script has run (30 s at most): empty when every step
    // went as written, else what went wrong first.
    std::string outcome()
    {
        std::unique_lock<std::mutex> guard(m_lock);
        if (!m_changed.wait_for(guard, patience, [this] { return m_ran; })) {
            return "the script did not end";
        }
        return m_failure;
    }

    // Ends a hold, now or when it comes.
    void release()
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_released = true;
        }
        m_changed.notify_all();
    }

    // The client's hellos so far: 2 once it answered a renegotiation.
    int clientHellos() const { return m_clientHellos; }

private:
    static constexpr std::chrono::seconds patience{30};

    static const SelfSignedIdentity& identity()
    {
        static const SelfSignedIdentity shared(EVP_EC_gen("P-256"), "127.0.0.1");
        return shared;
    }

    static int onClientHello(SSL*, int*, void* peer)
    {
        ++static_cast<ScriptedTlsPeer*>(peer)->m_clientHellos;
        return SSL_CLIENT_HELLO_SUCCESS;
    }

    // Waits for the connection to be readable or writable (events); false
    // after the patience or once the peer is ending.
    bool waitFor(short events)
    {
        pollfd ready{m_connection, events, 0};
        return ::poll(&ready, 1, static_cast<int>(std::chrono::milliseconds(patience).count())) == 1 && !m_quit;
    }

    bool sendRaw(const char* data, size_t size)
    {
        while (size > 0) {
            if (!waitFor(POLLOUT)) {
                return false;
            }
            const ssize_t n = ::send(m_connection, data, size, MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            data += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }

    // What the engine wrote, taken out of its memory.
    std::string written()
    {
        std::string bytes;
        char buffer[16384];
        int n;
        while ((n = BIO_read(SSL_get_wbio(m_ssl), buffer, sizeof buffer)) > 0) {
            bytes.append(buffer, static_cast<size_t>(n));
        }
        return bytes;
    }

    // Sends what the engine wrote, whole or a byte per segment.
    bool flush(bool trickled = false)
    {
        const std::string bytes = written();
        if (!trickled) {
            return sendRaw(bytes.data(), bytes.size());
        }
        for (const char& byte : bytes) {
            if (!sendRaw(&byte, 1)) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // Hands the next bytes of the connection to the engine; false at its end.
    bool readMore()
    {
        char buffer[16384];
        if (!waitFor(POLLIN)) {
            return false;
        }
        const ssize_t n = ::recv(m_connection, buffer, sizeof buffer, 0);
        return n > 0 && BIO_write(SSL_get_rbio(m_ssl), buffer, static_cast<int>(n)) == n;
    }

    // Runs an engine call until it is done: what it writes goes out, and it
    // gets the connection's bytes while it wants more. True when it succeeded.
    template <class Call>
    bool drive(Call call)
    {
        for (;;) {
            const int result = call();
            if (!flush()) {
                return false;
            }
            if (result > 0) {
                return true;
            }
            if (SSL_get_error(m_ssl, result) != SSL_ERROR_WANT_READ || !readMore()) {
                ERR_clear_error();
                return false;
            }
        }
    }

    bool awaitBytes(const std::string& expected)
    {
        std::string got;
        char buffer[16384];
        while (got.size() < expected.size()) {
            int n = 0;
            if (!drive([&] { return n = SSL_read(m_ssl, buffer, static_cast<int>(expected.size() - got.size())); })) {
                return false;
            }
            got.append(buffer, static_cast<size_t>(n));
        }
        return got == expected;
    }

    bool write(const std::string& bytes, bool trickled)
    {
        return SSL_write(m_ssl, bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size()) &&
               flush(trickled);
    }

    bool run(const Step& step)
    {
        switch (step.kind) {
        case Step::SEND:
            return write(step.bytes, false);
        case Step::TRICKLE:
            return write(step.bytes, true);
        case Step::AWAIT:
            return awaitBytes(step.bytes);
        case Step::HOLD: {
            std::unique_lock<std::mutex> guard(m_lock);
            return m_changed.wait_for(guard, patience, [this] { return m_released || m_quit; }) && !m_quit;
        }
        case Step::RENEGOTIATE:
            return SSL_renegotiate(m_ssl) == 1 && SSL_do_handshake(m_ssl) == 1 && flush();
        case Step::CLOSE_ALERT:
            SSL_shutdown(m_ssl);
            return flush();
        case Step::HALF_CLOSE:
            return ::shutdown(m_connection, SHUT_WR) == 0;
        case Step::RESET: {
            const linger now{1, 0};
            ::setsockopt(m_connection, SOL_SOCKET, SO_LINGER, &now, sizeof now);
            std::lock_guard<std::mutex> guard(m_lock);
            ::close(m_connection);
            m_connection = -1;
            return true;
        }
        case Step::CUT_RECORD: {
            if (SSL_write(m_ssl, step.bytes.data(), static_cast<int>(step.bytes.size())) <= 0) {
                return false;
            }
            const std::string record = written();
            return sendRaw(record.data(), record.size() / 2) && ::shutdown(m_connection, SHUT_WR) == 0;
        }
        }
        return false;
    }

    void serve()
    {
        std::string failure = "no connection";
        pollfd incoming{m_listener, POLLIN, 0};
        const int connection =
            ::poll(&incoming, 1, static_cast<int>(std::chrono::milliseconds(patience).count())) == 1
                ? ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC)
                : -1;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_connection = connection;
            if (m_quit && connection >= 0) {
                ::shutdown(connection, SHUT_RDWR);
            }
        }
        if (connection >= 0) {
            const int on = 1;
            ::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            m_ssl = SSL_new(m_context);
            BIO* in = BIO_new(BIO_s_mem());
            BIO* out = BIO_new(BIO_s_mem());
            BIO_set_mem_eof_return(in, -1);
            SSL_set_bio(m_ssl, in, out);
            failure = drive([this] { return SSL_accept(m_ssl); }) ? std::string() : "handshake";
            for (size_t i = 0; failure.empty() && i < m_script.size(); ++i) {
                if (!run(m_script[i])) {
                    failure = "step " + std::to_string(i);
                }
            }
        }
        std::unique_lock<std::mutex> guard(m_lock);
        if (!failure.empty() && m_connection >= 0) {
            // The client's waits end too, whatever it honours.
            ::shutdown(m_connection, SHUT_RDWR);
        }
        m_failure = failure;
        m_ran = true;
        m_changed.notify_all();
        // Silent until the end.
        m_changed.wait(guard, [this] { return m_quit.load(); });
    }

    const Script m_script;
    int m_port = 0;
    int m_listener = -1;
    SSL_CTX* m_context = nullptr;
    // The thread's own, but for the shutdown that wakes it.
    SSL* m_ssl = nullptr;
    std::atomic<int> m_clientHellos{0};

    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_connection = -1;
    std::atomic<bool> m_quit{false};
    bool m_released = false;
    bool m_ran = false;
    std::string m_failure;
    std::thread m_thread;
};

}  // namespace z2test
