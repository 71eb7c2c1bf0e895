#include "libs/openssl/evp_wrapper.h"

#include "libs/base/log.h"
#include "libs/openssl/err_wrapper.h"

#include <climits>

namespace z2iveroded {
namespace tls {

int EVPCipher::keylength() const
{
    return EVP_CIPHER_key_length(m_cipher);
}

int EVPCipher::ivlength() const
{
    return EVP_CIPHER_iv_length(m_cipher);
}

bool EVPCipher::init(const Memory& key, const Memory& iv)
{
    bool matches = true;
    if (key.size() != static_cast<unsigned int>(keylength())) {
        log(LOG_ERROR, "EVPCipher", "init",
            String("Key size is ") + toString(key.size() * 8) + " bits but cipher expects" +
                toString(static_cast<unsigned int>(keylength()) * 8) + ".");
        matches = false;
    }
    if (iv.size() != static_cast<unsigned int>(ivlength())) {
        log(LOG_ERROR, "EVPCipher", "init",
            String("IV size is ") + toString(iv.size() * 8) + "bits but cipher expects" +
                toString(static_cast<unsigned int>(ivlength()) * 8) + ".");
        matches = false;
    }
    if (matches) {
        m_key = key;
        m_iv = iv;
    }
    return matches;
}

Memory EVPCipher::encrypt(const Memory& data) const
{
    return run(data, true);
}

Memory EVPCipher::decrypt(const Memory& data) const
{
    return run(data, false);
}

Memory EVPCipher::run(const Memory& data, bool encrypting) const
{
    const char* method = encrypting ? "encrypt" : "decrypt";
    const int blockSize = EVP_CIPHER_block_size(m_cipher);
    // OpenSSL reads the key and IV at the cipher's own lengths.
    if (m_key.size() != static_cast<unsigned int>(keylength()) ||
        m_iv.size() != static_cast<unsigned int>(ivlength())) {
        log(LOG_ERROR, "EVPCipher", method, "Key and IV are not set.");
        return Memory::null;
    }
    if (data.size() > static_cast<unsigned int>(INT_MAX - 2 * blockSize)) {
        log(LOG_ERROR, "EVPCipher", method, "Input is too long.");
        return Memory::null;
    }
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    Memory out;
    unsigned char* buffer = out.reserve(data.size() + 2 * static_cast<unsigned int>(blockSize));
    int updated = 0;
    int finished = 0;
    const bool done = context != nullptr &&
                      EVP_CipherInit_ex(context, m_cipher, nullptr, m_key.array(), m_iv.array(), encrypting ? 1 : 0) &&
                      EVP_CipherUpdate(context, buffer, &updated, data.array(), static_cast<int>(data.size())) &&
                      EVP_CipherFinal_ex(context, buffer + updated, &finished);
    EVP_CIPHER_CTX_free(context);
    if (!done) {
        log(LOG_ERROR, "EVPCipher", method, Error::takeError());
        return Memory::null;
    }
    out.resize(static_cast<unsigned int>(updated + finished));
    return out;
}

}  // namespace tls
}  // namespace z2iveroded
