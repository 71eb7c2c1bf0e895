// A symmetric cipher of OpenSSL's EVP interface with its key and IV:
// whole buffers encrypted and decrypted in one call, with OpenSSL's block
// padding. No OpenSSL context is held between calls.
#pragma once

#include "libs/base/memory.h"

#include <openssl/evp.h>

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

}  // namespace tls
}  // namespace z2iveroded
