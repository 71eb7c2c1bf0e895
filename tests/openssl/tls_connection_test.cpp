/*
 * Joins a client and a server context over a link and checks which certificates the handshake
 * accepts, then tests a context's CRL list without any connection. Helpers write CA, leaf and CRL
 * files into the test's directory, the fixture turns them into contexts, and the verify result
 * together with captured log lines tells why a peer was refused. Files must exist before a context
 * loads them, and a certificate must be revoked before the CRL that should name it is made.
 * isRevoked answers 0 for accepted, 1 for revoked, 2 for an outdated list and 3 for a bad CRL
 * signature.
 */
#include "libs/base/file.h"
#include "libs/openssl/tls_wrapper.h"
#include "tests/openssl/pki.h"
#include "tests/openssl/tls_link.h"
#include "tests/support/logcapture.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <list>
#include <string>
#include <thread>
#include <vector>

namespace z2iveroded {
namespace tls {
namespace {

using z2test::LogCapture;
using z2test::TlsLink;
using Lines = std::vector<std::string>;

// Takes the end from the length and not from a closing zero, so a comparison covers the whole
// String.
std::string text(const String& s)
{
    return std::string(s.array(), s.length());
}

// A CA "one" that issued the server's certificate, a CA "two", and
// contexts freed at the end of the test.
class ConnectionTest : public z2test::PkiTest {
protected:
    void SetUp() override
    {
        PkiTest::SetUp();
        makeCa("one", "/CN=CA One");
        makeCa("two", "/CN=CA Two");
        // Needs both CA files, so it comes last. Clients load this bundle to trust the two CAs at
        // once.
        ASSERT_TRUE(run("cat one.pem two.pem >both.pem"));
    }

    void TearDown() override
    {
        // Copies of a context share one OpenSSL handle, so the stored ones are destroyed here
        // explicitly, before the base class cleans up.
        for (TLS::Context& context : m_contexts) {
            context.destroy();
        }
        PkiTest::TearDown();
    }

    // Tests hold a client and a server reference at the same time. A list keeps its elements in
    // place while it grows, so the first reference stays good when the second context is made.
    TLS::Context& context()
    {
        m_contexts.emplace_back(String("tls1.2"));
        return m_contexts.back();
    }

    // A server context presenting the certificate <name>.pem.
    TLS::Context& serverWith(const std::string& name)
    {
        TLS::Context& server = context();
        EXPECT_EQ(1, server.useCertificateFile(path(name + ".pem").c_str(), ""));
        // The leaf certificates share the one key file leaf.key, so a test picks a certificate by
        // name alone.
        EXPECT_EQ(1, server.usePrivateKeyFile(path("leaf.key").c_str()));
        return server;
    }

    // A client context that trusts both CAs and verifies the server.
    TLS::Context& verifyingClient(bool acceptExpired = false, const char* allowed = nullptr)
    {
        TLS::Context& client = context();
        // Both CAs are trusted, so a refusal under an allowed list comes from that list and not
        // from an unknown issuer.
        EXPECT_EQ(1, client.loadCaFile(path("both.pem").c_str()));
        if (allowed != nullptr) {
            EXPECT_TRUE(client.setAllowedCaFile(path(allowed).c_str()));
        }
        client.setAcceptExpiredCert(acceptExpired);
        // With SSL_VERIFY_PEER a failed verification ends the client's handshake; without it, the
        // handshake could succeed despite the error.
        client.setVerify(SSL_VERIFY_PEER);
        return client;
    }

