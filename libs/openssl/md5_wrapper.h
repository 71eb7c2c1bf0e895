// MD5 over OpenSSL's low-level interface: an incremental digest and the
// one-shot functions. Results are 16 bytes, or empty when OpenSSL failed.
#pragma once

#include "libs/openssl/context_digest.h"

#include <openssl/md5.h>

namespace z2iveroded {
namespace tls {

namespace detail {

struct Md5Traits {
    using Context = MD5_CTX;
    static constexpr unsigned int size = MD5_DIGEST_LENGTH;
    static constexpr const char* name = "MD5";
    static constexpr const char* oneShotName = "md5";
    static int init(MD5_CTX* context) { return MD5_Init(context); }
    static int update(MD5_CTX* context, const unsigned char* data, unsigned int n)
    {
        return MD5_Update(context, data, n);
    }
    static int final(unsigned char* out, MD5_CTX* context) { return MD5_Final(out, context); }
    static unsigned char* oneShot(const unsigned char* data, unsigned int n, unsigned char* out)
    {
        return ::MD5(data, n, out);
    }
};

}  // namespace detail

// update(Memory) adds bytes; final() returns the digest and ends it.
using MD5 = detail::ContextDigest<detail::Md5Traits>;

Memory md5(const Memory& data);
Memory md5(const String& data);

}  // namespace tls
}  // namespace z2iveroded
