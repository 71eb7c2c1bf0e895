// Configuring a TLS endpoint from its settings, against certificates, keys,
// PKCS#12 files and CRLs made by the openssl program.
#include "libs/base/tls/hardware.h"
#include "libs/base/tls/tlsdata.h"
#include "libs/openssl/sha1_wrapper.h"
#include "tests/openssl/pki.h"
#include "tests/support/keyeddocument.h"
#include "tests/support/logcapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace z2iveroded;

namespace {

// Copies by length, so zero bytes inside the string survive. The hash comparisons below rely on
// this, because they pass raw digest bytes through here.
std::string text(const String& s)
{
    return std::string(s.array(), s.length());
}

// Counts from zero through the toolkit's own ';'-separated list: index 1 calls next() twice and
// gives the second piece. Taking the passwords from the list keeps the tests in step with it when
// it changes.
std::string defaultPassword(unsigned int index)
{
    CharSplitter pieces(tls::Pkcs12::defaultPasswords(), ';');
    String piece;
    for (unsigned int i = 0; i <= index; ++i) {
        piece = pieces.next();
    }
    return text(piece);
}

// Matches a part of a line, for messages of which a test knows only some of the text.
bool contains(const std::vector<std::string>& texts, const std::string& wanted)
{
    for (const std::string& t : texts) {
        if (t.find(wanted) != std::string::npos) {
            return true;
        }
    }
    return false;
}

class TlsDataConfigureTest : public z2test::PkiTest {
protected:
    void SetUp() override
    {
        // The CA is made before the leaf, which names it as its issuer.
        PkiTest::SetUp();
        makeCa("ca", "/CN=Test CA");
        makeLeaf("user", "ca", "/CN=user/O=Org/OU=Unit");
    }

    String at(const std::string& name) const { return copy(path(name).c_str()); }

    // An endpoint verifying against the CA, with the given certificate file.
    void setUp(TlsData& data, const std::string& certificate, const std::string& password = "")
    {
        // Only fills in settings: files are looked at when a configure method runs, so a test may
        // still replace a value after this call.
        data.setCaFile(at("ca.pem"));
        data.setCertFile(at(certificate));
        data.setPassword(copy(password.c_str()));
    }

    // user.pem followed by its key encrypted under the password.
    void makePem(const std::string& out, const std::string& password)
    {
        // The password stands in single quotes for the shell, so it may hold a ';' but no single
        // quote. A failed ASSERT here leaves only this helper; the calling test goes on.
        ASSERT_TRUE(run("openssl pkey -in leaf.key -aes256 -passout 'pass:" + password + "' -out enc.key && cat user.pem enc.key >" +
                        out));
    }
};

}  // namespace

TEST_F(TlsDataConfigureTest, MissingCaFileIsRefusedByBothEntryPoints)
{
    for (bool strict : {false, true}) {
        // A new capture for each pass, so the exact comparison below sees the one message of this
        // entry point and would also catch a repeated one.
        z2test::LogCapture capture;
        TlsData data;
        makePkcs12("user.p12", "user", "leaf", "pw");
        setUp(data, "user.p12", "pw");
        data.setCaFile(at("missing.pem"));
        EXPECT_THROW(strict ? data.configureNoError() : data.configure(false), ETlsData);
        EXPECT_EQ(std::vector<std::string>{"ca file does not exist: " + path("missing.pem")},
                  capture.texts("TlsData", "setCalist"));
    }
}

TEST_F(TlsDataConfigureTest, Pkcs12WithItsPasswordConfiguresAndKeepsIt)
{
    makePkcs12("user.p12", "user", "leaf", "right");
    // The bytes are kept to show that a file opened with the password it was given is not
    // rewritten.
    const std::string before = read("user.p12");
    z2test::LogCapture capture;
    TlsData data;
    setUp(data, "user.p12", "right");
    data.configure(true);
    EXPECT_EQ("right", text(data.getPassword()));
    EXPECT_EQ(before, read("user.p12"));
    EXPECT_TRUE(capture.texts("Hardware", "getPinCode").empty());
    EXPECT_EQ(std::vector<std::string>{"PKCS12 mode: " + path("user.p12")},
              capture.texts("TlsData", "configurePkcs12"));
    EXPECT_EQ("user", text(data.getCertificateCN()));
    EXPECT_EQ("Org", text(data.getNameAttribute("o")));
    EXPECT_EQ("Unit", text(data.getNameAttribute("ou")));
    // The subject does have a CN, yet this upper-case name finds nothing; the lookup then gives an
    // empty string and does not throw.
    EXPECT_EQ("", text(data.getNameAttribute("CN")));
}

