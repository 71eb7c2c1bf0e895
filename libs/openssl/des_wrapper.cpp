/*
 * Wraps OpenSSL's DES modes and adds a message stream over a file descriptor. A Key holds the key
 * bytes and the schedule derived from them; the ciphers read only the schedule, so checked() or
 * unchecked() must run after the bytes change and before any encryption. encwrite cuts its data
 * into framed messages through writeMessage, and encread takes back one message per call through
 * readAll. The mode classes pass straight to OpenSSL, with chaining state held in the caller's IV
 * and, for the 64-bit feedback modes, a position.
 */
#include "libs/openssl/des_wrapper.h"

#include "libs/base/descriptor.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cerrno>
#include <unistd.h>

namespace z2iveroded {
namespace tls {

namespace {

// The encrypted stream: per message a 4-byte big-endian plaintext length,
// then the plaintext encrypted in PCBC mode with the caller's IV, padded
// to whole blocks (with random bytes when shorter than one block, with
// zeros otherwise). Longer writes are cut into messages of maxMessage bytes.
const int headerSize = 4;
// Being a multiple of 8, this is also the largest padded length, so encread's buffers of this size
// hold any accepted message.
const int maxMessage = 16 * 1024;

// Gives the ciphertext size for n plaintext bytes, at least one block: 0 and 5 give 8, 9 gives 16,
// and 16 stays 16.
int paddedLength(int n)
{
    return n < 8 ? 8 : (n + 7) / 8 * 8;
}

// 1 when all n bytes came, 0 at the end of the stream before the first
// byte, -1 on an error or an end in the middle.
int readAll(int fd, unsigned char* data, int n)
{
    int done = 0;
    while (done < n) {
        const ssize_t got = ::read(fd, data + done, static_cast<size_t>(n - done));
        if (got < 0) {
            // A signal interrupted the read before any byte came; the bytes already collected stay
            // and the read is repeated.
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        if (got == 0) {
            return done == 0 ? 0 : -1;
        }
        done += static_cast<int>(got);
    }
    return 1;
}

// Builds header and ciphertext in one buffer and sends them with one writeAll call. For n = 300
// the header is 00 00 01 2C, the padded body 304 bytes and the total 308, yet the result is 300,
// the plaintext count.
int writeMessage(int fd, const unsigned char* data, int n, DES::Key& key, DES::Buffer<8>& iv)
{
    unsigned char message[headerSize + maxMessage];
    message[0] = static_cast<unsigned char>(n >> 24);
    message[1] = static_cast<unsigned char>(n >> 16);
    message[2] = static_cast<unsigned char>(n >> 8);
    message[3] = static_cast<unsigned char>(n);
    unsigned char shortBlock[8];
    const unsigned char* plain = data;
    if (n < 8) {
        // Random padding, so that equal short messages do not look equal.
        std::memcpy(shortBlock, data, static_cast<size_t>(n));
        // Without random bytes the message is given up before anything is sent.
        if (RAND_bytes(shortBlock + n, 8 - n) != 1) {
            return -1;
        }
        plain = shortBlock;
    }
    const int padded = paddedLength(n);
    // A short message is already a full block in shortBlock. For a longer one OpenSSL zero-fills
    // the last partial block itself, so the output has the padded length without reading past the
    // data.
    DES_pcbc_encrypt(plain, message + headerSize, n < 8 ? 8 : n, key.schedule(), iv.block(), DES_ENCRYPT);
    const bool written = writeAll(fd, message, static_cast<std::size_t>(headerSize + padded)) == 0;
    // OPENSSL_cleanse is used because a compiler may drop a plain memset on a buffer that is about
    // to go out of scope.
    OPENSSL_cleanse(shortBlock, sizeof shortBlock);
    OPENSSL_cleanse(message, sizeof message);
    return written ? n : -1;
}

}  // namespace

DES::Key::Key()
{
    std::memset(m_key, 0, sizeof m_key);
    std::memset(&m_schedule, 0, sizeof m_schedule);
}

DES::Key::~Key()
{
    OPENSSL_cleanse(m_key, sizeof m_key);
    OPENSSL_cleanse(&m_schedule, sizeof m_schedule);
}

// Replaces the key bytes only; the schedule still belongs to the previous key until checked() or
// unchecked() runs.
bool DES::Key::random()
{
    return DES_random_key(&m_key) == 1;
}

// Adjusts the lowest bit of each key byte so that its count of set bits is odd: 0x11 becomes 0x10,
// while 0x10 stays. Call it before checked(), which rejects wrong parity.
void DES::Key::setOddParity()
{
    DES_set_odd_parity(&m_key);
}

// Returns 0 on success, -1 for wrong parity and -2 for a weak key; in both failures the schedule
// is not updated.
int DES::Key::checked()
{
    return DES_set_key_checked(&m_key, &m_schedule);
}

// Derives the schedule without looking at parity or weakness.
void DES::Key::unchecked()
{
    DES_set_key_unchecked(&m_key, &m_schedule);
}

bool DES::Key::isWeak() const
{
    // OpenSSL's const_DES_cblock is not const.
    return DES_is_weak_key(const_cast<DES_cblock*>(&m_key)) == 1;
}

// Returns n once every message is written. A failure gives -1 even if earlier messages have
// already gone out. For n = 40000 the messages carry 16384, 16384 and 7232 bytes.
int DES::encwrite(int fd, const void* buffer, int n, Key& key, Buffer<8>& iv)
{
    if (n < 0) {
        return -1;
    }
    const unsigned char* data = static_cast<const unsigned char*>(buffer);
    int offset = 0;
    // The body runs at least once, so n = 0 still sends a message: a zero length and one block of
    // padding.
    do {
        const int chunk = n - offset > maxMessage ? maxMessage : n - offset;
        if (writeMessage(fd, data + offset, chunk, key, iv) < 0) {
            return -1;
        }
        offset += chunk;
    } while (offset < n);
    return n;
}

// Returns the plaintext length of one message, or -1 on failure; a stream that ends before the
// header gives 0.
int DES::encread(int fd, void* buffer, int n, Key& key, Buffer<8>& iv)
{
    unsigned char header[headerSize];
    const int gotHeader = readAll(fd, header, headerSize);
    if (gotHeader <= 0) {
        return gotHeader;
    }
    const unsigned long length = (static_cast<unsigned long>(header[0]) << 24) |
                                 (static_cast<unsigned long>(header[1]) << 16) |
                                 (static_cast<unsigned long>(header[2]) << 8) | header[3];
    // The length comes from the peer: it must fit the format and the buffer.
    if (length > static_cast<unsigned long>(maxMessage) || n < 0 || length > static_cast<unsigned long>(n)) {
        return -1;
    }
    const int messageLength = static_cast<int>(length);
    const int padded = paddedLength(messageLength);
    unsigned char cipher[maxMessage];
    unsigned char plain[maxMessage];
    int result = -1;
    // Here an end of stream is a failure too, since the header promised a body; hence the test for
    // exactly 1.
    if (readAll(fd, cipher, padded) == 1) {
        DES_pcbc_encrypt(cipher, plain, padded, key.schedule(), iv.block(), DES_DECRYPT);
        // Decryption goes to a local buffer because the padded text may exceed the caller's: a
        // 5-byte message decrypts to 8 bytes, and only 5 are copied.
        std::memcpy(buffer, plain, static_cast<size_t>(messageLength));
        result = messageLength;
    }
    OPENSSL_cleanse(plain, static_cast<size_t>(padded));
    return result;
}

void DES::ECB::encrypt(const Buffer<8>& in, Buffer<8>& out, Key& key)
{
    DES_ecb_encrypt(in.block(), out.block(), key.schedule(), DES_ENCRYPT);
}

void DES::ECB::decrypt(const Buffer<8>& in, Buffer<8>& out, Key& key)
{
    DES_ecb_encrypt(in.block(), out.block(), key.schedule(), DES_DECRYPT);
}

// Writes the last CBC block to out and returns part of it as a number; the IV is left unchanged.
unsigned long DES::CBC::checksum(const unsigned char* in, Buffer<8>& out, long n, Key& key, const Buffer<8>& iv)
{
    return DES_cbc_cksum(in, out.block(), n, key.schedule(), iv.block());
}

// The ncbc variant writes the last ciphertext block back to iv, so consecutive calls continue one
// chain. Every piece but the last must be a multiple of 8 bytes, because a partial block is
// zero-filled and output whole.
void DES::CBC::encrypt(const unsigned char* in, unsigned char* out, long n, Key& key, Buffer<8>& iv)
{
    DES_ncbc_encrypt(in, out, n, key.schedule(), iv.block(), DES_ENCRYPT);
}

void DES::CBC::decrypt(const unsigned char* in, unsigned char* out, long n, Key& key, Buffer<8>& iv)
{
    DES_ncbc_encrypt(in, out, n, key.schedule(), iv.block(), DES_DECRYPT);
}

// inWhitening is XORed into each block before the cipher and outWhitening after it; decryption
// needs the same two values in the same order.
void DES::CBC::encrypt(const unsigned char* in, unsigned char* out, long n, Key& key, Buffer<8>& iv,
                       const Buffer<8>& inWhitening, const Buffer<8>& outWhitening)
{
    DES_xcbc_encrypt(in, out, n, key.schedule(), iv.block(), inWhitening.block(), outWhitening.block(),
                     DES_ENCRYPT);
}

void DES::CBC::decrypt(const unsigned char* in, unsigned char* out, long n, Key& key, Buffer<8>& iv,
                       const Buffer<8>& inWhitening, const Buffer<8>& outWhitening)
{
    DES_xcbc_encrypt(in, out, n, key.schedule(), iv.block(), inWhitening.block(), outWhitening.block(),
                     DES_DECRYPT);
}

// Two-key triple DES: encrypt with k1, decrypt with k2, encrypt with k1 again, which is why k1 is
// passed twice.
void DES::CBC::encrypt(const unsigned char* in, unsigned char* out, long n, Key& k1, Key& k2, Buffer<8>& iv)
{
    DES_ede3_cbc_encrypt(in, out, n, k1.schedule(), k2.schedule(), k1.schedule(), iv.block(), DES_ENCRYPT);
}

void DES::CBC::decrypt(const unsigned char* in, unsigned char* out, long n, Key& k1, Key& k2, Buffer<8>& iv)
{
    DES_ede3_cbc_encrypt(in, out, n, k1.schedule(), k2.schedule(), k1.schedule(), iv.block(), DES_DECRYPT);
}

void DES::CBC::encrypt(const unsigned char* in, unsigned char* out, long n, Key& k1, Key& k2, Key& k3,
                       Buffer<8>& iv)
{
    DES_ede3_cbc_encrypt(in, out, n, k1.schedule(), k2.schedule(), k3.schedule(), iv.block(), DES_ENCRYPT);
}

void DES::CBC::decrypt(const unsigned char* in, unsigned char* out, long n, Key& k1, Key& k2, Key& k3,
                       Buffer<8>& iv)
{
    DES_ede3_cbc_encrypt(in, out, n, k1.schedule(), k2.schedule(), k3.schedule(), iv.block(), DES_DECRYPT);
}

// Adds no header, so the caller must remember the true length when n is not a multiple of 8.
void DES::PCBC::encrypt(const unsigned char* in, unsigned char* out, long n, Key& key, Buffer<8>& iv)
{
    DES_pcbc_encrypt(in, out, n, key.schedule(), iv.block(), DES_ENCRYPT);
}

void DES::PCBC::decrypt(const unsigned char* in, unsigned char* out, long n, Key& key, Buffer<8>& iv)
{
    DES_pcbc_encrypt(in, out, n, key.schedule(), iv.block(), DES_DECRYPT);
}

// bits is the feedback width, 1 to 64, while n counts bytes. Only whole units are processed: with
// 16 bits and n = 5, four bytes are handled.
void DES::CFB::encrypt(const unsigned char* in, unsigned char* out, int bits, long n, Key& key, Buffer<8>& iv)
{
    DES_cfb_encrypt(in, out, bits, n, key.schedule(), iv.block(), DES_ENCRYPT);
}

void DES::CFB::decrypt(const unsigned char* in, unsigned char* out, int bits, long n, Key& key, Buffer<8>& iv)
{
    DES_cfb_encrypt(in, out, bits, n, key.schedule(), iv.block(), DES_DECRYPT);
}

// position is the offset, 0 to 7, into the current keystream block. Start it at 0 and keep it with
// iv between calls; after 10 bytes from 0 it is 2.
void DES::CFB64::encrypt(const unsigned char* in, unsigned char* out, long n, Key& key, Buffer<8>& iv,
                         int* position)
{
    DES_cfb64_encrypt(in, out, n, key.schedule(), iv.block(), position, DES_ENCRYPT);
}

void DES::CFB64::decrypt(const unsigned char* in, unsigned char* out, long n, Key& key, Buffer<8>& iv,
                         int* position)
{
    DES_cfb64_encrypt(in, out, n, key.schedule(), iv.block(), position, DES_DECRYPT);
}

void DES::CFB64::encrypt(const unsigned char* in, unsigned char* out, long n, Key& k1, Key& k2, Buffer<8>& iv,
                         int* position)
{
    DES_ede3_cfb64_encrypt(in, out, n, k1.schedule(), k2.schedule(), k1.schedule(), iv.block(), position,
                           DES_ENCRYPT);
}

// The keys go in the same order as for encryption, since feedback modes run the block cipher
// forward in both directions.
void DES::CFB64::decrypt(const unsigned char* in, unsigned char* out, long n, Key& k1, Key& k2, Buffer<8>& iv,
                         int* position)
{
    DES_ede3_cfb64_encrypt(in, out, n, k1.schedule(), k2.schedule(), k1.schedule(), iv.block(), position,
                           DES_DECRYPT);
}

void DES::CFB64::encrypt(const unsigned char* in, unsigned char* out, long n, Key& k1, Key& k2, Key& k3,
                         Buffer<8>& iv, int* position)
{
    DES_ede3_cfb64_encrypt(in, out, n, k1.schedule(), k2.schedule(), k3.schedule(), iv.block(), position,
                           DES_ENCRYPT);
}

void DES::CFB64::decrypt(const unsigned char* in, unsigned char* out, long n, Key& k1, Key& k2, Key& k3,
                         Buffer<8>& iv, int* position)
{
    DES_ede3_cfb64_encrypt(in, out, n, k1.schedule(), k2.schedule(), k3.schedule(), iv.block(), position,
                           DES_DECRYPT);
}

// There is no decrypt counterpart: the keystream is XORed onto the data, so the same call with the
// same starting IV restores it.
void DES::OFB::encrypt(const unsigned char* in, unsigned char* out, int bits, long n, Key& key, Buffer<8>& iv)
{
    DES_ofb_encrypt(in, out, bits, n, key.schedule(), iv.block());
}

// Both iv and position advance, so decrypting needs their starting values again, not those left by
// encryption.
void DES::OFB64::encrypt(const unsigned char* in, unsigned char* out, long n, Key& key, Buffer<8>& iv,
                         int* position)
{
    DES_ofb64_encrypt(in, out, n, key.schedule(), iv.block(), position);
}

void DES::OFB64::encrypt(const unsigned char* in, unsigned char* out, long n, Key& k1, Key& k2, Buffer<8>& iv,
                         int* position)
{
    DES_ede3_ofb64_encrypt(in, out, n, k1.schedule(), k2.schedule(), k1.schedule(), iv.block(), position);
}

void DES::OFB64::encrypt(const unsigned char* in, unsigned char* out, long n, Key& k1, Key& k2, Key& k3,
                         Buffer<8>& iv, int* position)
{
    DES_ede3_ofb64_encrypt(in, out, n, k1.schedule(), k2.schedule(), k3.schedule(), iv.block(), position);
}

}  // namespace tls
}  // namespace z2iveroded
