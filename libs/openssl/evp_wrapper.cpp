/*
 * Encrypts and decrypts whole buffers, checks SHA-1 signatures and loads RSA private keys through
 * OpenSSL. For the cipher, init stores the key and IV, and both directions go through run, which
 * builds a fresh context per call, so every message starts again from the stored IV. For a private
 * key, the ending of the path selects the PEM or PKCS#12 reader, and a key that was read goes to
 * hold, which frees the former one.
 */
#include "libs/openssl/evp_wrapper.h"

#include "libs/base/log.h"
#include "libs/base/stringaddition.h"
#include "libs/openssl/err_wrapper.h"
#include "libs/openssl/filebio.h"
#include "libs/openssl/pkcs12_wrapper.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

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
    // Both lengths are tested before returning, so a call with two wrong sizes logs both; nothing
    // is stored unless both match.
    bool matches = true;
    if (key.size() != static_cast<unsigned int>(keylength())) {
        log(LOG_ERROR, "EVPCipher", "init",
            String("Key size is ") + toString(key.size() * 8) + " bits but cipher expects" +
                toString(static_cast<unsigned int>(keylength()) * 8) + ".");
        matches = false;
    }
    // A cipher without an IV, such as one in ECB mode, has length 0 here and needs an empty
    // buffer.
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
    // OpenSSL takes and reports lengths as int. With 16-byte blocks the limit is 2147483615 bytes,
    // which leaves room for the two extra blocks reserved below.
    if (data.size() > static_cast<unsigned int>(INT_MAX - 2 * blockSize)) {
        log(LOG_ERROR, "EVPCipher", method, "Input is too long.");
        return Memory::null;
    }
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    Memory out;
    unsigned char* buffer = out.reserve(data.size() + 2 * static_cast<unsigned int>(blockSize));
    int updated = 0;
    int finished = 0;
    // The chain stops at the first failing step, a null context included. When 20 bytes are
    // encrypted with 16-byte blocks and padding, the update writes 16 bytes and the final step
    // another 16 right behind them, hence buffer + updated.
    const bool done = context != nullptr &&
                      EVP_CipherInit_ex(context, m_cipher, nullptr, m_key.array(), m_iv.array(), encrypting ? 1 : 0) &&
                      EVP_CipherUpdate(context, buffer, &updated, data.array(), static_cast<int>(data.size())) &&
                      EVP_CipherFinal_ex(context, buffer + updated, &finished);
    // Freed before the result is tested, so success and failure both release it; a null context is
    // accepted.
    EVP_CIPHER_CTX_free(context);
    if (!done) {
        log(LOG_ERROR, "EVPCipher", method, Error::takeError());
        return Memory::null;
    }
    out.resize(static_cast<unsigned int>(updated + finished));
    return out;
}

// Drops one reference and clears this holder's pointer only. Copies of the holder keep the old
// pointer, so just one of them may call this, and the others must not be used afterwards unless
// another reference keeps the key alive.
void PublicKey::destroy()
{
    if (m_pkey != nullptr) {
        EVP_PKEY_free(m_pkey);
        m_pkey = nullptr;
    }
}

bool PublicKey::verifySha1(const char* data, int length, const char* signature, int signatureLength)
{
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    bool good = false;
    if (context == nullptr || EVP_DigestInit(context, EVP_sha1()) != 1) {
        log(LOG_TRACE, "PublicKey", "verifySha1", "cannot initialize verify engine");
    } else if (EVP_DigestUpdate(context, data, static_cast<size_t>(length)) != 1) {
        log(LOG_TRACE, "PublicKey", "verifySha1", "cannot compute digest from source");
    } else {
        // 0 is a wrong signature, -1 a malformed one or a key of another kind.
        good = EVP_VerifyFinal(context, reinterpret_cast<const unsigned char*>(signature),
                               static_cast<unsigned int>(signatureLength), m_pkey) == 1;
        if (!good) {
            log(LOG_ERROR, "PublicKey", "verifySha1", "bad signature");
        }
    }
    EVP_MD_CTX_free(context);
    // A failed check leaves entries in the thread's error queue, and Error::takeError would report
    // them as the cause of a later, unrelated failure.
    ERR_clear_error();
    return good;
}

