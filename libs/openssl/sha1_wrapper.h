// SHA-1 over OpenSSL's low-level interface: an incremental digest and the
// one-shot functions. Results are 20 bytes, or empty when OpenSSL failed.
#pragma once

#include "libs/openssl/context_digest.h"

#include <openssl/sha.h>

namespace z2iveroded {
namespace tls {

namespace detail {

struct Sha1Traits {
    using Context = SHA_CTX;
    static constexpr unsigned int size = SHA_DIGEST_LENGTH;
    static constexpr const char* name = "SHA1";
    static constexpr const char* oneShotName = "sha1";
    static int init(SHA_CTX* context) { return SHA1_Init(context); }
    static int update(SHA_CTX* context, const unsigned char* data, unsigned int n)
    {
        return SHA1_Update(context, data, n);
    }
    static int final(unsigned char* out, SHA_CTX* context) { return SHA1_Final(out, context); }
    static unsigned char* oneShot(const unsigned char* data, unsigned int n, unsigned char* out)
    {
        return ::SHA1(data, n, out);
    }
};

}  // namespace detail

// update(Memory) adds bytes; final() returns the digest and ends it.
using SHA1 = detail::ContextDigest<detail::Sha1Traits>;

Memory sha1(const Memory& data);
Memory sha1(const String& data);

}  // namespace tls
}  // namespace z2iveroded
