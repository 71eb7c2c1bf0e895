/*
 * Signs small descriptions with an RSA private key and checks the signature text with the public
 * half. A Description hands its fields to the ContentSigner through the positional read, and the
 * signer returns the signature as Base64 text. The fixture shares one generated key pair between
 * its tests and loads a fresh public key from PEM for each of them. The last test takes the
 * signature from the openssl program instead, which ties the signed bytes to a form fixed outside
 * this code.
 */
#include "libs/base/contentsigner.h"

#include "libs/base/base64.h"
#include "libs/base/exceptions.h"
#include "tests/support/logcapture.h"
#include "tests/support/programtest.h"

#include <openssl/bio.h>
#include <openssl/pem.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace z2iveroded {
namespace {

// A signed description: a number and a text, saved positionally.
class Description : public ISerialize {
public:
    Description(unsigned int number, const char* text) : m_number(number), m_text(text) {}

    void write(IReader&) override { unsupported(); }
    void write(IKeyReader&) override { unsupported(); }
    // The order of the two writes is part of the signed form. For (1, "abc") they give seven
    // bytes: the number as four bytes, high byte first, then the three letters with neither a
    // length nor a terminator.
    void read(IWriter& writer) const override
    {
        writer.write(m_number);
        writer.write(m_text);
    }
    void read(IKeyWriter&) const override { unsupported(); }

private:
    // Throwing makes a signer that took the keyed or the loading route fail loudly, where an empty
    // body would let it sign no data at all.
    [[noreturn]] static void unsupported() { throw ENotImplemented("ENotImplemented", __FILE__, __LINE__); }

    unsigned int m_number;
    String m_text;
};

std::string text(const String& s)
{
    return std::string(s.array(), s.length());
}

// A key pair made once: the private key, and its public half loaded from PEM
// the way the client loads its built-in key.
class ContentSignerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ms_private = new tls::RSA;
        ms_private->generateKey(2048, 65537);
        BIO* bio = BIO_new(BIO_s_mem());
        // Writes the public key in the "BEGIN PUBLIC KEY" form, the same form that openssl pkey
        // -pubout produces for the program test below.
        PEM_write_bio_RSA_PUBKEY(bio, ms_private->handle());
        char* pem = nullptr;
        // The pointer refers to the BIO's own buffer, which has no terminating zero, so the bytes
        // are copied by length before BIO_free releases them.
        const long length = BIO_get_mem_data(bio, &pem);
        ms_publicPem = new std::string(pem, static_cast<std::size_t>(length));
        BIO_free(bio);
    }

    static void TearDownTestSuite()
    {
        delete ms_private;
        delete ms_publicPem;
    }

    // A failed assertion in SetUp makes gtest skip the test body, so no test runs with a key that
    // did not load.
    void SetUp() override { ASSERT_TRUE(m_public.loadFromMem(ms_publicPem->c_str(), "", true)); }

    // Both pointers are valid only between SetUpTestSuite and TearDownTestSuite.
    static tls::RSA* ms_private;
    static std::string* ms_publicPem;
    tls::RSA m_public;
};

tls::RSA* ContentSignerTest::ms_private = nullptr;
std::string* ContentSignerTest::ms_publicPem = nullptr;

TEST_F(ContentSignerTest, SignatureVerifiesWithThePublicHalf)
{
    const Description description(1, "abc");
    const String signature = ContentSigner(description).computeSignature(*ms_private);
    // 256 bytes fill 86 groups of three, the last one padded, and 86 * 4 = 344. The exact length
    // also rules out line breaks in the text.
    EXPECT_EQ(344u, signature.length()) << "Base64 of 256 bytes";
    EXPECT_TRUE(ContentSigner(description).verifySignature(m_public, signature));
}

