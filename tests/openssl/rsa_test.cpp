/*
 * Checks the RSA key holder in both directions against the openssl program, and against itself
 * with generated keys. The fixture's tests write PEM keys, data and signatures into a temporary
 * directory, load a key from there and compare what the two sides say about the same bytes. A
 * holder starts empty, is filled by a load or by generateKey, and is empty again after a failed
 * load or destroy; sign and verify stop the program on an empty holder. Later tests call the
 * static password and progress callbacks directly, as OpenSSL would.
 */
#include "libs/openssl/rsa_wrapper.h"

#include "tests/support/programtest.h"
#include "tests/support/logcapture.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace z2iveroded {
namespace tls {
namespace {

using z2test::bytes;
using z2test::memoryOf;

// The pointer leads into the string itself, so it holds only while that string lives and is not
// changed.
const unsigned char* u(const std::string& s)
{
    return reinterpret_cast<const unsigned char*>(s.data());
}

// Keys and signatures made by the openssl program in the test's directory.
class RsaTest : public z2test::TempDirTest {
protected:
    // ASSERT macros need a function that returns void, and a failure here returns from this helper
    // alone, not from the calling test. The two file names are fixed, so a second call in one test
    // would replace the first pair.
    void makeKeyPair(int bits = 2048)
    {
        ASSERT_TRUE(run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:" + std::to_string(bits) +
                        " -out private.pem"));
        ASSERT_TRUE(run("openssl pkey -in private.pem -pubout -out public.pem"));
    }

    // Sizes come from the strings, so zero bytes and line ends in data or signature are passed on
    // and counted.
    int verifyWithOurs(RSA& key, const std::string& data, const std::string& signature)
    {
        return key.verify(u(data), data.size(), u(signature), signature.size());
    }
};

TEST_F(RsaTest, VerifiesWhatTheOpensslProgramSigned)
{
    makeKeyPair();
    const std::string data = "module description\n";
    write("data.bin", data);
    // verify takes no digest name, so the digest chosen here has to be the one it uses itself:
    // SHA-1.
    ASSERT_TRUE(run("openssl dgst -sha1 -sign private.pem -out data.sig data.bin"));
    const std::string signature = read("data.sig");
    // An RSA signature is as long as the modulus: 2048 bits / 8 = 256 bytes.
    ASSERT_EQ(256u, signature.size());

    RSA key;
    ASSERT_TRUE(key.loadFromMem(read("public.pem").c_str(), "", true));
    EXPECT_EQ(1, verifyWithOurs(key, data, signature));
    // Same length as the signed text, 19 bytes, so the content alone makes the difference.
    EXPECT_EQ(0, verifyWithOurs(key, "module description!", signature));
    std::string altered = signature;
    // Flips one bit and keeps the length at 256, so a length check cannot be what refuses it.
    altered[100] ^= 1;
    EXPECT_EQ(0, verifyWithOurs(key, data, altered));
}

TEST_F(RsaTest, OpensslProgramVerifiesWhatWeSigned)
{
    makeKeyPair();
    const std::string data = "signed by us";
    write("data.bin", data);
    RSA key;
    ASSERT_TRUE(key.loadFromPem(path("private.pem").c_str(), nullptr, false));
    const Memory signature = key.sign(memoryOf(data));
    ASSERT_EQ(256u, signature.size());
    write("data.sig", bytes(signature));
    EXPECT_TRUE(run("openssl dgst -sha1 -verify public.pem -signature data.sig data.bin"));
    // data.sig stays as it was; with other data under it the program must now refuse, which shows
    // that the success above was no accident.
    write("data.bin", "signed by them");
    EXPECT_FALSE(run("openssl dgst -sha1 -verify public.pem -signature data.sig data.bin"));
}

// A signature that decodes to fewer (or more) bytes than the modulus must
// not make OpenSSL read past its end: it simply does not verify.
TEST_F(RsaTest, SignatureOfAnotherLengthThanTheModulusDoesNotVerify)
{
    // A 1024-bit modulus gives signatures of 128 bytes, so the lengths tried below are 0, 1, 127
    // and 129.
    makeKeyPair(1024);
    const std::string data = "data";
    write("data.bin", data);
    ASSERT_TRUE(run("openssl dgst -sha1 -sign private.pem -out data.sig data.bin"));
    const std::string signature = read("data.sig");
    RSA key;
    ASSERT_TRUE(key.loadFromPem(path("public.pem").c_str(), "", true));
    // The untouched signature must verify first, or the zeros below would prove nothing about
    // length.
    ASSERT_EQ(1, verifyWithOurs(key, data, signature));
    for (std::size_t length : {std::size_t{0}, std::size_t{1}, signature.size() - 1}) {
        EXPECT_EQ(0, verifyWithOurs(key, data, signature.substr(0, length))) << length;
    }
    EXPECT_EQ(0, verifyWithOurs(key, data, signature + '\0'));
}

TEST_F(RsaTest, PublicKeyLoadsOnlyAsPublicKey)
{
    makeKeyPair(1024);
    RSA key;
    EXPECT_TRUE(key.loadFromMem(read("public.pem").c_str(), "", true));
    EXPECT_TRUE(key.valid());
    // The holder still has the public key from the first load. Asking for a private key in the
    // same text fails, and valid() then shows that the old key went with it.
    EXPECT_FALSE(key.loadFromMem(read("public.pem").c_str(), "", false));
    EXPECT_FALSE(key.valid());
    EXPECT_FALSE(key.loadFromMem("not a key", "", true));
}

TEST_F(RsaTest, EncryptedPrivateKeyNeedsItsPassword)
{
    ASSERT_TRUE(run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -aes-128-cbc "
                    "-pass pass:secret -out encrypted.pem"));
    const std::string pem = read("encrypted.pem");
    // Longer than the 1024-byte buffer that OpenSSL offers for a PEM password, so it has to be
    // refused, not cut or written past the end.
    const std::string tooLong(2000, 's');
    struct Case {
        const char* password;
        bool loads;
    } const cases[] = {{"secret", true}, {"wrong", false}, {"", false}, {nullptr, false}, {tooLong.c_str(), false}};
    for (const Case& c : cases) {
        // A new holder for each case, so valid() speaks of this load and not of an earlier one.
        RSA key;
        EXPECT_EQ(c.loads, key.loadFromMem(pem.c_str(), c.password, false)) << (c.password ? c.password : "null");
        EXPECT_EQ(c.loads, key.valid());
    }
}