TEST_F(TlsDataConfigureTest, Pkcs12UnderADefaultPasswordIsRewrittenWithThePin)
{
    makePkcs12("user.p12", "user", "leaf", defaultPassword(1));
    {
        z2test::LogCapture capture;
        TlsData data;
        setUp(data, "user.p12");
        data.configure(false);
        // The password setting now holds the pin the file was rewritten with, which is empty where
        // no hardware identity is found.
        EXPECT_EQ("", text(data.getPassword()));
        EXPECT_EQ(std::vector<std::string>{"no hardware info retreived"}, capture.texts("Hardware", "getPinCode"));
        EXPECT_EQ(std::vector<std::string>{"change default password to secure pin code"},
                  capture.texts("TlsData", "testAndRewritePkcs12"));
    }
    // The second endpoint must open the rewritten file directly. Comparing bytes shows even a
    // rewrite under the same password, since PKCS#12 encryption normally takes a fresh random
    // salt.
    const std::string rewritten = read("user.p12");
    z2test::LogCapture capture;
    TlsData again;
    setUp(again, "user.p12");
    again.configure(false);
    EXPECT_TRUE(capture.texts("TlsData", "testAndRewritePkcs12").empty());
    EXPECT_EQ(rewritten, read("user.p12"));
}

// A file that opens with a default password stays usable when it cannot
// be rewritten: the password that opened it is kept.
TEST_F(TlsDataConfigureTest, Pkcs12ThatCannotBeRewrittenIsStillUsed)
{
    ASSERT_TRUE(run("mkdir locked"));
    makePkcs12("locked/user.p12", "user", "leaf", defaultPassword(2));
    const std::string before = read("locked/user.p12");
    // An immutable directory accepts no new, renamed or removed entries, even from root, whom
    // permission bits would not stop. Setting the flag needs privileges and a file system that
    // supports it, hence the skip.
    if (!run("chattr +i locked")) {
        GTEST_SKIP() << "no immutable directories here";
    }
    z2test::LogCapture capture;
    TlsData data;
    setUp(data, "locked/user.p12");
    EXPECT_NO_THROW(data.configure(false));
    // Lifted before the checks, as nothing in the directory can be deleted while the flag is set.
    // EXPECT_NO_THROW does not leave the test, so this line is reached even when configuring
    // fails.
    run("chattr -i locked");
    EXPECT_EQ(defaultPassword(2), text(data.getPassword()));
    EXPECT_EQ(std::vector<std::string>{"cannot save new pkcs12"}, capture.texts("TlsData", "testAndRewritePkcs12"));
    EXPECT_EQ(before, read("locked/user.p12"));
}

TEST_F(TlsDataConfigureTest, PemTriesEachPieceOfThePassword)
{
    makePem("combined.pem", "second");
    // The key opens with "second": once after a wrong piece, once as the whole password.
    for (const char* password : {"first;second", "second"}) {
        TlsData data;
        setUp(data, "combined.pem", password);
        EXPECT_NO_THROW(data.configure(false)) << password;
        // The setting keeps the full list, "first;second", and is not narrowed to the piece that
        // worked.
        EXPECT_EQ(password, text(data.getPassword()));
        EXPECT_EQ("user", text(data.getCertificateCN()));
    }
    // No password is set for this one, so the key can only be opened by trying the default list,
    // here its fourth piece.
    makePem("default.pem", defaultPassword(3));
    TlsData data;
    setUp(data, "default.pem");
    EXPECT_NO_THROW(data.configure(false));

    z2test::LogCapture capture;
    TlsData wrong;
    setUp(wrong, "combined.pem", "first;third");
    EXPECT_THROW(wrong.configure(false), ETlsData);
    EXPECT_EQ(std::vector<std::string>{"can not use certificate file:" + path("combined.pem")},
              capture.texts("TlsData", "configurePem"));
}

