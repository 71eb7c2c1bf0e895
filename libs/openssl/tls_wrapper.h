// OpenSSL's once-per-process set-up: algorithm and error tables, a seeded
// random generator, and the lock and thread-id callbacks of its 1.0
// interface (OpenSSL 3 locks by itself and never calls them). The one
// initializer and the process-wide TLS lock are built last among the
// process-wide objects, so OpenSSL works from the first line of main.
#pragma once

#include "libs/base/mutex.h"
#include "libs/base/string.h"

// The dynamic lock that OpenSSL's 1.0 interface leaves to the application.
struct CRYPTO_dynlock_value {
    z2iveroded::Mutex mutex;
    // Where OpenSSL last created or locked it.
    const char* file;
    int line;
};

namespace z2iveroded {
namespace tls {

class TLSInitializer {
public:
    TLSInitializer();
    ~TLSInitializer();
    TLSInitializer(const TLSInitializer&) = delete;
    TLSInitializer& operator=(const TLSInitializer&) = delete;

    // The calling thread's pthread_self().
    static unsigned long threadId();
    // Locks static lock n when the CRYPTO_LOCK bit of mode is set, else
    // unlocks it.
    static void lockingCallback(int mode, int n, const char* file, int line);
};

// The dynamic-lock callbacks: a new lock remembering file and line; lock
// or unlock by the CRYPTO_LOCK bit (recording file and line); delete (null
// does nothing).
CRYPTO_dynlock_value* ssl_dyn_create_function(const char* file, int line);
void ssl_dyn_lock_function(int mode, CRYPTO_dynlock_value* lock, const char* file, int line);
void ssl_dyn_destroy_function(CRYPTO_dynlock_value* lock, const char* file, int line);

// One Mutex per OpenSSL static lock (CRYPTO_num_locks()), made by the
// initializer; null before it ran and after it was destroyed.
extern Mutex* tlsLocks;
// The process-wide TLS lock of the TLS channel.
extern Mutex TLSMutex;
extern TLSInitializer tlsinitializer;

// The TLS connection class; here only what the process reports of OpenSSL.
class TLS {
public:
    // OpenSSL's version text, for instance "OpenSSL 3.0.x ...".
    static String getOpensslVersion();
};

}  // namespace tls
}  // namespace z2iveroded
