/*
 * Sets OpenSSL up for a threaded process and wraps one SSL connection. TLSInitializer installs the
 * lock callbacks over the shared tlsLocks array, then starts the library and seeds its random
 * generator; it must live as long as OpenSSL is in use. A TLS object makes its SSL from a Context,
 * is given its IO and its client or server mode, and then shakes hands, reads and writes. Those
 * calls return OpenSSL's raw result, which getError explains.
 */
#include "libs/openssl/tls_wrapper.h"

#include "libs/base/check.h"
#include "libs/base/datetime.h"
#include "libs/base/log.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <pthread.h>

#include <cstdint>
#include <cstring>

namespace z2iveroded {
namespace tls {

namespace {

const int maxSeedPasses = 2000;

void seedRandom()
{
    // Only where the system's random source does not satisfy OpenSSL.
    for (int pass = 0; pass < maxSeedPasses && RAND_status() == 0; ++pass) {
        const std::uint32_t clocks[2] = {static_cast<std::uint32_t>(DateTime::getTimeMicro()),
                                         static_cast<std::uint32_t>(DateTime::getTimeMilli())};
        RAND_seed(clocks, sizeof clocks);
    }
}

}  // namespace

Mutex* tlsLocks = nullptr;

TLSInitializer::TLSInitializer()
{
    // The array must exist before the callback that indexes it is set. One initializer may live at
    // a time, since a second would replace the array both of them delete.
    tlsLocks = new Mutex[CRYPTO_num_locks()];
    CRYPTO_set_id_callback(threadId);
    CRYPTO_set_locking_callback(lockingCallback);
    CRYPTO_set_dynlock_create_callback(ssl_dyn_create_function);
    CRYPTO_set_dynlock_lock_callback(ssl_dyn_lock_function);
    CRYPTO_set_dynlock_destroy_callback(ssl_dyn_destroy_function);
    SSL_library_init();
    SSL_load_error_strings();
    OPENSSL_add_all_algorithms_noconf();
    seedRandom();
}

TLSInitializer::~TLSInitializer()
{
    ERR_free_strings();
    EVP_cleanup();
    CRYPTO_cleanup_all_ex_data();
    // The callbacks go before the array does, so that OpenSSL cannot reach a deleted mutex.
    CRYPTO_set_locking_callback(nullptr);
    CRYPTO_set_dynlock_destroy_callback(nullptr);
    CRYPTO_set_dynlock_lock_callback(nullptr);
    CRYPTO_set_dynlock_create_callback(nullptr);
    // delete[] destroys the mutexes from the last to the first.
    delete[] tlsLocks;
    tlsLocks = nullptr;
}

unsigned long TLSInitializer::threadId()
{
    return static_cast<unsigned long>(pthread_self());
}

void TLSInitializer::lockingCallback(int mode, int n, const char*, int)
{
    // Only the lock bit counts. The read and write bits are ignored, so readers exclude each other
    // too.
    if (mode & CRYPTO_LOCK) {
        tlsLocks[n].lock();
    } else {
        tlsLocks[n].unlock();
    }
}

CRYPTO_dynlock_value* ssl_dyn_create_function(const char* file, int line)
{
    return new CRYPTO_dynlock_value{{}, file, line};
}

void ssl_dyn_lock_function(int mode, CRYPTO_dynlock_value* lock, const char* file, int line)
{
    lock->file = file;
    lock->line = line;
    if (mode & CRYPTO_LOCK) {
        lock->mutex.lock();
    } else {
        lock->mutex.unlock();
    }
}

void ssl_dyn_destroy_function(CRYPTO_dynlock_value* lock, const char*, int)
{
    delete lock;
}

String TLS::getOpensslVersion()
{
    return copy(SSLeay_version(SSLEAY_VERSION));
}

void TLS::getStringError(long code, char* buffer, int size)
{
    ERR_error_string_n(static_cast<unsigned long>(code), buffer, static_cast<size_t>(size));
}

String TLS::getErrors()
{
    String errors;
    char buffer[2048];
    // ERR_get_error takes the oldest entry off this thread's queue, so the queue is empty
    // afterwards. Each text ends in a bar: two errors give "first|second|".
    for (unsigned long code = ERR_get_error(); code != 0; code = ERR_get_error()) {
        getStringError(static_cast<long>(code), buffer, sizeof buffer);
        errors.append(buffer);
        errors.append('|');
    }
    return errors;
}

// --- Connection ------------------------------------------------------------

TLS::TLS(Context& context) : m_ssl(SSL_new(context.handle()))
{
    if (m_ssl != nullptr) {
        // Lets a write that has to be repeated come from another address with the same content;
        // otherwise OpenSSL refuses it as a bad retry.
        SSL_set_mode(m_ssl, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    } else {
        ERR_clear_error();
    }
}

SSL* TLS::requireConnection(const char* function, const char* file, int line) const
{
    stopUnless(m_ssl != nullptr, "m_ssl", function, file, line);
    return m_ssl;
}

void TLS::destroy()
{
    if (m_ssl != nullptr) {
        SSL_free(m_ssl);
        m_ssl = nullptr;
    }
}

void TLS::setIO(IO& read, IO& write)
{
    // The connection takes over both BIOs and frees them with itself.
    SSL_set_bio(requireConnection(), read.handle(), write.handle());
}

void TLS::setClientMode()
{
    SSL_set_connect_state(requireConnection());
}

void TLS::setServerMode()
{
    SSL_set_accept_state(requireConnection());
}

int TLS::setServerName(const char* name)
{
    return static_cast<int>(SSL_set_tlsext_host_name(requireConnection(), name));
}

int TLS::setCipherList(const char* list)
{
    return SSL_set_cipher_list(requireConnection(), list);
}

int TLS::connect()
{
    SSL* ssl = requireConnection();
    // SSL_get_error also looks at the thread's error queue, so an old entry would make a plain
    // wait for data look like a fatal error. accept, read and write clear it for the same reason.
    ERR_clear_error();
    return SSL_connect(ssl);
}

int TLS::accept()
{
    SSL* ssl = requireConnection();
    ERR_clear_error();
    return SSL_accept(ssl);
}

int TLS::read(void* buffer, int n)
{
    SSL* ssl = requireConnection();
    ERR_clear_error();
    return SSL_read(ssl, buffer, n);
}

int TLS::write(const void* data, int n)
{
    SSL* ssl = requireConnection();
    ERR_clear_error();
    return SSL_write(ssl, data, n);
}

void TLS::clearError()
{
    ERR_clear_error();
}

int TLS::getError(int result)
{
    // Call it right after the failed operation, on the same thread, before other OpenSSL calls
    // change the queue.
    return SSL_get_error(requireConnection(), result);
}

int TLS::pending()
{
    // These bytes are already decrypted, so polling the socket does not announce them.
    return SSL_pending(requireConnection());
}

int TLS::shutdown()
{
    // An empty holder gives 0, which SSL_shutdown also gives while the peer's closing alert is
    // outstanding.
    return m_ssl == nullptr ? 0 : SSL_shutdown(m_ssl);
}

int TLS::clear()
{
    return m_ssl == nullptr ? 0 : SSL_clear(m_ssl);
}

int TLS::renegotiate()
{
    SSL* ssl = requireConnection();
    const int result = SSL_renegotiate(ssl);
    // SSL_renegotiate only marks the connection; the handshake call starts the exchange.
    return result > 0 ? SSL_do_handshake(ssl) : result;
}

int TLS::renegotiatePending()
{
    return SSL_renegotiate_pending(requireConnection());
}

long TLS::getVerifyResult()
{
    // OpenSSL also reports success when the peer sent no certificate, so the result means
    // something only together with getPeerCertificate().
    return SSL_get_verify_result(requireConnection());
}

x509_st* TLS::getPeerCertificate()
{
    // The caller owns the returned reference and must free it; null means the peer sent none.
    return SSL_get1_peer_certificate(requireConnection());
}

TLS::Cipher TLS::getCipher() const
{
    return Cipher(SSL_get_current_cipher(requireConnection()));
}

String TLS::Cipher::getName() const
{
    return copy(SSL_CIPHER_get_name(m_cipher));
}

int TLS::Cipher::getBits() const
{
    // OpenSSL leaves this untouched for a null cipher, as before a handshake, so the result is
    // then 0. The call's own result, the effective strength, is dropped: triple DES gives 168
    // here, not 112.
    int algorithmBits = 0;
    SSL_CIPHER_get_bits(m_cipher, &algorithmBits);
    return algorithmBits;
}

String TLS::Cipher::getVersion() const
{
    return copy(SSL_CIPHER_get_version(m_cipher));
}

int getAuthorityKeyIdentifier(X509* certificate, char* out)
{
    static const detail::KeyIdentifierTexts texts = {
        "TLS", "verifyCallback", "verifyCallback", "cannot read authority key identifier",
        "cannot read authority key identifier in octet string", "the authority key identifier is empy"};
    String text;
    if (!detail::readKeyIdentifier(certificate, NID_authority_key_identifier, texts,
                                   detail::authorityKeyIdentifierStart, detail::maxKeyIdentifierBytes, text)) {
        return -1;
    }
    // The caller's buffer must hold the text and its NUL. On failure it is left unwritten.
    std::memcpy(out, text.array(), text.length());
    out[text.length()] = '\0';
    return 0;
}

}  // namespace tls
}  // namespace z2iveroded
