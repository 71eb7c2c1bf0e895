// A digest of OpenSSL's EVP interface chosen by algorithm or by name
// ("sha256", "sha1", "md5"). One object serves one digest: final() ends it.
// A failing OpenSSL step is logged once; the digest then yields an empty
// result.
#pragma once

#include "libs/base/exception.h"
#include "libs/openssl/digest.h"

#include <openssl/evp.h>

namespace z2iveroded {
namespace tls {

// A digest name that OpenSSL does not know.
class EEVPDigest : public Exception {
public:
    EEVPDigest(const String& name, const String& file, int line) : Exception(name, file, line) {}
    EEVPDigest(int code, const String& name, const String& file, int line) : Exception(code, name, file, line)
    {
    }
};

class EVPDigest : public Digest {
public:
    explicit EVPDigest(const EVP_MD* digest);
    // Throw EEVPDigest (after an ERROR line) for an unknown name.
    explicit EVPDigest(const char* name);
    explicit EVPDigest(const String& name);
    // Continues from a copy of the other's state; both go on independently.
    EVPDigest(const EVPDigest& other);
    EVPDigest& operator=(const EVPDigest&) = delete;
    ~EVPDigest() override;

    void update(const Memory& data) override;
    Memory final() override;

private:
    void init(const EVP_MD* digest);
    void initByName(const char* name);
    bool check(int result, const char* step);

    EVP_MD_CTX* m_context = nullptr;
    bool m_good = false;
};

}  // namespace tls
}  // namespace z2iveroded