    // The extension text names a key identifier and nothing else, so the certificate says nothing
    // about being a CA or not.
    Leaf withoutBasicConstraints()
    {
        Leaf leaf;
        leaf.extensions = "subjectKeyIdentifier = hash\n";
        return leaf;
    }

private:
    std::list<TLS::Context> m_contexts;
};

TEST_F(ConnectionTest, HandshakeAndDataOverTheBridge)
{
    makeLeaf("server", "one", "/CN=server");
    TLS::Context& client = verifyingClient();
    TLS::Context& server = serverWith("server");
    TlsLink link(client, server);
    ASSERT_TRUE(link.handshake());
    EXPECT_EQ(X509_V_OK, link.client.getVerifyResult());
    X509Cert peer(link.client.getPeerCertificate());
    ASSERT_TRUE(peer.valid());
    EXPECT_EQ("server", text(peer.getSubjectName().getCN()));

    EXPECT_EQ("hello server", TlsLink::transfer(link.client, link.server, "hello server"));
    // A TLS record holds at most 16384 bytes of data, so 100000 bytes need at least seven records
    // and the transfer has to put them together again.
    const std::string big(100000, 'b');
    EXPECT_EQ(big, TlsLink::transfer(link.server, link.client, big));
    // Nothing decrypted may be left waiting inside the connection once the transfer is complete.
    EXPECT_EQ(0, link.client.pending());

    const TLS::Cipher cipher = link.client.getCipher();
    EXPECT_EQ(text(cipher.getName()), SSL_CIPHER_get_name(SSL_get_current_cipher(link.server.handle())));
    // Both contexts are named tls1.2, which sets the lowest version and not the highest, so the
    // two ends agree on 1.3.
    EXPECT_EQ("TLSv1.3", text(cipher.getVersion()));
    int algorithmBits = 0;
    // OpenSSL returns the secret bits and writes the algorithm's bits through the pointer. getBits
    // is held to the second number.
    SSL_CIPHER_get_bits(SSL_get_current_cipher(link.client.handle()), &algorithmBits);
    EXPECT_EQ(algorithmBits, cipher.getBits());

    // The counters belong to the contexts, not to the connection: one handshake, counted once on
    // each side.
    EXPECT_EQ(1, client.getSessionConnectGood());
    EXPECT_EQ(1, server.getSessionAcceptGood());
}

TEST_F(ConnectionTest, WithoutConnectionIsAProgrammingError)
{
    TLS none;
    EXPECT_FALSE(none.valid());
    // shutdown, clear and destroy accept a missing connection; connect and read below stop the
    // program instead.
    EXPECT_EQ(0, none.shutdown());
    EXPECT_EQ(0, none.clear());
    none.destroy();
    EXPECT_DEATH(none.connect(), "Assertion failed: m_ssl ");
    EXPECT_DEATH(none.read(nullptr, 0), "Assertion failed: m_ssl ");
    TLS::Context noContext;
    // A context without a handle gives an invalid connection and does not stop.
    EXPECT_FALSE(TLS(noContext).valid());
}

// Which issuers a peer certificate may have: held to the allowed list
// unless it is a CA certificate, also when it carries no basic constraints.
TEST_F(ConnectionTest, AllowedIssuers)
{
    makeLeaf("server", "one", "/CN=server");
    makeLeaf("bare", "one", "/CN=bare", withoutBasicConstraints());
    // CA One issued both certificates and the client trusts it, so the chain itself is good. With
    // two.pem as the allowed list, CA One is missing from it and the result becomes
    // X509_V_ERR_INVALID_CA.
    struct Case {
        const char* certificate;
        const char* allowed;
        bool connects;
        long verifyResult;
    } const cases[] = {
        {"server", "one.pem", true, X509_V_OK},
        {"server", "both.pem", true, X509_V_OK},
        {"server", nullptr, true, X509_V_OK},
        {"server", "two.pem", false, X509_V_ERR_INVALID_CA},
        {"bare", "one.pem", true, X509_V_OK},
        {"bare", "two.pem", false, X509_V_ERR_INVALID_CA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.certificate) + " with " + (c.allowed ? c.allowed : "no list"));
        // A capture for each case, so the lines compared below come from this handshake.
        LogCapture capture;
        TlsLink link(verifyingClient(false, c.allowed), serverWith(c.certificate));
        EXPECT_EQ(c.connects, link.handshake());
        EXPECT_EQ(c.verifyResult, link.client.getVerifyResult());
        const Lines errors = capture.texts("TLS.Context", "verifyCallback");
        if (c.connects) {
            EXPECT_TRUE(errors.empty());
        } else {
            EXPECT_EQ(Lines{"issuer /CN=CA One is not allowed(cert=/CN=" + std::string(c.certificate) + ")"}, errors);
        }
        // A refused handshake leaves entries in the thread's OpenSSL error queue, and
        // SSL_get_error looks at that queue; leftovers could disturb the next case.
        ERR_clear_error();
    }
}

TEST_F(ConnectionTest, ExpiredCertificates)
{
    Leaf expired;
    // The validity ran from ten days ago until yesterday.
    expired.start = -10 * day;
    expired.end = -day;
    makeLeaf("expired", "one", "/CN=expired", expired);
    {
        TlsLink link(verifyingClient(), serverWith("expired"));
        EXPECT_FALSE(link.handshake());
        EXPECT_EQ(X509_V_ERR_CERT_HAS_EXPIRED, link.client.getVerifyResult());
        ERR_clear_error();
    }
    {
        LogCapture capture;
        // Accepting expired certificates forgives the date alone. The expiry is logged, then CA
        // One is looked for in two.pem and not found, so the issuer decides the result.
        TlsLink link(verifyingClient(true, "two.pem"), serverWith("expired"));
        EXPECT_FALSE(link.handshake()) << "the rest of the verification still runs";
        EXPECT_EQ(X509_V_ERR_INVALID_CA, link.client.getVerifyResult());
        EXPECT_EQ(Lines{"Certificate has expired /CN=expired"},
                  capture.texts("tls.TLS.Context", "verifyNotExpiredCallback"));
        ERR_clear_error();
    }
    LogCapture capture;
    // With no allowed list nothing else objects: the result is X509_V_OK, and the log line remains
    // as the trace of the expiry.
    TlsLink link(verifyingClient(true), serverWith("expired"));
    EXPECT_TRUE(link.handshake());
    EXPECT_EQ(X509_V_OK, link.client.getVerifyResult());
    EXPECT_EQ(Lines{"Certificate has expired /CN=expired"},
              capture.texts("tls.TLS.Context", "verifyNotExpiredCallback"));
}

// CRLs of CA One with chosen update times, and the certificates they judge.
class CrlTest : public ConnectionTest {
protected:
    // The base makes CA One, which must exist before it can issue or revoke. Revoking here, ahead
    // of any makeCrl, puts the certificate into the CRLs that the tests make later.
    void SetUp() override
    {
        ConnectionTest::SetUp();
        makeLeaf("good", "one", "/CN=good");
        makeLeaf("revoked", "one", "/CN=revoked");
        revoke("one", "revoked");
    }

