/*
 * Exercises EVPCipher with AES in CBC and ECB mode: sizes after padding, agreement with the
 * openssl program, and what happens when a key, an IV or a ciphertext is refused. A cipher needs a
 * successful init before it encrypts, so each test sets its own key first. Where a log message
 * matters, a LogCapture made before the failing call gathers it for comparison.
 */
#include "libs/openssl/evp_wrapper.h"

#include "tests/support/programtest.h"
#include "tests/support/logcapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace z2iveroded {
namespace tls {
namespace {

using z2test::bytes;
using z2test::memoryOf;

const std::string key16 = "0123456789abcdef";
const std::string iv16 = "fedcba9876543210";

class EvpCipherTest : public z2test::TempDirTest {
protected:
    EvpCipherTest() : m_cipher(EVP_aes_128_cbc()) {}

    EVPCipher m_cipher;
};

TEST_F(EvpCipherTest, PadsToWholeBlocksAndDecryptsBack)
{
    ASSERT_TRUE(m_cipher.init(memoryOf(key16), memoryOf(iv16)));
    EXPECT_EQ(16, m_cipher.keylength());
    EXPECT_EQ(16, m_cipher.ivlength());
    struct Case {
        std::size_t size;
        // Padding adds 1 to 16 bytes, so the result is (size / 16 + 1) * 16: 15 gives 16, a whole
        // block of 16 still gains another and gives 32, and 100 gives (6 + 1) * 16 = 112.
        unsigned int cipherSize;
    } const cases[] = {{0, 16}, {1, 16}, {15, 16}, {16, 32}, {100, 112}};
    for (const Case& c : cases) {
        const std::string plain(c.size, 'p');
        const Memory cipher = m_cipher.encrypt(memoryOf(plain));
        EXPECT_EQ(c.cipherSize, cipher.size()) << c.size;
        EXPECT_EQ(plain, bytes(m_cipher.decrypt(cipher))) << c.size;
    }
}

TEST_F(EvpCipherTest, EqualsTheOpensslProgram)
{
    ASSERT_TRUE(m_cipher.init(memoryOf(key16), memoryOf(iv16)));
    const std::string plain = "a message of some forty-odd bytes, padded";
    write("plain.bin", plain);
    // The hex digits are the ASCII codes of key16 and iv16, 30 for '0' up to 66 for 'f'; a change
    // to either constant must be made here too.
    ASSERT_TRUE(run("openssl enc -aes-128-cbc -K 30313233343536373839616263646566 "
                    "-iv 66656463626139383736353433323130 -in plain.bin -out cipher.bin"));
    EXPECT_EQ(read("cipher.bin"), bytes(m_cipher.encrypt(memoryOf(plain))));
}

TEST_F(EvpCipherTest, DamagedCiphertextLogsOpensslsError)
{
    ASSERT_TRUE(m_cipher.init(memoryOf(key16), memoryOf(iv16)));
    const Memory cipher = m_cipher.encrypt(memoryOf(std::string(20, 'x')));
    z2test::LogCapture capture;
    // The 20 bytes encrypt to 32; without the last one 31 remain, which is no multiple of 16, so
    // OpenSSL rejects the final block.
    EXPECT_TRUE(m_cipher.decrypt(cipher.range(0, cipher.size() - 1)).empty());
    const std::vector<std::string> lines = capture.texts("EVPCipher", "decrypt");
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(0u, lines[0].find("error:")) << lines[0];
    EXPECT_NE(std::string::npos, lines[0].find("wrong final block length")) << lines[0];
    EXPECT_EQ(LOG_ERROR, capture.lines().at(0).category);
}

// A key or IV of the wrong size is refused: encrypting with it would make
// OpenSSL read past the shorter buffer.
TEST_F(EvpCipherTest, WrongKeyOrIvSizeIsRefused)
{
    struct Case {
        std::string key;
        std::string iv;
        // The sizes are in bits, 8 bytes being 64. A wrong key does not end the checks: the last
        // case expects the key's line and then the IV's.
        std::vector<std::string> lines;
    } const cases[] = {
        {"01234567", iv16, {"Key size is 64 bits but cipher expects128."}},
        {key16, "short", {"IV size is 40bits but cipher expects128."}},
        {key16 + key16, "", {"Key size is 256 bits but cipher expects128.", "IV size is 0bits but cipher expects128."}},
    };
    for (const Case& c : cases) {
        z2test::LogCapture capture;
        EVPCipher cipher(EVP_aes_128_cbc());
        EXPECT_FALSE(cipher.init(memoryOf(c.key), memoryOf(c.iv))) << c.key;
        EXPECT_EQ(c.lines, capture.texts("EVPCipher", "init"));
        EXPECT_TRUE(cipher.encrypt(memoryOf("data")).empty());
        EXPECT_EQ(std::vector<std::string>{"Key and IV are not set."}, capture.texts("EVPCipher", "encrypt"));
    }
}

TEST_F(EvpCipherTest, RefusedInitKeepsTheEarlierKey)
{
    ASSERT_TRUE(m_cipher.init(memoryOf(key16), memoryOf(iv16)));
    const Memory before = m_cipher.encrypt(memoryOf("data"));
    z2test::LogCapture capture;
    EXPECT_FALSE(m_cipher.init(memoryOf("short"), memoryOf(iv16)));
    // The same key, IV and text give the same bytes, so equality shows that the first key is still
    // in use and that encrypt starts from the IV again.
    EXPECT_EQ(bytes(before), bytes(m_cipher.encrypt(memoryOf("data"))));
}

TEST_F(EvpCipherTest, CipherWithoutIv)
{
    EVPCipher ecb(EVP_aes_256_ecb());
    EXPECT_EQ(32, ecb.keylength());
    EXPECT_EQ(0, ecb.ivlength());
    ASSERT_TRUE(ecb.init(memoryOf(key16 + key16), Memory()));
    EXPECT_EQ("secret", bytes(ecb.decrypt(ecb.encrypt(memoryOf("secret")))));
}

}  // namespace
}  // namespace tls
}  // namespace z2iveroded