TEST_F(ContentSignerTest, AnyChangedFieldOrCharacterFailsVerification)
{
    const String signature = ContentSigner(Description(1, "abc")).computeSignature(*ms_private);
    // One change per line: the number, the last letter, then a trailing space, which must count
    // and not be trimmed.
    EXPECT_FALSE(ContentSigner(Description(2, "abc")).verifySignature(m_public, signature));
    EXPECT_FALSE(ContentSigner(Description(1, "abd")).verifySignature(m_public, signature));
    EXPECT_FALSE(ContentSigner(Description(1, "abc ")).verifySignature(m_public, signature));
    std::string altered = text(signature);
    // The replacement always differs from the old character and is itself a Base64 letter, so the
    // text stays decodable at the same length and only the signature bytes are wrong.
    altered[10] = altered[10] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(ContentSigner(Description(1, "abc")).verifySignature(m_public, copy(altered.c_str())));
}

// A signature text that decodes to fewer bytes than the key's modulus (a
// truncated or damaged signature file) is refused without reading past the
// decoded bytes.
TEST_F(ContentSignerTest, ShortOrMalformedSignatureTextFails)
{
    const Description description(1, "abc");
    const std::string signature = text(ContentSigner(description).computeSignature(*ms_private));
    const ContentSigner signer(description);
    // "AAAA" decodes to 3 bytes, and 340 characters are 85 full groups, so 255 bytes, one short of
    // the modulus. The last case is too long instead: 259 bytes, with the real signature shifted
    // by three.
    for (const std::string& bad : {std::string(), std::string("AAAA"), signature.substr(0, 340),
                                   std::string("not base64 at all!"), "AAAA" + signature}) {
        EXPECT_FALSE(signer.verifySignature(m_public, copy(bad.c_str()))) << bad;
    }
}

TEST_F(ContentSignerTest, PublicKeyCannotSign)
{
    z2test::LogCapture capture;
    // A failed signing shows as an empty text and one log line, not as an exception, so callers
    // have to test the result.
    const String signature = ContentSigner(Description(1, "abc")).computeSignature(m_public);
    EXPECT_TRUE(signature.empty());
    EXPECT_EQ(std::vector<std::string>{"Cannot compute signature!"}, capture.texts("tls.RSA", "sign"));
}

// Verifying needs a loaded key: an empty one is the caller's error.
TEST_F(ContentSignerTest, EmptyKeyStops)
{
    // Signed outside EXPECT_DEATH, so that the verification is the only step left that can end the
    // child process.
    const String signature = ContentSigner(Description(1, "abc")).computeSignature(*ms_private);
    tls::RSA empty;
    EXPECT_DEATH(ContentSigner(Description(1, "abc")).verifySignature(empty, signature),
                 "Assertion failed: m_rsa ");
}

// The byte form is an external format: a signature that the openssl program
// made over the bytes 00 00 00 01 61 62 63 verifies for the description
// (1, "abc").
class ContentSignerProgramTest : public z2test::TempDirTest {
};

TEST_F(ContentSignerProgramTest, VerifiesWhatTheOpensslProgramSignedOverTheByteForm)
{
    ASSERT_TRUE(run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out private.pem"));
    ASSERT_TRUE(run("openssl pkey -in private.pem -pubout -out public.pem"));
    // The explicit length is needed because the form begins with zero bytes. The literal is split
    // because a hex escape takes in all hex digits that follow, and a, b and c are hex digits.
    write("form.bin", std::string("\x00\x00\x00\x01"
                                  "abc",
                                  7));
    // The signer has to match this choice: a SHA-1 digest with the default RSA signature padding
    // of openssl dgst.
    ASSERT_TRUE(run("openssl dgst -sha1 -sign private.pem -out form.sig form.bin"));
    const std::string signature = output("base64 -w0 form.sig");
    tls::RSA key;
    ASSERT_TRUE(key.loadFromMem(read("public.pem").c_str(), "", true));
    EXPECT_TRUE(ContentSigner(Description(1, "abc")).verifySignature(key, copy(signature.c_str())));
    // Guards against a verification that accepts everything made with this key.
    EXPECT_FALSE(ContentSigner(Description(1, "abcd")).verifySignature(key, copy(signature.c_str())));
}

}  // namespace
}  // namespace z2iveroded
