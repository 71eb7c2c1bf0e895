/*
 * Supplies the standard random and clock functions and the one process-wide set of pointers to
 * them, handed out by reference so that an assignment reaches later callers.
 */
#include "libs/base/net/authsources.h"

#include "libs/base/datetime.h"

#include <openssl/rand.h>

#include <climits>
#include <cstdlib>

namespace z2iveroded {
namespace detail {

namespace {

bool openSslRandom(unsigned char* out, unsigned int n)
{
    // RAND_bytes takes an int count, so a larger n is refused before the cast could turn it
    // negative.
    return n <= INT_MAX && RAND_bytes(out, static_cast<int>(n)) == 1;
}

unsigned long systemMilliseconds()
{
    return DateTime::getTimeMilli();
}

// The Unix epoch in 100-nanosecond intervals since 1601.
const unsigned long long unixEpochAsFileTime = 116444736000000000ULL;

unsigned long long systemFileTime()
{
    // Ten intervals make a microsecond: 1000000 microseconds give 116444736010000000.
    return static_cast<unsigned long long>(DateTime::getTimeMicro()) * 10 + unixEpochAsFileTime;
}

int systemRand()
{
    return std::rand();
}

}  // namespace

AuthSources AuthSources::standard()
{
    return AuthSources{openSslRandom, systemMilliseconds, systemFileTime, systemRand};
}

AuthSources& authSources()
{
    static AuthSources sources = AuthSources::standard();
    return sources;
}

}  // namespace detail
}  // namespace z2iveroded
