/*
 * Tests the DES wrappers: block, chaining and feedback modes, key checks, the CBC checksum and
 * encrypted messages over a file descriptor. Helpers turn hex text into keys and blocks and turn
 * results back into hex, so expected values stand as text. Results are compared with published
 * vectors, with direct OpenSSL calls, with another form of the same mode, or with the text after a
 * round trip. CBC changes the IV it is given, so tests set it again before each new run. The
 * stream tests write and read a pipe in one thread.
 */
#include "libs/openssl/des_wrapper.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <unistd.h>
#include <vector>

namespace z2iveroded {
namespace tls {
namespace {

std::vector<unsigned char> fromHex(const std::string& hex)
{
    std::vector<unsigned char> out;
    // Two digits make one byte: "0d" becomes 13. A single digit left at the end is dropped.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

std::string toHex(const unsigned char* data, std::size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        // The high four bits come first, so 13 gives "0d", the form that fromHex reads.
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

// Needs at least 16 hex digits, since eight bytes are taken from the result of fromHex.
DES::Key keyOf(const std::string& hex)
{
    DES::Key key;
    const std::vector<unsigned char> bytes = fromHex(hex);
    for (int i = 0; i < 8; ++i) {
        key[i] = bytes[static_cast<std::size_t>(i)];
    }
    // Called once the bytes are in place. It must take them as they are, because KeyChecks builds
    // a weak key and one with wrong parity through this function.
    key.unchecked();
    return key;
}

DES::Buffer<8> blockOf(const std::string& hex)
{
    DES::Buffer<8> block;
    const std::vector<unsigned char> bytes = fromHex(hex);
    for (int i = 0; i < 8; ++i) {
        block[i] = bytes[static_cast<std::size_t>(i)];
    }
    return block;
}

// The examples of the DES modes of operation standard (FIPS 81): key
// 0123456789abcdef, IV 1234567890abcdef, the text "Now is the time for all ".
const std::string fipsKey = "0123456789abcdef";
const std::string fipsIv = "1234567890abcdef";
// 24 characters, three whole blocks, so the block modes need no padding.
const std::string fipsText = "Now is the time for all ";

const unsigned char* text()
{
    return reinterpret_cast<const unsigned char*>(fipsText.data());
}

TEST(DesTest, BufferIsOneBlock)
{
    EXPECT_EQ(8u, DES::Buffer<8>().length());
}

TEST(DesTest, EcbMatchesPublishedVectors)
{
    struct Case {
        const char* key;
        const char* plain;
        const char* cipher;
    } const cases[] = {
        {"133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
        {"0123456789abcdef", "4e6f772069732074", "3fa40e8a984d4815"},
        {"0123456789abcdef", "68652074696d6520", "6a271787ab8883f9"},
    };
    for (const Case& c : cases) {
        DES::Key key = keyOf(c.key);
        DES::Buffer<8> out;
        DES::ECB::encrypt(blockOf(c.plain), out, key);
        EXPECT_EQ(c.cipher, toHex(out.data(), 8)) << c.key;
        DES::Buffer<8> back;
        DES::ECB::decrypt(out, back, key);
        EXPECT_EQ(c.plain, toHex(back.data(), 8)) << c.key;
    }
}

TEST(DesTest, EcbOfTheZeroBlockEqualsOpenssl)
{
    DES::Key key;
    const unsigned char bytes[8] = {0x13, 0x34, 0x57, 0x79, 0x9b, 0xbc, 0xdf, 0xf1};
    for (int i = 0; i < 8; ++i) {
        key[i] = bytes[i];
    }
    key.unchecked();
    // Never filled: a new Buffer must hold eight zero bytes, like the zeroed block that OpenSSL
    // gets below.
    DES::Buffer<8> zero;
    DES::Buffer<8> out;
    DES::ECB::encrypt(zero, out, key);

    // The same key and block go through OpenSSL's own functions, which give the expected value.
    DES_cblock raw;
    std::memcpy(raw, bytes, 8);
    DES_key_schedule schedule;
    DES_set_key_unchecked(&raw, &schedule);
    DES_cblock in = {};
    DES_cblock expected;
    DES_ecb_encrypt(&in, &expected, &schedule, DES_ENCRYPT);
    EXPECT_EQ(toHex(expected, 8), toHex(out.data(), 8));

    DES::Buffer<8> back;
    DES::ECB::decrypt(out, back, key);
    EXPECT_EQ("0000000000000000", toHex(back.data(), 8));
}

TEST(DesTest, ChainingModesMatchPublishedVectors)
{
    DES::Key key = keyOf(fipsKey);
    unsigned char out[24];
    {
        DES::Buffer<8> iv = blockOf(fipsIv);
        DES::CBC::encrypt(text(), out, 24, key, iv);
        EXPECT_EQ("e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6", toHex(out, 24));
        // With this IV a further call would continue the chain, so a long text can be encrypted in
        // pieces.
        EXPECT_EQ("683788499a7c05f6", toHex(iv.data(), 8)) << "CBC hands back the last block as IV";
    }
    {
        DES::Buffer<8> iv = blockOf(fipsIv);
        // Counts the bytes already used of the current feedback block. It belongs to the IV, so it
        // starts at 0 with a new one.
        int position = 0;
        DES::CFB64::encrypt(text(), out, 24, key, iv, &position);
        EXPECT_EQ("f3096249c7f46e51a69e839b1a92f78403467133898ea622", toHex(out, 24));
    }
    {
        DES::Buffer<8> iv = blockOf(fipsIv);
        int position = 0;
        DES::OFB64::encrypt(text(), out, 24, key, iv, &position);
        // The first eight bytes equal those of CFB64, as both XOR the first block with the
        // encrypted IV. Then they part: CFB feeds back the cipher text, OFB the encrypted block.
        EXPECT_EQ("f3096249c7f46e5135f24a242eeb3d3f3d6d5be3255af8c3", toHex(out, 24));
    }
    {
        DES::Buffer<8> iv = blockOf(fipsIv);
        // With 8 feedback bits each step takes one byte, so a length of 10, no multiple of the
        // block, is allowed. Only these ten bytes of out are written and compared.
        DES::CFB::encrypt(text(), out, 8, 10, key, iv);
        EXPECT_EQ("f31fda07011462ee187f", toHex(out, 10));
    }
}

// Every mode decrypts what it encrypted, with the IV (and feedback
// position) starting again from the same value.
TEST(DesTest, EveryModeDecryptsWhatItEncrypted)
{
    DES::Key k1 = keyOf(fipsKey);
    DES::Key k2 = keyOf("fedcba9876543210");
    DES::Key k3 = keyOf("89abcdef01234567");
    const DES::Buffer<8> startIv = blockOf(fipsIv);
    const DES::Buffer<8> whiteIn = blockOf("0f1e2d3c4b5a6978");
    const DES::Buffer<8> whiteOut = blockOf("8796a5b4c3d2e1f0");
    using Crypt = std::function<void(const unsigned char*, unsigned char*, DES::Buffer<8>&, int*, bool)>;
    // One mode with its keys bound in. The int pointer is the feedback position, which only the
    // CFB64 and OFB64 rows use; the flag is true to encrypt and false to decrypt.
    struct Case {
        const char* mode;
        Crypt crypt;
    };
    const long n = 24;
    // The lambdas refer to the keys and blocks above, so cases must not outlive them. The OFB rows
    // ignore the flag: their key stream does not depend on the text, so the same XOR encrypts and
    // decrypts.
    const std::vector<Case> cases = {
        {"CBC", [&](auto in, auto out, auto& iv, int*, bool e) {
             e ? DES::CBC::encrypt(in, out, n, k1, iv) : DES::CBC::decrypt(in, out, n, k1, iv);
         }},
        {"DESX", [&](auto in, auto out, auto& iv, int*, bool e) {
             // DESX is CBC with two extra blocks, one XORed in before the cipher and one after it.
             e ? DES::CBC::encrypt(in, out, n, k1, iv, whiteIn, whiteOut)
               : DES::CBC::decrypt(in, out, n, k1, iv, whiteIn, whiteOut);
         }},
        {"CBC two keys", [&](auto in, auto out, auto& iv, int*, bool e) {
             e ? DES::CBC::encrypt(in, out, n, k1, k2, iv) : DES::CBC::decrypt(in, out, n, k1, k2, iv);
         }},
        {"CBC three keys", [&](auto in, auto out, auto& iv, int*, bool e) {
             e ? DES::CBC::encrypt(in, out, n, k1, k2, k3, iv) : DES::CBC::decrypt(in, out, n, k1, k2, k3, iv);
         }},
        {"PCBC", [&](auto in, auto out, auto& iv, int*, bool e) {
             e ? DES::PCBC::encrypt(in, out, n, k1, iv) : DES::PCBC::decrypt(in, out, n, k1, iv);
         }},
        {"CFB", [&](auto in, auto out, auto& iv, int*, bool e) {
             // The 8 is the number of feedback bits, n the length in bytes.
             e ? DES::CFB::encrypt(in, out, 8, n, k1, iv) : DES::CFB::decrypt(in, out, 8, n, k1, iv);
         }},
        {"CFB64", [&](auto in, auto out, auto& iv, int* p, bool e) {
             e ? DES::CFB64::encrypt(in, out, n, k1, iv, p) : DES::CFB64::decrypt(in, out, n, k1, iv, p);
         }},
        {"CFB64 two keys", [&](auto in, auto out, auto& iv, int* p, bool e) {
             e ? DES::CFB64::encrypt(in, out, n, k1, k2, iv, p) : DES::CFB64::decrypt(in, out, n, k1, k2, iv, p);
         }},
        {"CFB64 three keys", [&](auto in, auto out, auto& iv, int* p, bool e) {
             e ? DES::CFB64::encrypt(in, out, n, k1, k2, k3, iv, p)
               : DES::CFB64::decrypt(in, out, n, k1, k2, k3, iv, p);
         }},
        {"OFB", [&](auto in, auto out, auto& iv, int*, bool) { DES::OFB::encrypt(in, out, 8, n, k1, iv); }},
        {"OFB64", [&](auto in, auto out, auto& iv, int* p, bool) { DES::OFB64::encrypt(in, out, n, k1, iv, p); }},
        {"OFB64 two keys",
         [&](auto in, auto out, auto& iv, int* p, bool) { DES::OFB64::encrypt(in, out, n, k1, k2, iv, p); }},
        {"OFB64 three keys",
         [&](auto in, auto out, auto& iv, int* p, bool) { DES::OFB64::encrypt(in, out, n, k1, k2, k3, iv, p); }},
    };
    for (const Case& c : cases) {
        unsigned char cipher[24];
        unsigned char back[24];
        DES::Buffer<8> iv = startIv;
        int position = 0;
        c.crypt(text(), cipher, iv, &position, true);
        // Without this check, a mode that only copied its input would pass the round trip.
        EXPECT_NE(fipsText, std::string(reinterpret_cast<char*>(cipher), 24)) << c.mode;
        iv = startIv;
        position = 0;
        c.crypt(cipher, back, iv, &position, false);
        EXPECT_EQ(fipsText, std::string(reinterpret_cast<char*>(back), 24)) << c.mode;
    }
}

// Triple DES encrypts, decrypts and encrypts again. With one key the decryption undoes the first
// step, and a single encryption is left.
TEST(DesTest, TripleDesWithOneKeyIsSingleDes)
{
    DES::Key key = keyOf(fipsKey);
    unsigned char single[24];
    unsigned char two[24];
    unsigned char three[24];
    DES::Buffer<8> iv = blockOf(fipsIv);
    DES::CBC::encrypt(text(), single, 24, key, iv);
    // The call above left its last cipher block in iv. Without a new start the next result would
    // differ even with right keys.
    iv = blockOf(fipsIv);
    DES::CBC::encrypt(text(), two, 24, key, key, iv);
    iv = blockOf(fipsIv);
    DES::CBC::encrypt(text(), three, 24, key, key, key, iv);
    EXPECT_EQ(toHex(single, 24), toHex(two, 24));
    EXPECT_EQ(toHex(single, 24), toHex(three, 24));
}

TEST(DesTest, TwoKeyFormsUseTheFirstKeyThird)
{
    DES::Key k1 = keyOf(fipsKey);
    DES::Key k2 = keyOf("fedcba9876543210");
    unsigned char two[24];
    unsigned char three[24];
    DES::Buffer<8> iv = blockOf(fipsIv);
    DES::CBC::encrypt(text(), two, 24, k1, k2, iv);
    iv = blockOf(fipsIv);
    // Spells out the order that the two-key form must follow: k1, k2, then k1 again.
    DES::CBC::encrypt(text(), three, 24, k1, k2, k1, iv);
    EXPECT_EQ(toHex(three, 24), toHex(two, 24));
}

TEST(DesTest, KeyChecks)
{
    // One of the weak keys of DES. Each byte has one bit set, so its parity is right and the
    // result is -2 for the weakness, not -1 for the parity.
    DES::Key weak = keyOf("0101010101010101");
    EXPECT_TRUE(weak.isWeak());
    EXPECT_EQ(-2, weak.checked());
    DES::Key strong = keyOf("0123456789abcdef");
    EXPECT_FALSE(strong.isWeak());
    // The first byte, 00, has no bit set, an even count, so the check gives -1. Setting odd parity
    // changes its low bit to make 01, and the key passes.
    DES::Key parity = keyOf("0023456789abcdef");
    EXPECT_EQ(-1, parity.checked());
    parity.setOddParity();
    EXPECT_EQ(0, parity.checked());
    DES::Key random;
    ASSERT_TRUE(random.random());
    // A random key must pass the same check, with odd parity and not weak.
    EXPECT_EQ(0, random.checked());
}

TEST(DesTest, CbcChecksumIsTheLastCipherBlock)
{
    DES::Key key = keyOf(fipsKey);
    DES::Buffer<8> mac;
    // The MAC is the last block of the CBC vector above. The low 24 bits of the returned number
    // are its last three bytes, 7c 05 f6.
    const unsigned long low = DES::CBC::checksum(text(), mac, 24, key, blockOf(fipsIv));
    EXPECT_EQ("683788499a7c05f6", toHex(mac.data(), 8));
    EXPECT_EQ(0x7c05f6ul, low & 0xFFFFFF);
}

// encwrite and encread over a pipe: each message carries its length, short
// messages are padded, long writes are cut into several messages.
class DesStreamTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0, pipe(m_fds)); }
    void TearDown() override
    {
        closeWriter();
        close(m_fds[0]);
    }
    // A test may close the writing end early, to give the reader an end of stream. The -1 then
    // keeps TearDown from closing the same number again.
    void closeWriter()
    {
        if (m_fds[1] >= 0) {
            close(m_fds[1]);
            m_fds[1] = -1;
        }
    }
    int reader() const { return m_fds[0]; }
    int writer() const { return m_fds[1]; }

    DES::Key m_key = keyOf(fipsKey);
    DES::Buffer<8> m_iv = blockOf(fipsIv);

private:
    int m_fds[2] = {-1, -1};
};

TEST_F(DesStreamTest, ReadsBackWhatWasWritten)
{
    // No bytes, less than a block, one whole block, one with a rest, and 16384, the most that one
    // message carries in these tests.
    for (int n : {0, 3, 8, 13, 16384}) {
        std::string data(static_cast<std::size_t>(n), '\0');
        for (int i = 0; i < n; ++i) {
            data[static_cast<std::size_t>(i)] = static_cast<char>(i * 7 + n);
        }
        // The whole message is written before anything reads it, so it must fit into the pipe's
        // buffer, or the write would block the only thread.
        ASSERT_EQ(n, DES::encwrite(writer(), data.data(), n, m_key, m_iv)) << n;
        std::string back(16384, '\0');
        // The result is the length of the text without padding: 13, though two blocks of 8 were
        // sent.
        ASSERT_EQ(n, DES::encread(reader(), back.data(), 16384, m_key, m_iv)) << n;
        EXPECT_EQ(data, back.substr(0, static_cast<std::size_t>(n))) << n;
    }
}

TEST_F(DesStreamTest, WireFormatIsLengthThenPaddedBlocks)
{
    ASSERT_EQ(13, DES::encwrite(writer(), "Now is the ti", 13, m_key, m_iv));
    closeWriter();
    unsigned char wire[64];
    // Four bytes of length, then 13 bytes padded to two blocks of 8.
    ASSERT_EQ(4 + 16, read(reader(), wire, sizeof wire));
    // The length goes unencrypted, high byte first: 13 is 0d. It is the length before padding,
    // which tells the reader how much to keep.
    EXPECT_EQ("0000000d", toHex(wire, 4));
    // In both modes the first block is only XORed with the IV before the cipher; PCBC and CBC
    // differ from the second block on.
    EXPECT_EQ("e5c7cdde872bf27c", toHex(wire + 4, 8)) << "the first PCBC block equals the CBC one";
}

TEST_F(DesStreamTest, LongWriteComesInSeveralMessages)
{
    const std::string data(20000, 'x');
    ASSERT_EQ(20000, DES::encwrite(writer(), data.data(), 20000, m_key, m_iv));
    std::string back(16384, '\0');
    // Each read gives one message: first 16384 bytes, then the remaining 3616.
    EXPECT_EQ(16384, DES::encread(reader(), back.data(), 16384, m_key, m_iv));
    EXPECT_EQ(20000 - 16384, DES::encread(reader(), back.data(), 16384, m_key, m_iv));
    EXPECT_EQ(std::string(20000 - 16384, 'x'), back.substr(0, 20000 - 16384));
}

TEST_F(DesStreamTest, RejectsMessagesThatDoNotFit)
{
    ASSERT_EQ(100, DES::encwrite(writer(), std::string(100, 'y').data(), 100, m_key, m_iv));
    char small[50];
    // A message of 100 bytes for a buffer of 50 gives an error, not the first 50 bytes.
    EXPECT_EQ(-1, DES::encread(reader(), small, sizeof small, m_key, m_iv));
}

TEST_F(DesStreamTest, RejectsAnOversizedLengthAndEndsAtEndOfStream)
{
    // Reads as a length of 0x7FFFFFFF, far more than the buffer holds.
    const unsigned char header[4] = {0x7F, 0xFF, 0xFF, 0xFF};
    ASSERT_EQ(4, write(writer(), header, 4));
    char buffer[64];
    EXPECT_EQ(-1, DES::encread(reader(), buffer, sizeof buffer, m_key, m_iv));
    closeWriter();
    // Nothing is left in the pipe and the writer is closed: an end between messages gives 0,
    // unlike the -1 of a bad one.
    EXPECT_EQ(0, DES::encread(reader(), buffer, sizeof buffer, m_key, m_iv));
}

TEST_F(DesStreamTest, TruncatedMessageIsAnError)
{
    // Announces 16 bytes, but only four follow. The writer must be closed before the read, which
    // would otherwise wait for the rest.
    const unsigned char partial[8] = {0, 0, 0, 16, 1, 2, 3, 4};
    ASSERT_EQ(8, write(writer(), partial, 8));
    closeWriter();
    char buffer[64];
    EXPECT_EQ(-1, DES::encread(reader(), buffer, sizeof buffer, m_key, m_iv));
}

}  // namespace
}  // namespace tls
}  // namespace z2iveroded