rsa_st* PublicKey::getRSAPublicKey()
{
    // The get1 form adds a reference, which the caller releases with RSA_free; for a key that is
    // not RSA it returns null and queues an error, cleared next.
    rsa_st* key = EVP_PKEY_get1_RSA(m_pkey);
    ERR_clear_error();
    return key;
}

String PublicKey::getPKType()
{
    switch (EVP_PKEY_base_id(m_pkey)) {
    case EVP_PKEY_RSA:
        return "RSA";
    case EVP_PKEY_DH:
        return "DH";
    case EVP_PKEY_DSA:
        return "DSA";
    // Other kinds end here, an elliptic curve key for example.
    default:
        return "Unknown type";
    }
}

namespace {

void privateKeyError(const String& text)
{
    log(LOG_ERROR, "tls::PrivateKey", "readRSAPrivateKey", text);
}

}  // namespace

bool PrivateKey::readRSAPrivateKey(const char* path, const char* password)
{
    const FileBio file(path);
    if (file.bio() == nullptr) {
        privateKeyError(String("Error opening specified private key's file :") + path);
        return false;
    }
    if (String(path).rright('.').equalsNoCase2("pem")) {
        // With no callback given, OpenSSL reads the last argument as a null-terminated passphrase;
        // it goes unused when the PEM key is not encrypted.
        rsa_st* key = PEM_read_bio_RSAPrivateKey(file.bio(), nullptr, nullptr, const_cast<char*>(password));
        ERR_clear_error();
        // Called before the null test, so a failed read also frees the key held until now.
        hold(key);
        if (key == nullptr) {
            privateKeyError("Error reading private key from specified file");
            return false;
        }
        return true;
    }
    if (detail::isPkcs12Path(path)) {
        PKCS12* pkcs12 = d2i_PKCS12_bio(file.bio(), nullptr);
        if (pkcs12 == nullptr) {
            ERR_clear_error();
            privateKeyError(String("Cannot parse pkcs12 :") + path);
            return false;
        }
        EVP_PKEY* key = nullptr;
        X509* certificate = nullptr;
        STACK_OF(X509)* chain = nullptr;
        // On success the caller owns the key, the certificate and the chain. Only the key is
        // wanted, so the other two are freed at once, which is harmless when they are null.
        const int parsed = PKCS12_parse(pkcs12, password, &key, &certificate, &chain);
        PKCS12_free(pkcs12);
        X509_free(certificate);
        sk_X509_pop_free(chain, X509_free);
        if (parsed != 1) {
            ERR_clear_error();
            privateKeyError("Error while reading private key !");
            return false;
        }
        // A PKCS#12 file may parse well and hold certificates alone; the key held before then
        // stays.
        if (key == nullptr) {
            return false;
        }
        // The RSA key gets a reference of its own, so it outlives the EVP_PKEY freed on the next
        // line.
        hold(EVP_PKEY_get1_RSA(key));
        EVP_PKEY_free(key);
        ERR_clear_error();
        return true;
    }
    privateKeyError(String("Private key file unknown :") + path);
    return false;
}

// Takes over the caller's reference and releases the former key; null just empties the holder.
void PrivateKey::hold(rsa_st* key)
{
    destroy();
    m_rsa = key;
}

void PrivateKey::destroy()
{
    if (m_rsa != nullptr) {
        RSA_free(m_rsa);
        // Cleared so that a repeated destroy, or the one inside hold, does not free the key twice.
        m_rsa = nullptr;
    }
}

}  // namespace tls
}  // namespace z2iveroded
