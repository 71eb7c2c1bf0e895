// One RSA key and what the system does with it: PEM loading (public, or
// private with a password), SHA-1 PKCS#1 v1.5 signatures, block-wise
// PKCS#1 v1.5 encryption and decryption, and key generation. ISign is the
// signing interface through which signed content is signed without knowing
// the key type.
#pragma once

#include "libs/base/memory.h"

#include <openssl/bio.h>
#include <openssl/rsa.h>

namespace z2iveroded {

class ISign {
public:
    virtual ~ISign() = default;
    // The signature of the bytes; empty on failure.
    virtual Memory sign(const Memory& data) = 0;
};

namespace tls {

class RSA : public ISign {
public:
    // Receives OpenSSL's key-generation progress numbers.
    class Callback {
    public:
        virtual ~Callback() = default;
        virtual void progress(int stage, int count) = 0;
    };

    RSA() = default;
    // Takes over the key (null for none).
    explicit RSA(rsa_st* key) : m_rsa(key) {}
    RSA(const RSA&) = delete;
    RSA& operator=(const RSA&) = delete;
    ~RSA() override { destroy(); }

    rsa_st* handle() const { return m_rsa; }
    operator rsa_st*() const { return m_rsa; }
    bool valid() const { return m_rsa != nullptr; }
    // Frees the key; the holder is empty afterwards.
    void destroy();

    // Each load first drops the key held so far and gives true exactly when
    // an RSA key was read (a PEM key of another type gives false). With
    // publicKey set a public key is read, else a private key, decrypted
    // with the password when the PEM block is encrypted (a null password
    // reads unencrypted keys only). Nothing is logged. A file is read once
    // (FileBio).
    bool loadFromMem(const char* pem, const char* password, bool publicKey);
    bool loadFromPem(const char* fileName, const char* password, bool publicKey);
    bool loadFromBIO(bio_st* bio, const char* password, bool publicKey);
    // OpenSSL's pem_password_cb; userData is the password text.
    static int defaultPasswordCallback(char* buffer, int size, int rwflag, void* userData);

    // Signing, verifying, encrypting, decrypting and the buffer sizes
    // require a held key: on an empty holder each of them stops the process
    // (the check "m_rsa"). Load or generate a key first.

    // SHA-1 PKCS#1 v1.5 signature into a buffer of signLength() bytes;
    // 1 on success, 0 on failure.
    int sign(const unsigned char* data, unsigned long n, unsigned char* signature);
    // signLength() bytes, or empty after the TRACE line "Cannot compute
    // signature!" when the key is only public or OpenSSL fails.
    Memory sign(const Memory& data) override;
    // 1 when the signature of signatureLength bytes is the key's SHA-1
    // PKCS#1 v1.5 signature of the data; 0 otherwise, also when
    // signatureLength is not the modulus size. Nothing is logged.
    int verify(const unsigned char* data, unsigned long n, const unsigned char* signature,
               unsigned long signatureLength) const;

    // Public-key encryption in blocks of k - 11 input bytes (k = modulus
    // bytes), each written as one k-byte block; the output holds
    // encryptLength(n) bytes. Returns 1, or OpenSSL's first result below 1.
    int encrypt(const unsigned char* data, unsigned long n, unsigned char* out) const;
    // Private-key decryption of the n / k whole blocks, plaintexts appended
    // in order; the output holds decryptLength(n) bytes. Returns the number
    // of plaintext bytes, OpenSSL's first result below 1, or -1 (with an
    // ERROR line) when not one whole block is given.
    int decrypt(const unsigned char* data, unsigned long n, unsigned char* out) const;

    // Buffer sizes.
    unsigned long signLength(unsigned long n) const;
    unsigned long encryptLength(unsigned long n) const;
    unsigned long decryptLength(unsigned long n) const;

    // Replaces the held key by a new one (none when OpenSSL fails). The
    // receiver gets OpenSSL's progress numbers through callback; an
    // exception it throws ends the generation (no key is held) and comes out
    // of generateKey, never through OpenSSL's frames.
    void generateKey(int bits, unsigned long exponent);
    void generateKey(int bits, unsigned long exponent, Callback& receiver);
    // Passes stage and count to the progress of the receiver, a Callback*
    // given as argument. What progress throws leaves callback as it is.
    static void callback(int stage, int count, void* argument);

private:
    int modulusSize() const;

    rsa_st* m_rsa = nullptr;
};

}  // namespace tls
}  // namespace z2iveroded