TEST_F(RsaTest, MissingFileDoesNotLoad)
{
    RSA key;
    EXPECT_FALSE(key.loadFromPem(path("absent.pem").c_str(), "", true));
    EXPECT_FALSE(key.valid());
}

// A PEM key of another type gives no RSA key: loading says so, and
// verifying with the empty holder is a caller's error that stops.
TEST_F(RsaTest, KeyOfAnotherTypeDoesNotLoad)
{
    ASSERT_TRUE(run("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ec.pem"));
    ASSERT_TRUE(run("openssl pkey -in ec.pem -pubout -out ec-public.pem"));
    RSA key;
    EXPECT_FALSE(key.loadFromPem(path("ec.pem").c_str(), "", false));
    EXPECT_FALSE(key.loadFromPem(path("ec-public.pem").c_str(), "", true));
    EXPECT_FALSE(key.valid());
    const std::string data = "data";
    // As long as a 2048-bit key's signature, so the missing key is the reason for stopping.
    const std::string signature(256, 'x');
    // EXPECT_DEATH runs the call in a child process and matches its error output, so the test
    // itself goes on.
    EXPECT_DEATH(verifyWithOurs(key, data, signature), "Assertion failed: m_rsa ");
}

TEST_F(RsaTest, FailedLoadDropsThePreviousKey)
{
    makeKeyPair(1024);
    RSA key;
    ASSERT_TRUE(key.loadFromPem(path("public.pem").c_str(), "", true));
    EXPECT_FALSE(key.loadFromPem(path("absent.pem").c_str(), "", true));
    EXPECT_FALSE(key.valid());
}

TEST(RsaKeyTest, GeneratedKeySignsAndVerifies)
{
    RSA key;
    // The arguments are the modulus size in bits and the public exponent.
    key.generateKey(2048, 65537);
    ASSERT_TRUE(key.valid());
    const Memory signature = key.sign(memoryOf("payload"));
    ASSERT_EQ(256u, signature.size());
    const std::string data = "payload";
    EXPECT_EQ(1, key.verify(u(data), data.size(), signature.array(), signature.size()));
    // Two letters swapped: the same length and the same set of bytes, but another digest.
    const std::string changed = "paylaod";
    EXPECT_EQ(0, key.verify(u(changed), changed.size(), signature.array(), signature.size()));
}

TEST(RsaKeyTest, EmptyHolderCannotSign)
{
    RSA key;
    EXPECT_DEATH(key.sign(memoryOf("payload")), "Assertion failed: m_rsa ");
}

TEST_F(RsaTest, PublicKeyCannotSign)
{
    makeKeyPair(1024);
    z2test::LogCapture capture;
    RSA key;
    ASSERT_TRUE(key.loadFromPem(path("public.pem").c_str(), "", true));
    // A public key passes the check for an empty holder but lacks the private part. That is
    // reported by an empty result and one log line, not by stopping.
    EXPECT_TRUE(key.sign(memoryOf("payload")).empty());
    EXPECT_EQ(std::vector<std::string>{"Cannot compute signature!"}, capture.texts("tls.RSA", "sign"));
}