TEST_F(TlsDataConfigureTest, CertificateWithoutKnownEndingIsRequiredOnlyByConfigure)
{
    // The content is the same certificate as user.pem; only the ending differs, and the ending
    // selects how the file is loaded.
    ASSERT_TRUE(run("cp user.pem user.crt"));
    z2test::LogCapture capture;
    TlsData data;
    setUp(data, "user.crt");
    EXPECT_THROW(data.configure(true), ETlsData);
    EXPECT_EQ(std::vector<std::string>{"no configuration for user certificate"}, capture.texts("TlsData", "configure"));
    // The same object is used again after the failed call: a refused configuration does not spoil
    // it, and the context is valid without a user certificate.
    EXPECT_NO_THROW(data.configureNoError());
    EXPECT_TRUE(data.getTlsCtx().valid());
}

TEST_F(TlsDataConfigureTest, SettingsThatCannotBeUsedThrow)
{
    // Each entry spoils one setting of an otherwise usable endpoint. The lambdas capture nothing,
    // so they convert to plain function pointers. Five entries with two entry points make ten
    // configurations.
    const struct {
        const char* name;
        void (*apply)(TlsData&, const String& dir);
    } cases[] = {
        {"missing CA directory", [](TlsData& d, const String& dir) { d.setCaDir(dir + "/nowhere"); }},
        {"missing DH file", [](TlsData& d, const String& dir) { d.setDHFile(dir + "/dh.pem"); }},
        {"unknown curve", [](TlsData& d, const String&) { d.setECDHCurve("no-such-curve"); }},
        {"refused cipher list", [](TlsData& d, const String&) { d.setCipherList("NO-SUCH-CIPHER"); }},
        {"unknown version", [](TlsData& d, const String&) { d.setVersion("dtlsv1"); }},
    };
    makePkcs12("user.p12", "user", "leaf", "pw");
    for (const auto& c : cases) {
        for (bool strict : {false, true}) {
            TlsData data;
            setUp(data, "user.p12", "pw");
            c.apply(data, at(""));
            // Caught by hand because the text is checked too. An exception of another type escapes
            // and fails the test.
            try {
                strict ? data.configureNoError() : data.configure(false);
                ADD_FAILURE() << c.name << ": configured";
            } catch (const ETlsData& e) {
                // Configuring is a file of the tlsdata unit: its texts name tlsdata.cpp.
                EXPECT_EQ(0u, text(e.toString()).find("ETlsData:tlsdata.cpp:")) << c.name;
            }
        }
    }
}

TEST_F(TlsDataConfigureTest, CrlsAreOptionalForConfigureOnly)
{
    makePkcs12("user.p12", "user", "leaf", "pw");
    TlsData data;
    setUp(data, "user.p12", "pw");
    data.setCrlFile(at("missing-crl.pem"));
    EXPECT_THROW(data.configureNoError(), ETlsData);
    // Clearing the file leaves the missing directory as the only reason for the next refusal. That
    // directory is still set when configure accepts the endpoint at the end.
    data.setCrlFile(String());
    data.setCrlDir(at("missing-crls"));
    EXPECT_THROW(data.configureNoError(), ETlsData);
    EXPECT_NO_THROW(data.configure(false));
}

TEST_F(TlsDataConfigureTest, RenegotiationPolicySetsItsOption)
{
    makePkcs12("user.p12", "user", "leaf", "pw");
    TlsData plain;
    setUp(plain, "user.p12", "pw");
    plain.configure(false);
    // The expected values build on the options of an endpoint without a policy, because the
    // library's defaults vary. "force" adds 0, so it must equal this base.
    const long base = plain.getTlsCtx().getOptions();
    const struct {
        const char* policy;
        long option;
    } cases[] = {{"no", 0x4000}, {"force", 0}, {"allowUnsecure", 0x40000}};
    for (const auto& c : cases) {
        z2test::KeyedNode document;
        auto value = std::make_unique<z2test::KeyedNode>();
        value->text = c.policy;
        document.children["secure-renegociation"].push_back(std::move(value));
        z2test::KeyedReader reader(document);
        TlsData data;
        data.write(static_cast<IKeyReader&>(reader));
        // Comes after the read from the document, so the CA, certificate and password set here are
        // the ones that hold.
        setUp(data, "user.p12", "pw");
        data.configure(false);
        EXPECT_EQ(base | c.option, data.getTlsCtx().getOptions()) << c.policy;
    }
}

