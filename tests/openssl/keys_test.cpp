/*
 * Runs the key and PKCS#12 wrappers on files that the openssl program makes in the test's own
 * directory, and checks results, log lines and what each holder keeps after a failure. The tests
 * build their keys and certificates first, load them through PublicKey, PrivateKey or Pkcs12, and
 * then compare with openssl's reading of the files where something was saved. Password changes
 * happen in memory and reach a file only through save. The last test needs no files and covers how
 * DH holders share a pointer.
 */
#include "libs/openssl/dh_wrapper.h"
#include "libs/openssl/evp_wrapper.h"
#include "libs/openssl/pkcs12_wrapper.h"
#include "libs/openssl/x509_wrapper.h"
#include "tests/openssl/pki.h"
#include "tests/support/logcapture.h"

#include <openssl/pem.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

namespace z2iveroded {
namespace tls {
namespace {

using z2test::LogCapture;

std::vector<std::string> strings(const char* className, const char* method, const LogCapture& capture)
{
    return capture.texts(className, method);
}

class KeysTest : public z2test::PkiTest {
protected:
    // The public key of a PEM file, for a PublicKey to take over.
    evp_pkey_st* publicKeyOf(const std::string& name)
    {
        FILE* file = std::fopen(path(name).c_str(), "r");
        EXPECT_NE(nullptr, file) << name;
        // EXPECT records the failure but goes on, and ASSERT cannot be used in a function that
        // returns a value, so the null file has to be handled here before it is read.
        if (file == nullptr) {
            return nullptr;
        }
        // This allocates a new key that belongs to the caller, or gives null when the file holds
        // no public key; the tests check valid() on the PublicKey that receives it.
        evp_pkey_st* key = PEM_read_PUBKEY(file, nullptr, nullptr, nullptr);
        std::fclose(file);
        return key;
    }