    // Asks the context directly, without a handshake. The loaded certificate stays alive until
    // isRevoked has returned.
    int revoked(TLS::Context& context, const std::string& certificate)
    {
        X509Cert loaded;
        EXPECT_TRUE(loaded.loadFromPem(path(certificate + ".pem").c_str(), ""));
        return context.isRevoked(loaded.handle());
    }

    static std::vector<std::string> files(const TLS::Context& context)
    {
        std::vector<std::string> paths;
        for (const String& file : context.getCrlFiles()) {
            paths.push_back(text(file));
        }
        return paths;
    }
};

TEST_F(CrlTest, RevokedCertificatesAndUnusableLists)
{
    makeCrl("one", "current.crl");
    // The next update was due ten days ago, so without a delay this list is outdated.
    makeCrl("one", "stale.crl", -20 * day, -10 * day);
    // The delay is added to the date of the next update. For stale.crl, due ten days ago, 30 days
    // of delay leave it usable for 20 more; 0 makes it outdated, and then even unrevoked
    // certificates get 2; -1 means that it never expires.
    struct Case {
        const char* crl;
        int delay;
        const char* certificate;
        int result;
        std::string error;
    } const cases[] = {
        {"current.crl", 0, "good", 0, ""},
        {"current.crl", 0, "revoked", 1, "current.crl: certificate revoked: /CN=revoked"},
        {"current.crl", 0, "one", 0, ""},
        {"stale.crl", 30, "revoked", 1, "stale.crl: certificate revoked: /CN=revoked"},
        {"stale.crl", 0, "good", 2, "stale.crl: revoking all certificate until you get updated CRL"},
        {"stale.crl", 0, "one", 2, "stale.crl: revoking all certificate until you get updated CRL"},
        {"stale.crl", -1, "revoked", 1, "stale.crl: certificate revoked: /CN=revoked"},
        {"stale.crl", -1, "good", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.crl) + " delay " + std::to_string(c.delay) + " for " + c.certificate);
        // The delay stays with a path across reloads, so a shared context would carry it into the
        // next case.
        TLS::Context& crls = context();
        ASSERT_EQ(1, crls.loadCrlFile(path(c.crl).c_str()));
        ASSERT_TRUE(crls.setCrlDayDelay(path(c.crl).c_str(), c.delay));
        // Starts after loading, so messages about the file and its delay are not captured.
        LogCapture capture;
        EXPECT_EQ(c.result, revoked(crls, c.certificate));
        EXPECT_EQ(c.error.empty() ? Lines{} : Lines{c.error}, capture.texts("tls.TLS.Context", "isRevoked"));
        // A delay of -1 logs one line under this name, whether the certificate is revoked or good;
        // the other delays log none.
        EXPECT_EQ(c.delay == -1 ? 1u : 0u, capture.texts("TLS", "verifyCallback").size());
    }
}

TEST_F(CrlTest, CrlThatTheCertificateIssuedMustCarryItsSignature)
{
    makeCrl("one", "one.crl");
    // Another CA of the same name signs a CRL that claims to be CA One's.
    makeCa("impostor", "/CN=CA One");
    // The issuer name in this CRL equals CA One's, but the signature was made with the impostor's
    // key.
    makeCrl("impostor", "impostor.crl");
    TLS::Context& crls = context();
    ASSERT_EQ(1, crls.loadCrlFile(path("impostor.crl").c_str()));
    LogCapture capture;
    // The certificate's subject is the issuer that the CRL names, so its key is used to check the
    // CRL. The impostor's signature fails there, which gives 3.
    EXPECT_EQ(3, revoked(crls, "one"));
    EXPECT_EQ(Lines{"impostor.crl: signature failure, connection rejected"}, capture.texts("tls.TLS.Context", "isRevoked"));
    ASSERT_EQ(1, crls.loadCrlFile(path("one.crl").c_str()));
    EXPECT_EQ(0, revoked(crls, "one"));
}

TEST_F(CrlTest, LoadingFilesAndDirectories)
{
    makeCrl("one", "one.crl");
    makeCrl("two", "two.crl");
    // Three good CRLs, one of them in a subdirectory, and one file that is no CRL.
    ASSERT_TRUE(run("mkdir -p crls/sub && cp one.crl crls/a.crl && cp two.crl crls/sub/b.crl && "
                    "cp one.crl crls/c.crl && echo broken >crls/broken.crl"));
    TLS::Context& crls = context();
    {
        LogCapture capture;
        EXPECT_EQ(0, crls.loadCrlFile(path("absent.crl").c_str()));
        EXPECT_EQ(0, crls.loadCrlFile(path("crls/broken.crl").c_str()));
        EXPECT_EQ((Lines{"crl file does not exist: " + path("absent.crl"), "cannot load crl file"}),
                  capture.texts("tls.TLS.Context", "loadCrlFile"));
        EXPECT_EQ(0, crls.loadCrlDir(path("one.crl").c_str()));
        EXPECT_EQ(Lines{"crl directory does not exist: " + path("one.crl")}, capture.texts("tls.TLS.Context", "loadCrlDir"));
    }
    // Puts a record into the list, so the comparison below can show that loading a directory drops
    // it.
    ASSERT_EQ(1, crls.loadCrlFile(path("one.crl").c_str()));
    LogCapture capture;
    // A broken file among good ones is logged and skipped; the result is still 1.
    EXPECT_EQ(1, crls.loadCrlDir(path("crls").c_str()));

    // The order of a directory listing is not fixed, so the expectation is built from a listing
    // taken the same way. Inserting at the front reverses it, as adding records does.
    List<String> listing;
    File::getRecursiveFilesList(path("crls").c_str(), listing, String::null);
    std::vector<std::string> expected;
    for (const String& name : listing) {
        if (text(name) != "broken.crl") {
            expected.insert(expected.begin(), path("crls") + "/" + text(name));
        }
    }
    EXPECT_EQ(3u, expected.size());
    EXPECT_EQ(expected, files(crls)) << "reverse listing order, the earlier list gone";
    const std::vector<z2test::LogLine> lines = capture.lines();
    EXPECT_EQ(1, std::count_if(lines.begin(), lines.end(), [](const z2test::LogLine& line) {
                  return line.category == LOG_ERROR && line.text == "cannot load crl file: broken.crl";
              }));
    EXPECT_EQ(3, std::count_if(lines.begin(), lines.end(), [](const z2test::LogLine& line) {
                  return line.category == LOG_TRACE && line.text.find("load crl file: ") == 0;
              }));
    EXPECT_EQ(1, revoked(crls, "revoked")) << "the directory's CRLs are used";
}

TEST_F(CrlTest, DelaysSurviveReloadsOfTheSamePathText)
{
    makeCrl("one", "one.crl");
    const String samePath = copy(path("one.crl").c_str());
    // Names the same file by another text. Records are matched by text, so this path starts with a
    // delay of 0.
    const String otherText = copy((path("") + "./one.crl").c_str());
    TLS::Context& crls = context();
    ASSERT_EQ(1, crls.loadCrlFile(samePath));
    LogCapture capture;
    ASSERT_TRUE(crls.setCrlDayDelay(samePath, 7));
    EXPECT_EQ(7, crls.getCrlDayDelay(samePath));
    // Reloading the same path must not reset the 7.
    ASSERT_EQ(1, crls.loadCrlFile(samePath));
    EXPECT_EQ(7, crls.getCrlDayDelay(samePath));
    ASSERT_EQ(1, crls.loadCrlFile(otherText));
    EXPECT_EQ(0, crls.getCrlDayDelay(otherText));
    EXPECT_TRUE(crls.setCrlDayDelay(otherText, -1));
    // Setting a delay also loads the file again, so each change gives two lines, the delay first.
    EXPECT_EQ((Lines{"delay for crl " + text(samePath) + ": 7 day(s)", "load new crl file: " + text(samePath),
                     "the crl " + text(otherText) + " will never expire", "load new crl file: " + text(otherText)}),
              capture.texts("tls.TLS.Context", "setCrlDayDelay"));
}

TEST_F(CrlTest, RecordsAreAddedChangedAndRemovedOneByOne)
{
    makeCrl("one", "a.crl");
    makeCrl("one", "b.crl");
    makeCrl("two", "c.crl");
    TLS::Context& crls = context();
    ASSERT_EQ(1, crls.loadCrlFile(path("a.crl").c_str()));
    // Setting a delay for a path that is not in the list adds it at the front: a, then b, then c
    // gives c, b, a.
    EXPECT_TRUE(crls.setCrlDayDelay(path("b.crl").c_str(), 5)) << "a new first record";
    EXPECT_TRUE(crls.setCrlDayDelay(path("c.crl").c_str(), 6));
    EXPECT_EQ((std::vector<std::string>{path("c.crl"), path("b.crl"), path("a.crl")}), files(crls));
    EXPECT_EQ(5, crls.getCrlDayDelay(path("b.crl").c_str()));

    // An unloadable file in the list: the delay changes, the old store stays.
    ASSERT_TRUE(run("echo broken >b.crl"));
    {
        LogCapture capture;
        // The result is false because the file cannot be loaded, yet the new delay of 9 is kept.
        EXPECT_FALSE(crls.setCrlDayDelay(path("b.crl").c_str(), 9));
        EXPECT_EQ((Lines{"delay for crl " + path("b.crl") + ": 9 day(s)", "cannot load crl file: " + path("b.crl")}),
                  capture.texts("tls.TLS.Context", "setCrlDayDelay"));
    }
    EXPECT_EQ(9, crls.getCrlDayDelay(path("b.crl").c_str()));
    EXPECT_EQ(1, revoked(crls, "revoked"));

    EXPECT_TRUE(crls.removeCrlFile(path("b.crl").c_str()));
    EXPECT_EQ((std::vector<std::string>{path("c.crl"), path("a.crl")}), files(crls));
    EXPECT_EQ(1, revoked(crls, "revoked")) << "a.crl is still used";
    LogCapture capture;
    EXPECT_FALSE(crls.removeCrlFile(path("b.crl").c_str()));
    EXPECT_EQ(Lines{"crl " + path("b.crl") + " not found"}, capture.texts("tls.TLS.Context", "removeCrlFile"));
    EXPECT_TRUE(crls.removeCrlFile(path("c.crl").c_str()));
    EXPECT_TRUE(crls.removeCrlFile(path("a.crl").c_str()));
    EXPECT_TRUE(files(crls).empty());
    // With an empty list there is nothing to judge by, and even a revoked certificate gets 0.
    EXPECT_EQ(0, revoked(crls, "revoked"));
}

// Connections test revocation while the configuration reloads the lists:
// every record a test reads stays alive until it is done.
TEST_F(CrlTest, RevocationTestsRunWhileListsChange)
{
    makeCrl("one", "a.crl");
    makeCrl("one", "b.crl");
    ASSERT_TRUE(run("mkdir crls && cp a.crl b.crl crls/"));
    TLS::Context& crls = context();
    ASSERT_EQ(1, crls.loadCrlFile(path("a.crl").c_str()));
    // Loaded once, before the thread starts; the thread only passes its handle on.
    X509Cert certificate;
    ASSERT_TRUE(certificate.loadFromPem(path("revoked.pem").c_str(), ""));
    LogCapture quiet;
    std::atomic<bool> done{false};
    std::atomic<int> unexpected{0};
    // The thread uses the locals above by reference, so they must outlive it. Use no ASSERT before
    // the join: returning early would destroy a thread that is still joinable, and that ends the
    // program.
    std::thread tester([&] {
        while (!done) {
            const int result = crls.isRevoked(certificate.handle());
            // The CRLs are current and signed by CA One, so 2 and 3 must not occur. Both 0 and 1
            // are accepted, as the list changes between calls.
            if (result != 0 && result != 1) {
                ++unexpected;
            }
        }
    });
    // Each round goes through the ways of changing the list: replacing, adding, removing and
    // loading a directory.
    for (int i = 0; i < 20; ++i) {
        crls.loadCrlFile(path("a.crl").c_str());
        crls.setCrlDayDelay(path("b.crl").c_str(), i);
        crls.removeCrlFile(path("a.crl").c_str());
        crls.loadCrlDir(path("crls").c_str());
    }
    done = true;
    // The count is read after the join, when the thread can no longer change it.
    tester.join();
    EXPECT_EQ(0, unexpected);
}

}  // namespace
}  // namespace tls
}  // namespace z2iveroded