TEST_F(TlsDataConfigureTest, CrlReloadReportsChangesOnce)
{
    makePkcs12("user.p12", "user", "leaf", "pw");
    makeCrl("ca", "crl.pem");
    ASSERT_TRUE(run("mkdir crls && cp crl.pem crls/one.pem"));
    TlsData data;
    setUp(data, "user.p12", "pw");
    data.setCrlFile(at("crl.pem"));
    data.setCrlDir(at("crls"));
    data.configureNoError();
    // Configuring has already recorded the state of the CRLs, so the first reload finds nothing
    // new.
    EXPECT_FALSE(data.reloadCrls());

    // Passing 5 leaves a record that does not match the file. The next reloadCrls therefore
    // reports a change and brings the record up to date, and the one after it reports none.
    EXPECT_TRUE(data.reloadCrl(at("crl.pem"), 5));
    EXPECT_TRUE(data.reloadCrls());
    EXPECT_FALSE(data.reloadCrls());

    z2test::LogCapture capture;
    // Only the file's time changes, not its content; that alone counts as a change of the
    // directory.
    ASSERT_TRUE(run("touch -d '2001-01-01' crls/one.pem"));
    EXPECT_TRUE(data.reloadCrls());
    EXPECT_TRUE(contains(capture.texts("TlsData", "reloadCrl"), path("crls") + ": "));
    EXPECT_FALSE(data.reloadCrls());
}

TEST_F(TlsDataConfigureTest, CrlDirectoryHashFollowsFileTimes)
{
    ASSERT_TRUE(run("mkdir empty crls && touch -d '2020-01-01' crls/a crls/b"));
    // With no files there is nothing to add to the hash, so the result is the SHA-1 of empty
    // input.
    EXPECT_EQ(text(String(tls::sha1(String()))), text(String(TlsData::computeCrlDirHash(at("empty")))));
    const Memory before = TlsData::computeCrlDirHash(at("crls"));
    EXPECT_EQ(20u, before.length());
    EXPECT_EQ(text(String(before)), text(String(TlsData::computeCrlDirHash(at("crls")))));
    // Both files stay empty, so the differing hash can come only from the new time of b.
    ASSERT_TRUE(run("touch -d '2021-01-01' crls/b"));
    EXPECT_NE(text(String(before)), text(String(TlsData::computeCrlDirHash(at("crls")))));
}

TEST(TlsDataPathTest, RelativePathsWithParentStartAtTheCurrentDirectory)
{
    TlsData data;
    data.setCaFile("../ca.pem");
    data.setCertFile("/etc/ca.pem");
    data.setAllowedCaFile("a/../b.pem");
    // Works on the text alone: none of these files needs to exist. A relative path containing ".."
    // anywhere gets the prefix and is not shortened, so "a/../b.pem" keeps its "a/.."; the
    // absolute path stays as it is.
    data.computePath();
    EXPECT_EQ("./\\../ca.pem", text(data.getCaFile()));
    EXPECT_EQ("/etc/ca.pem", text(data.getCertFile()));
    EXPECT_EQ("./\\a/../b.pem", text(data.getAllowedCaFile()));
}

TEST(HardwareTest, PinIsEmptyWithoutHardwareIdentity)
{
    z2test::LogCapture capture;
    EXPECT_EQ("", text(Hardware::getPinCode()));
    // Asked twice on purpose: each call logs its own line, which the count of 2 below checks.
    EXPECT_EQ("", text(Hardware::getPinCode()));
    EXPECT_EQ(2u, capture.texts("Hardware", "getPinCode").size());
    // The CRC-32 of the hex SHA-1 of "abc".
    EXPECT_EQ("10ab37a4", text(Hardware::pinCodeOf("abc")));
}