    // A signed leaf with its PKCS#12 file "user.p12" protected by password.
    void makeUserPkcs12(const std::string& password)
    {
        makeCa("ca", "/CN=Test CA");
        // makeLeaf puts the certificate in user.pem but its key in the shared leaf.key, which is
        // why the next call names "leaf" as the key.
        makeLeaf("user", "ca", "/CN=user");
        makePkcs12("user.p12", "user", "leaf", password, "ca");
    }
};

TEST_F(KeysTest, VerifySha1AcceptsOnlyTheKeysSignature)
{
    makeKey("signer");
    ASSERT_TRUE(run("openssl pkey -in signer.key -pubout -out signer.pub"));
    const std::string data = "signed content";
    write("data", data);
    ASSERT_TRUE(run("openssl dgst -sha1 -sign signer.key -out data.sig data"));
    const std::string signature = read("data.sig");

    struct Case {
        const char* what;
        std::string data;
        // An RSA 2048 signature is 256 bytes long, so the cases below cover the exact length, 100
        // bytes and 257 bytes. A wrong length must end as "bad signature" just like wrong data.
        std::string signature;
        bool good;
    } const cases[] = {
        {"the signature of the data", data, signature, true},
        {"other data", data + "!", signature, false},
        {"a signature of the wrong length", data, signature.substr(0, 100), false},
        {"a signature one byte longer", data, signature + "x", false},
    };
    PublicKey key(publicKeyOf("signer.pub"));
    ASSERT_TRUE(key.valid());
    for (const Case& c : cases) {
        LogCapture capture;
        EXPECT_EQ(c.good, key.verifySha1(c.data.data(), static_cast<int>(c.data.size()), c.signature.data(),
                                         static_cast<int>(c.signature.size())))
            << c.what;
        EXPECT_EQ(c.good ? std::vector<std::string>{} : std::vector<std::string>{"bad signature"},
                  strings("PublicKey", "verifySha1", capture))
            << c.what;
    }
    key.destroy();
    EXPECT_FALSE(key.valid());
}

TEST_F(KeysTest, KeyTypesAreNamed)
{
    makeKey("rsa");
    ASSERT_TRUE(run("openssl pkey -in rsa.key -pubout -out rsa.pub"));
    ASSERT_TRUE(run("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 | openssl pkey -pubout -out ec.pub"));
    ASSERT_TRUE(run("openssl dsaparam -out dsa.param 1024 && openssl gendsa dsa.param | openssl pkey -pubout -out dsa.pub"));
    ASSERT_TRUE(run("openssl dhparam -out dh.param 512 && openssl genpkey -paramfile dh.param | openssl pkey -pubout -out dh.pub"));
    struct Case {
        const char* file;
        // The name is expected for RSA, DSA and DH; an EC key is still valid but reports "Unknown
        // type", so callers cannot take that text as a sign of a missing key.
        const char* type;
        bool rsa;
    } const cases[] = {
        {"rsa.pub", "RSA", true},
        {"dsa.pub", "DSA", false},
        {"dh.pub", "DH", false},
        {"ec.pub", "Unknown type", false},
    };
    for (const Case& c : cases) {
        PublicKey key(publicKeyOf(c.file));
        ASSERT_TRUE(key.valid()) << c.file;
        EXPECT_EQ(c.type, std::string(key.getPKType().str())) << c.file;
        rsa_st* rsa = key.getRSAPublicKey();
        EXPECT_EQ(c.rsa, rsa != nullptr) << c.file;
        // The RSA handle is released here separately from the PublicKey. For the other key types
        // it is null, which RSA_free accepts.
        RSA_free(rsa);
        key.destroy();
    }
}

TEST_F(KeysTest, PrivateKeyIsReadByTheFileEnding)
{
    makeUserPkcs12("secret");
    // The copies separate ending from content: leaf.PEM and user.PFX show that upper case is
    // accepted, leaf.der holds a good PEM key yet is refused for its ending, and junk.p12 has a
    // known ending but no PKCS#12 inside.
    ASSERT_TRUE(run("cp leaf.key leaf.PEM && cp user.p12 user.PFX && cp leaf.key leaf.der && echo junk >junk.p12"));
    ASSERT_TRUE(run("openssl pkey -in leaf.key -aes-128-cbc -passout pass:pem-secret -out locked.pem"));
    ASSERT_TRUE(run("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ec.key && "
                    "openssl req -x509 -new -key ec.key -subj /CN=ec -days 1 -out ec.pem && "
                    "openssl pkcs12 -export -in ec.pem -inkey ec.key -passout pass:ec -out ec.pkcs12"));
    struct Case {
        std::string file;
        const char* password;
        bool read;
        // Kept apart from read because a file can be read well and still give no RSA key:
        // ec.pkcs12 holds an EC key, so readRSAPrivateKey returns true while getRSA returns null.
        bool rsa;
        // Empty means that no line may be logged; otherwise exactly this one line is expected.
        std::string error;
    } const cases[] = {
        {"leaf.PEM", "", true, true, ""},
        {"locked.pem", "pem-secret", true, true, ""},
        {"locked.pem", "wrong", false, false, "Error reading private key from specified file"},
        {"user.PFX", "secret", true, true, ""},
        {"user.PFX", "wrong", false, false, "Error while reading private key !"},
        {"ec.pkcs12", "ec", true, false, ""},
        {"junk.p12", "", false, false, "Cannot parse pkcs12 :" + path("junk.p12")},
        {"leaf.der", "", false, false, "Private key file unknown :" + path("leaf.der")},
        {"absent.pem", "", false, false, "Error opening specified private key's file :" + path("absent.pem")},
    };
    for (const Case& c : cases) {
        LogCapture capture;
        PrivateKey key;
        EXPECT_EQ(c.read, key.readRSAPrivateKey(path(c.file).c_str(), c.password)) << c.file;
        EXPECT_EQ(c.rsa, key.getRSA() != nullptr) << c.file;
        EXPECT_EQ(c.error.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.error},
                  strings("tls::PrivateKey", "readRSAPrivateKey", capture))
            << c.file;
        key.destroy();
    }
}

TEST_F(KeysTest, FailedReadsOtherThanPemKeepTheKeyHeld)
{
    makeKey("leaf");
    ASSERT_TRUE(run("cp leaf.key leaf.pem && echo junk >junk.p12 && echo junk >junk.pem"));
    PrivateKey key;
    ASSERT_TRUE(key.readRSAPrivateKey(path("leaf.pem").c_str(), ""));
    rsa_st* held = key.getRSA();
    EXPECT_FALSE(key.readRSAPrivateKey(path("junk.p12").c_str(), ""));
    // The pointers are compared, so this asks for the very same RSA object, not just an equal key
    // read again.
    EXPECT_EQ(held, key.getRSA());
    EXPECT_FALSE(key.readRSAPrivateKey(path("junk.pem").c_str(), ""));
    // A PEM read that fails drops the earlier key, unlike the PKCS#12 one above. A caller that
    // reuses a PrivateKey must not count on the old key after a false result.
    EXPECT_EQ(nullptr, key.getRSA());
}

TEST_F(KeysTest, DefaultPasswordsAreFourOfFixedLengths)
{
    const String list = Pkcs12::defaultPasswords();
    CharSplitter pieces(list, ';');
    std::vector<unsigned int> lengths;
    while (pieces.valid()) {
        lengths.push_back(pieces.next().length());
    }
    EXPECT_EQ((std::vector<unsigned int>{15, 18, 20, 19}), lengths);
    // 15 + 18 + 20 + 19 is 72 characters, and the three semicolons between four passwords make 75.
    EXPECT_EQ(75u, list.length()) << "with the three separators";
}

// OpenSSL 3's own tools write PBES2 (AES) files, older ones PKCS#12 3DES:
// a password change works on both.
TEST_F(KeysTest, Pkcs12PasswordIsCheckedAndChanged)
{
    makeUserPkcs12("old password");
    ASSERT_TRUE(run("openssl pkcs12 -export -in user.pem -inkey leaf.key -certfile ca.pem -name 'user alias' "
                    "-keypbe PBE-SHA1-3DES -certpbe PBE-SHA1-3DES -macalg sha1 -passout 'pass:old password' "
                    "-out legacy.p12"));
    for (const char* file : {"user.p12", "legacy.p12"}) {
        SCOPED_TRACE(file);
        Pkcs12 pkcs12;
        ASSERT_TRUE(pkcs12.load(path(file).c_str()));
        EXPECT_TRUE(pkcs12.verifyPassword("old password"));
        EXPECT_FALSE(pkcs12.verifyPassword("wrong"));
        EXPECT_FALSE(pkcs12.verifyPassword(""));

        // changePassword returns 0 or 1, and the old password has to match before anything is
        // changed.
        EXPECT_EQ(0, pkcs12.changePassword("wrong", "new password"));
        EXPECT_TRUE(pkcs12.verifyPassword("old password")) << "a refused change leaves the structure";

        EXPECT_EQ(1, pkcs12.changePassword("old password", "new password"));
        EXPECT_TRUE(pkcs12.verifyPassword("new password"));
        EXPECT_FALSE(pkcs12.verifyPassword("old password"));

        {
            LogCapture capture;
            // After the change the old password no longer opens the contents either: the result is
            // null, with one logged line.
            EXPECT_EQ(nullptr, pkcs12.getCertificate("old password"));
            EXPECT_EQ((std::vector<std::string>{"cannot get certificate"}),
                      strings("tls.Pkcs12", "getCertificate", capture));
        }
        X509Cert certificate(pkcs12.getCertificate("new password"));
        ASSERT_TRUE(certificate.valid());
        EXPECT_EQ("user", std::string(certificate.getSubjectName().getCN().str()));
        // Until this call the file on disk still has the old password; the openssl commands below
        // read what was saved.
        ASSERT_TRUE(pkcs12.save(path(file).c_str()));
        pkcs12.dispose();
        EXPECT_FALSE(pkcs12.valid());
        // Key and chain are still in the file.
        EXPECT_EQ("2\n", output(std::string("openssl pkcs12 -in ") + file +
                                " -passin 'pass:new password' -nokeys | grep -c BEGIN"));
        EXPECT_TRUE(run(std::string("openssl pkcs12 -in ") + file +
                        " -passin 'pass:new password' -nocerts -nodes | grep -q 'PRIVATE KEY'"));
    }
}

TEST_F(KeysTest, Pkcs12LoadFailuresLeaveTheHolderEmpty)
{
    write("junk.p12", "not DER");
    struct Case {
        const char* file;
        // The two messages tell the stages apart: a missing file fails at opening, while junk.p12
        // is opened and fails at parsing.
        const char* error;
    } const cases[] = {
        {"absent.p12", "cannot open file"},
        {"junk.p12", "cannot parse pkcs12"},
    };
    for (const Case& c : cases) {
        LogCapture capture;
        Pkcs12 pkcs12;
        EXPECT_FALSE(pkcs12.load(path(c.file).c_str()));
        EXPECT_FALSE(pkcs12.valid());
        EXPECT_EQ((std::vector<std::string>{c.error}), strings("tls.Pkcs12", "load", capture)) << c.file;
    }
}

TEST_F(KeysTest, SaveReplacesTheFileWhole)
{
    makeUserPkcs12("old");
    // A mode other than 0600 is set first, so that the check below can tell a file with fresh
    // permissions from one that kept its old ones.
    ASSERT_EQ(0, ::chmod(path("user.p12").c_str(), 0640));
    Pkcs12 pkcs12;
    ASSERT_TRUE(pkcs12.load(path("user.p12").c_str()));
    ASSERT_EQ(1, pkcs12.changePassword("old", "new"));
    ASSERT_TRUE(pkcs12.save(path("user.p12").c_str()));
    pkcs12.destroy();

    EXPECT_TRUE(run("openssl pkcs12 -in user.p12 -passin pass:new -nokeys -noout"));
    EXPECT_FALSE(run("openssl pkcs12 -in user.p12 -passin pass:old -nokeys -noout"));
    struct stat status;
    ASSERT_EQ(0, ::stat(path("user.p12").c_str(), &status));
    // The mask drops the file type bits and keeps the permissions with the set-id and sticky bits.
    EXPECT_EQ(0600u, status.st_mode & 07777) << "the file is its owner's alone, as every file written";
    EXPECT_EQ("user.p12\n", output("ls | grep user.p12")) << "nothing left beside it";
}

// The configuration rewrites the user's own certificate file: a save that
// fails must leave it as it was, and leave nothing beside it.
TEST_F(KeysTest, FailedSaveLeavesTheTargetAsItWas)
{
    makeUserPkcs12("old");
    // The target is a directory with a file in it, so a rename of a regular file onto it fails,
    // and the file inside shows afterwards whether the directory was touched.
    ASSERT_TRUE(run("mkdir -p out/target.p12 && touch out/target.p12/inside"));
    Pkcs12 pkcs12;
    ASSERT_TRUE(pkcs12.load(path("user.p12").c_str()));
    ASSERT_EQ(1, pkcs12.changePassword("old", "new"));
    EXPECT_FALSE(pkcs12.save(path("out/target.p12").c_str())) << "a directory cannot be replaced by a file";
    EXPECT_EQ("target.p12\n", output("ls out"));
    EXPECT_EQ("inside\n", output("ls out/target.p12"));

    // Started after the first failed save, so that only the lines of the next one are compared.
    LogCapture capture;
    EXPECT_FALSE(pkcs12.save(path("missing/user.p12").c_str()));
    // Two lines are expected in this order: the first names the path and the system's reason, the
    // second is the general message.
    EXPECT_EQ((std::vector<std::string>{"Cannot save \"" + path("missing/user.p12") + "\": No such file or directory",
                                        "cannot open file"}),
              strings("tls.Pkcs12", "save", capture));
    pkcs12.destroy();
}

TEST(DhHolderTest, CopiesShareOneParameterSetAndFreeNothing)
{
    dh_st* parameters = DH_new();
    ASSERT_NE(nullptr, parameters);
    {
        // Covers each way a holder gets its pointer: from a raw one, by copy and by assignment
        // over an empty holder. The inner braces end all three before DH_free, so a holder that
        // freed the parameters would cause a double free.
        DH first(parameters);
        DH second(first);
        DH third;
        EXPECT_EQ(nullptr, third.handle());
        third = second;
        EXPECT_EQ(parameters, first.handle());
        EXPECT_EQ(parameters, static_cast<dh_st*>(second));
        EXPECT_EQ(parameters, third.handle());
    }
    // Still ours to free: under AddressSanitizer a copy's free would show here.
    DH_free(parameters);
}

}  // namespace
}  // namespace tls
}  // namespace z2iveroded
