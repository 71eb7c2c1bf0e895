// Where the proxy authentication schemes take what makes their messages
// differ from one run to the next: random bytes, the wall clock and the
// plain pseudo-random generator. Process-wide and read without a lock;
// tests replace the functions (before any exchange runs) to get messages
// they can compare byte for byte.
#pragma once

namespace z2iveroded {
namespace detail {

struct AuthSources {
    // Fills n bytes from the cryptographic generator; false when it has
    // none to give.
    bool (*randomBytes)(unsigned char* out, unsigned int n);
    // Milliseconds since 1970.
    unsigned long (*milliseconds)();
    // 100-nanosecond intervals since 1 January 1601.
    unsigned long long (*fileTime)();
    // The system's plain pseudo-random generator, rand().
    int (*plainRandom)();

    // OpenSSL's RAND_bytes, the system clock and rand().
    static AuthSources standard();
};

// The sources in force; standard() until a caller assigns others.
AuthSources& authSources();

}  // namespace detail
}  // namespace z2iveroded