TEST(RsaKeyTest, EncryptsInBlocksAndDecryptsBack)
{
    RSA key;
    key.generateKey(2048, 65537);
    ASSERT_TRUE(key.valid());
    // The length follows the modulus, not the 10 bytes of input.
    EXPECT_EQ(256ul, key.signLength(10));
    // A 256-byte block carries at most 245 bytes, since PKCS #1 padding takes 11. So 245 bytes fit
    // one block, 246 need two, and 600 = 245 + 245 + 110 need three.
    struct Case {
        unsigned long size;
        unsigned long blocks;
    } const cases[] = {{0, 0}, {1, 1}, {245, 1}, {246, 2}, {600, 3}};
    for (const Case& c : cases) {
        std::string plain(c.size, '\0');
        for (unsigned long i = 0; i < c.size; ++i) {
            // 17 is odd, so the pattern runs through all 256 byte values, zero included, before it
            // repeats. Blocks start at different values, 0 and then 69, so swapped blocks would
            // show.
            plain[i] = static_cast<char>(i * 17);
        }
        const unsigned long length = key.encryptLength(c.size);
        EXPECT_EQ(c.blocks * 256 + 1, length) << c.size;
        // encryptLength asks for one byte more than the blocks need, 513 for two blocks. The 0xEE
        // in that last byte must survive encrypt.
        std::vector<unsigned char> cipher(length, 0xEE);
        EXPECT_EQ(1, key.encrypt(u(plain), c.size, cipher.data())) << c.size;
        EXPECT_EQ(0xEE, cipher[c.blocks * 256]) << "wrote past its blocks";
        // Empty input gives no block, and decrypt needs at least one.
        if (c.blocks == 0) {
            continue;
        }
        // decryptLength is an upper bound: three blocks give 736, though 600 bytes come back. The
        // count that decrypt returns tells where the text ends.
        std::vector<unsigned char> back(key.decryptLength(c.blocks * 256));
        EXPECT_EQ(c.blocks * 245 + 1, back.size());
        ASSERT_EQ(static_cast<int>(c.size), key.decrypt(cipher.data(), c.blocks * 256, back.data())) << c.size;
        EXPECT_EQ(plain, std::string(back.begin(), back.begin() + static_cast<long>(c.size)));
    }
}

TEST(RsaKeyTest, DecryptNeedsOneWholeBlock)
{
    z2test::LogCapture capture;
    RSA key;
    key.generateKey(1024, 65537);
    // One byte short of a 1024-bit key's block of 128 bytes.
    unsigned char in[127] = {};
    unsigned char out[128];
    EXPECT_EQ(-1, key.decrypt(in, sizeof in, out));
    EXPECT_EQ(std::vector<std::string>{"Private Decryption failed: Less number of blocks' data"},
              capture.texts("RSA", "decrypt"));
}

TEST(RsaKeyTest, DestroyFreesOnce)
{
    RSA key;
    key.generateKey(1024, 65537);
    key.destroy();
    EXPECT_FALSE(key.valid());
    EXPECT_EQ(nullptr, key.handle());
    // The holder is already empty, so the second call must find nothing to free.
    key.destroy();
}

TEST(RsaKeyTest, PasswordCallbackCopiesOnlyWhatFits)
{
    char buffer[8];
    char password[] = "1234567";
    // Seven characters and the closing zero fill the 8 bytes exactly. Eight characters would need
    // nine, and the result is then 0 rather than a shortened password.
    EXPECT_EQ(7, RSA::defaultPasswordCallback(buffer, 8, 0, password));
    EXPECT_STREQ("1234567", buffer);
    char longer[] = "12345678";
    EXPECT_EQ(0, RSA::defaultPasswordCallback(buffer, 8, 0, longer));
    EXPECT_EQ(0, RSA::defaultPasswordCallback(buffer, 8, 0, nullptr));
}

class Progress : public RSA::Callback {
public:
    explicit Progress(bool fail) : m_fail(fail) {}
    void progress(int stage, int count) override
    {
        ++calls;
        numbers.emplace_back(stage, count);
        // Throws after recording, so a call that throws is counted too.
        if (m_fail) {
            throw std::runtime_error("stop");
        }
    }
    int calls = 0;
    std::vector<std::pair<int, int>> numbers;

private:
    bool m_fail;
};

// OpenSSL's progress callback takes the receiver itself as its argument.
TEST(RsaKeyTest, CallbackPassesItsNumbersToTheReceiverGivenAsArgument)
{
    Progress progress(false);
    RSA::callback(2, 7, &progress);
    RSA::callback(0, 1, &progress);
    EXPECT_EQ((std::vector<std::pair<int, int>>{{2, 7}, {0, 1}}), progress.numbers);

    Progress failing(true);
    // callback itself does not swallow the receiver's exception; it reaches a direct caller.
    EXPECT_THROW(RSA::callback(1, 1, &failing), std::runtime_error);
}

TEST(RsaKeyTest, GenerationReportsProgress)
{
    RSA key;
    Progress progress(false);
    key.generateKey(1024, 65537, progress);
    EXPECT_TRUE(key.valid());
    // How often progress is reported depends on the random search for primes, so no exact count
    // can be expected.
    EXPECT_GT(progress.calls, 0);
}

// An exception of the receiver never crosses OpenSSL's frames: it comes out
// of generateKey, which then holds no key.
TEST(RsaKeyTest, ReceiverExceptionEndsGeneration)
{
    RSA key;
    Progress progress(true);
    EXPECT_THROW(key.generateKey(1024, 65537, progress), std::runtime_error);
    EXPECT_FALSE(key.valid());
    // After the first exception the receiver is not called again.
    EXPECT_EQ(1, progress.calls);
}

}  // namespace
}  // namespace tls
}  // namespace z2iveroded
