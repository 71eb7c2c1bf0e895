#include "libs/openssl/tls_wrapper.h"

#include "libs/base/datetime.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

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

}  // namespace tls
}  // namespace z2iveroded
