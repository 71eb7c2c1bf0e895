// OpenSSL's EVP interface as the system uses it: a symmetric cipher with
// its key and IV (whole buffers in one call), a public key that checks
// SHA-1 signatures, and an RSA private key read from a PEM or PKCS#12 file.
// The key holders report failures by their result after a log line and
// never throw.
#pragma once

#include "libs/base/memory.h"
#include "libs/base/string.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>

namespace z2iveroded {
namespace tls {

class EVPCipher {
public:
    explicit EVPCipher(const EVP_CIPHER* cipher) : m_cipher(cipher) {}

    // In bytes.
    int keylength() const;
    int ivlength() const;
    const EVP_CIPHER* cipher() const { return m_cipher; }

    // Keeps the key and IV and gives true when their lengths are the
    // cipher's; otherwise logs the mismatch and gives false, keeping what
    // was set before. The buffers are shared, not copied.
    bool init(const Memory& key, const Memory& iv);

    // The ciphertext, or Memory::null with an ERROR line (OpenSSL's error
    // text) when OpenSSL fails or no valid key and IV were set.
    Memory encrypt(const Memory& data) const;
    // The plaintext with the padding checked and removed; Memory::null with
    // an ERROR line on failure (a truncated or altered ciphertext).
    Memory decrypt(const Memory& data) const;

private:
    Memory run(const Memory& data, bool encrypting) const;

    const EVP_CIPHER* m_cipher;
    Memory m_key;
    Memory m_iv;
};

// A public key, typically a certificate's. A plain holder: copies share the
// key, and only destroy() frees it.
class PublicKey {
public:
    PublicKey() = default;
    // Takes over the caller's reference.
    explicit PublicKey(evp_pkey_st* key) : m_pkey(key) {}

    bool valid() const { return m_pkey != nullptr; }
    evp_pkey_st* handle() const { return m_pkey; }
    void destroy();

    // The operations below need a key: the caller checks valid() first.

    // True when the signature is the key's signature of the SHA-1 digest of
    // the data; otherwise false after an ERROR line "bad signature" (a TRACE
    // line when the digest cannot be computed).
    bool verifySha1(const char* data, int length, const char* signature, int signatureLength);
    // The key's RSA form with a reference of its own for the caller, or
    // null when the key is not RSA.
    rsa_st* getRSAPublicKey();
    // "RSA", "DH", "DSA" or "Unknown type".
    String getPKType();

private:
    evp_pkey_st* m_pkey = nullptr;
};

// The RSA private key of an endpoint, read from a PEM file (by the ending
// .pem) or a PKCS#12 file (.p12, .pkcs12, .pfx), any case.
class PrivateKey {
public:
    PrivateKey() = default;
    PrivateKey(const PrivateKey&) = delete;
    PrivateKey& operator=(const PrivateKey&) = delete;

    // True when a key was read. A PKCS#12 file whose key is not RSA is read
    // too, and then getRSA() is null. A key read replaces (and frees) the
    // one held; a failed PEM read leaves none; other failures keep the key
    // held before. Failures are ERROR lines. The file is read once
    // (FileBio): no descriptor of it passes to a child started meanwhile.
    bool readRSAPrivateKey(const char* path, const char* password);
    // The key held (no reference added), or null.
    rsa_st* getRSA() const { return m_rsa; }
    // Frees the key held; the holder is empty afterwards.
    void destroy();

private:
    void hold(rsa_st* key);

    rsa_st* m_rsa = nullptr;
};

}  // namespace tls
}  // namespace z2iveroded
