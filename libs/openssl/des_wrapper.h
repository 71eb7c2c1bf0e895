// Thin wrappers over OpenSSL's DES interface: keys with their schedules,
// 8-byte blocks, and every mode as static operations in OpenSSL's argument
// order (input, output, length, keys, IV, then the feedback position).
// Encryption passes DES_ENCRYPT, decryption DES_DECRYPT. Two-key forms use
// the keys as k1, k2, k1. The chaining modes update the IV buffer as OpenSSL
// does.
#pragma once

#include <openssl/des.h>

#include <cstring>

namespace z2iveroded {
namespace tls {

class DES {
public:
    DES() = delete;

    // N bytes and nothing else; Buffer<8> is one DES block (and IV).
    template <unsigned int N>
    class Buffer {
    public:
        Buffer() { std::memset(m_bytes, 0, N); }
        unsigned int length() const { return N; }
        unsigned char& operator[](int i) { return m_bytes[i]; }
        unsigned char operator[](int i) const { return m_bytes[i]; }
        unsigned char* data() { return m_bytes; }
        const unsigned char* data() const { return m_bytes; }
        DES_cblock* block() { return reinterpret_cast<DES_cblock*>(m_bytes); }
        const_DES_cblock* block() const { return const_cast<const_DES_cblock*>(reinterpret_cast<const DES_cblock*>(m_bytes)); }

    private:
        unsigned char m_bytes[N];
    };

    // The 8-byte key and its schedule; the schedule is valid once checked()
    // or unchecked() ran on the current key bytes. Both are wiped when the
    // key goes.
    class Key {
    public:
        Key();
        Key(const Key&) = default;
        Key& operator=(const Key&) = default;
        ~Key();

        unsigned char& operator[](int i) { return m_key[i]; }
        // A random key; false when OpenSSL has no random bytes.
        bool random();
        void setOddParity();
        // OpenSSL's result: 0, -1 for a parity error, -2 for a weak key (no
        // schedule is built then).
        int checked();
        void unchecked();
        bool isWeak() const;
        DES_key_schedule* schedule() { return &m_schedule; }

    private:
        DES_cblock m_key;
        DES_key_schedule m_schedule;
    };

    // One message per call, in the stream format below. encwrite writes n
    // bytes (in messages of at most 16384 bytes) and returns n, or -1 on a
    // write error. encread reads one message into a buffer of n bytes and
    // returns its length, 0 at the end of the stream, or -1 on a read error
    // or a message that is malformed or longer than n.
    static int encread(int fd, void* buffer, int n, Key& key, Buffer<8>& iv);
    static int encwrite(int fd, const void* buffer, int n, Key& key, Buffer<8>& iv);

    class ECB {
    public:
        static void encrypt(const Buffer<8>& in, Buffer<8>& out, Key& key);
        static void decrypt(const Buffer<8>& in, Buffer<8>& out, Key& key);
    };

    class CBC {
    public:
        // OpenSSL's CBC checksum (the last 4 bytes of the MAC are returned).
        static unsigned long checksum(const unsigned char* in, Buffer<8>& out, long n, Key& key,
                                      const Buffer<8>& iv);
        static void encrypt(const unsigned char* in, unsigned char* out, long n, Key& key, Buffer<8>& iv);
        static void decrypt(const unsigned char* in, unsigned char* out, long n, Key& key, Buffer<8>& iv);
        // DESX: input and output whitening blocks.
        static void encrypt(const unsigned char* in, unsigned char* out, long n, Key& key, Buffer<8>& iv,
                            const Buffer<8>& inWhitening, const Buffer<8>& outWhitening);
        static void decrypt(const unsigned char* in, unsigned char* out, long n, Key& key, Buffer<8>& iv,
                            const Buffer<8>& inWhitening, const Buffer<8>& outWhitening);
        static void encrypt(const unsigned char* in, unsigned char* out, long n, Key& k1, Key& k2, Buffer<8>& iv);
        static void decrypt(const unsigned char* in, unsigned char* out, long n, Key& k1, Key& k2, Buffer<8>& iv);
        static void encrypt(const unsigned char* in, unsigned char* out, long n, Key& k1, Key& k2, Key& k3,
                            Buffer<8>& iv);
        static void decrypt(const unsigned char* in, unsigned char* out, long n, Key& k1, Key& k2, Key& k3,
                            Buffer<8>& iv);
    };

    class PCBC {
    public:
        static void encrypt(const unsigned char* in, unsigned char* out, long n, Key& key, Buffer<8>& iv);
        static void decrypt(const unsigned char* in, unsigned char* out, long n, Key& key, Buffer<8>& iv);
    };

    // bits: the number of bits per step (1 to 64).
    class CFB {
    public:
        static void encrypt(const unsigned char* in, unsigned char* out, int bits, long n, Key& key, Buffer<8>& iv);
        static void decrypt(const unsigned char* in, unsigned char* out, int bits, long n, Key& key, Buffer<8>& iv);
    };

    // position: the offset within the block, kept between calls (start at 0).
    class CFB64 {
    public:
        static void encrypt(const unsigned char* in, unsigned char* out, long n, Key& key, Buffer<8>& iv,
                            int* position);
        static void decrypt(const unsigned char* in, unsigned char* out, long n, Key& key, Buffer<8>& iv,
                            int* position);
        static void encrypt(const unsigned char* in, unsigned char* out, long n, Key& k1, Key& k2, Buffer<8>& iv,
                            int* position);
        static void decrypt(const unsigned char* in, unsigned char* out, long n, Key& k1, Key& k2, Buffer<8>& iv,
                            int* position);
        static void encrypt(const unsigned char* in, unsigned char* out, long n, Key& k1, Key& k2, Key& k3,
                            Buffer<8>& iv, int* position);
        static void decrypt(const unsigned char* in, unsigned char* out, long n, Key& k1, Key& k2, Key& k3,
                            Buffer<8>& iv, int* position);
    };

    // Output feedback: the same call encrypts and decrypts.
    class OFB {
    public:
        static void encrypt(const unsigned char* in, unsigned char* out, int bits, long n, Key& key, Buffer<8>& iv);
    };

    class OFB64 {
    public:
        static void encrypt(const unsigned char* in, unsigned char* out, long n, Key& key, Buffer<8>& iv,
                            int* position);
        static void encrypt(const unsigned char* in, unsigned char* out, long n, Key& k1, Key& k2, Buffer<8>& iv,
                            int* position);
        static void encrypt(const unsigned char* in, unsigned char* out, long n, Key& k1, Key& k2, Key& k3,
                            Buffer<8>& iv, int* position);
    };
};

}  // namespace tls
}  // namespace z2iveroded
