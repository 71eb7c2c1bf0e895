/*
 * Holds one RSA key and applies it to signatures and to data cut into blocks. The loaders all end
 * in loadFromBIO, which frees the old key and keeps a reference to the new one; generateKey fills
 * the same pointer. Each operation takes its sizes from modulusSize, which also stops the process
 * when no key is held. Encryption and decryption walk the data in modulus-sized blocks, and the
 * length methods give the buffers they need.
 */
#include "libs/openssl/rsa_wrapper.h"

#include "libs/base/check.h"
#include "libs/base/log.h"
#include "libs/base/thread.h"
#include "libs/openssl/filebio.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/sha.h>

#include <cstring>
#include <exception>

namespace z2iveroded {
namespace tls {

namespace {

const int padding = RSA_PKCS1_PADDING;
// PKCS#1 v1.5 encryption padding takes at least 11 bytes: three fixed ones and eight random ones.
// A 256-byte modulus thus leaves 245 for data.
const int paddingOverhead = 11;

// What the progress callback needs: the receiver, and what it threw, since
// no exception may cross OpenSSL's C frames.
struct Generation {
    RSA::Callback& receiver;
    std::exception_ptr failure;
};

// OpenSSL's progress callback for generateKey: RSA::callback inside a
// catch-all that parks the receiver's exception for generateKey to rethrow,
// and stays quiet once one was caught.
void reportProgress(int stage, int count, void* argument)
{
    Generation* generation = static_cast<Generation*>(argument);
    if (generation->failure) {
        return;
    }
    try {
        RSA::callback(stage, count, &generation->receiver);
    } catch (...) {
        // A forced stop is passed on at once and not parked.
        if (catchingForcedStop()) {
            throw;
        }
        generation->failure = std::current_exception();
    }
}

bool sha1Of(const unsigned char* data, unsigned long n, unsigned char* digest)
{
    return ::SHA1(data, n, digest) != nullptr;
}

}  // namespace

void RSA::destroy()
{
    if (m_rsa != nullptr) {
        RSA_free(m_rsa);
        m_rsa = nullptr;
    }
}

bool RSA::loadFromMem(const char* pem, const char* password, bool publicKey)
{
    // The BIO reads the caller's text in place, so pem must be NUL-terminated and stay alive until
    // BIO_free.
    BIO* bio = BIO_new_mem_buf(pem, static_cast<int>(std::strlen(pem)));
    if (bio == nullptr) {
        // loadFromBIO, which otherwise drops the old key, is not reached here.
        destroy();
        return false;
    }
    const bool loaded = loadFromBIO(bio, password, publicKey);
    BIO_free(bio);
    return loaded;
}

bool RSA::loadFromPem(const char* fileName, const char* password, bool publicKey)
{
    // Done before the file is opened, so that an unreadable file leaves the holder empty too.
    destroy();
    const FileBio file(fileName);
    const bool loaded = file.bio() != nullptr && loadFromBIO(file.bio(), password, publicKey);
    ERR_clear_error();
    return loaded;
}

bool RSA::loadFromBIO(bio_st* bio, const char* password, bool publicKey)
{
    destroy();
    void* userData = const_cast<char*>(password);
    // OpenSSL calls the password callback only for an encrypted block. Having one of its own keeps
    // it from asking on the terminal.
    EVP_PKEY* key = publicKey ? PEM_read_bio_PUBKEY(bio, nullptr, defaultPasswordCallback, userData)
                              : PEM_read_bio_PrivateKey(bio, nullptr, defaultPasswordCallback, userData);
    if (key != nullptr) {
        // This takes a reference of its own, so the EVP_PKEY can be freed next. For a key of
        // another type it gives null, which becomes the false result.
        m_rsa = EVP_PKEY_get1_RSA(key);
        EVP_PKEY_free(key);
    }
    // Failures are reported through the result alone; leave no stale error
    // for the next wrapper that reads the queue.
    ERR_clear_error();
    return m_rsa != nullptr;
}

int RSA::defaultPasswordCallback(char* buffer, int size, int, void* userData)
{
    if (userData == nullptr) {
        return 0;
    }
    const char* password = static_cast<const char*>(userData);
    const std::size_t length = std::strlen(password);
    // The negative test comes first, as the cast would turn a negative size into a huge one. A
    // password that does not fit with its NUL is refused, not cut: a buffer of 1024 takes at most
    // 1023 characters.
    if (size < 0 || static_cast<std::size_t>(size) < length + 1) {
        return 0;
    }
    std::memcpy(buffer, password, length + 1);
    return static_cast<int>(length);
}

int RSA::sign(const unsigned char* data, unsigned long n, unsigned char* signature)
{
    unsigned int size = static_cast<unsigned int>(modulusSize());
    unsigned char digest[SHA_DIGEST_LENGTH];
    // RSA_sign gets the digest, not the data; NID_sha1 makes it record the hash's name in the
    // signature. The buffer must hold modulusSize() bytes.
    const int result =
        sha1Of(data, n, digest) ? RSA_sign(NID_sha1, digest, sizeof digest, signature, &size, m_rsa) : 0;
    if (result != 1) {
        ERR_clear_error();
    }
    return result;
}

Memory RSA::sign(const Memory& data)
{
    const unsigned int length = static_cast<unsigned int>(signLength(data.size()));
    Memory signature;
    if (sign(data.array(), data.size(), signature.reserve(length)) >= 1) {
        // A PKCS#1 v1.5 signature is as long as the modulus, so the reserved length is also the
        // final one.
        signature.resize(length);
        return signature;
    }
    log(LOG_TRACE, "tls.RSA", "sign", "Cannot compute signature!");
    return Memory::null;
}

int RSA::verify(const unsigned char* data, unsigned long n, const unsigned char* signature,
                unsigned long signatureLength) const
{
    // RSA_verify reads as many signature bytes as the modulus has.
    if (signatureLength != static_cast<unsigned long>(modulusSize())) {
        return 0;
    }
    unsigned char digest[SHA_DIGEST_LENGTH];
    const int result = sha1Of(data, n, digest) ? RSA_verify(NID_sha1, digest, sizeof digest, signature,
                                                            static_cast<unsigned int>(signatureLength), m_rsa)
                                               : 0;
    if (result != 1) {
        ERR_clear_error();
        return 0;
    }
    return 1;
}

int RSA::modulusSize() const
{
    stopUnless(m_rsa != nullptr, "m_rsa");
    return RSA_size(m_rsa);
}

int RSA::encrypt(const unsigned char* data, unsigned long n, unsigned char* out) const
{
    const int k = modulusSize();
    const unsigned long blockInput = static_cast<unsigned long>(k - paddingOverhead);
    // With a 256-byte modulus, 500 bytes go in as 245, 245 and 10 and come out as 768. Empty input
    // writes nothing and returns 1. After a failure, out keeps the blocks already written.
    for (unsigned long offset = 0; offset < n; offset += blockInput, out += k) {
        const unsigned long length = n - offset < blockInput ? n - offset : blockInput;
        const int result = RSA_public_encrypt(static_cast<int>(length), data + offset, out, m_rsa, padding);
        if (result < 1) {
            return result;
        }
    }
    return 1;
}

int RSA::decrypt(const unsigned char* data, unsigned long n, unsigned char* out) const
{
    const unsigned long k = static_cast<unsigned long>(modulusSize());
    if (n < k) {
        log(LOG_ERROR, "RSA", "decrypt", "Private Decryption failed: Less number of blocks' data");
        return -1;
    }
    int total = 0;
    // Bytes after the last whole block are ignored: 600 bytes with a 256-byte modulus give 2
    // blocks and leave 88 unread.
    for (unsigned long block = 0; block < n / k; ++block) {
        // Writing at total, not at a fixed step, closes the gaps that short plaintexts would
        // leave.
        const int result = RSA_private_decrypt(static_cast<int>(k), data + block * k, out + total, m_rsa, padding);
        if (result < 1) {
            return result;
        }
        total += result;
    }
    return total;
}

unsigned long RSA::signLength(unsigned long) const
{
    return static_cast<unsigned long>(modulusSize());
}

unsigned long RSA::encryptLength(unsigned long n) const
{
    const unsigned long k = static_cast<unsigned long>(modulusSize());
    const unsigned long blockInput = k - paddingOverhead;
    // Rounds up to whole blocks and adds one byte: with a 256-byte modulus, 500 gives 744 / 245 =
    // 3 blocks, so 769.
    return (n + blockInput - 1) / blockInput * k + 1;
}

unsigned long RSA::decryptLength(unsigned long n) const
{
    const unsigned long k = static_cast<unsigned long>(modulusSize());
    // Room for full blocks plus one byte: 768 gives 3 * 245 + 1 = 736. Shorter plaintexts use
    // less, so the length comes from decrypt's result.
    return n / k * (k - paddingOverhead) + 1;
}

void RSA::generateKey(int bits, unsigned long exponent)
{
    destroy();
    m_rsa = RSA_generate_key(bits, exponent, nullptr, nullptr);
}

void RSA::generateKey(int bits, unsigned long exponent, Callback& receiver)
{
    destroy();
    // It can live on the stack because OpenSSL calls back only while RSA_generate_key runs.
    Generation generation{receiver, nullptr};
    m_rsa = RSA_generate_key(bits, exponent, reportProgress, &generation);
    if (generation.failure) {
        // Generation may still have made a key after the receiver threw; it is dropped before the
        // exception goes out.
        destroy();
        std::rethrow_exception(generation.failure);
    }
}

void RSA::callback(int stage, int count, void* argument)
{
    // The argument must have been a Callback* when it became void*; a pointer to a derived class
    // may hold another address.
    static_cast<Callback*>(argument)->progress(stage, count);
}

}  // namespace tls
}  // namespace z2iveroded
