/*
 * Checks what a TLS context does before any connection exists: the options that a version name
 * selects, the loading of CA, DH, PKCS #12 and key files, and the text made from OpenSSL's error
 * queue. Most tests walk a table, call one operation per row and compare its result with the exact
 * lines logged meanwhile, so the capture has to start before the call. Where the effect lies
 * inside OpenSSL, they read it through the context's handle. Contexts kept by the fixture are
 * destroyed after the test; those made outside it are the test's own affair.
 */
#include "libs/openssl/tls_wrapper.h"
#include "tests/openssl/pki.h"
#include "tests/support/logcapture.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace z2iveroded {
namespace tls {
namespace {

using z2test::LogCapture;
using Lines = std::vector<std::string>;

// Copies by length, so the String needs no closing zero.
std::string text(const String& s)
{
    return std::string(s.array(), s.length());
}

// Every context that a test makes is freed at its end.
class ContextTest : public z2test::PkiTest {
protected:
    void TearDown() override
    {
        // Contexts do not free their handle by going out of scope, so each one kept here is
        // destroyed explicitly, and once.
        for (TLS::Context& context : m_contexts) {
            context.destroy();
        }
        PkiTest::TearDown();
    }

    // The reference is good until the next call: a growing vector may move its elements. Tests
    // finish with one context before they make another.
    TLS::Context& make(const char* version)
    {
        m_contexts.emplace_back(String(version));
        return m_contexts.back();
    }

    std::string file(const std::string& name) const { return path(name); }

private:
    std::vector<TLS::Context> m_contexts;
};

// The getter gives bare bytes without a length; 32 is the largest session id context that OpenSSL
// allows.
bool allZero(const TLS::Context& context)
{
    const unsigned char* bytes = context.getSessionIdContext();
    return std::all_of(bytes, bytes + 32, [](unsigned char b) { return b == 0; });
}

TEST_F(ContextTest, VersionNamesChooseTheOptions)
{
    // The options column is the wrapper's own number, while refused and allowed are looked up in
    // the SSL_CTX: bits that must be set and bits that must not. From tls1 to tls1.1 the number
    // grows by 0x04000000, and to tls1.2 by another 0x10000000, one bit for each version shut out.
    // Names are compared with their case, so TLSv1 counts as unknown and falls back to tlsv1.
    struct Case {
        const char* name;
        long options;
        const char* version;
        uint64_t refused;
        uint64_t allowed;
        bool unknown;
    } const cases[] = {
        {"tls1", 0x830003ff, "tls1", SSL_OP_NO_SSLv3, SSL_OP_NO_TLSv1, false},
        {"tlsv1", 0x830003ff, "tlsv1", SSL_OP_NO_SSLv3, SSL_OP_NO_TLSv1, false},
        {"tls1.1", 0x870003ff, "tls1.1", SSL_OP_NO_TLSv1, SSL_OP_NO_TLSv1_1, false},
        {"tlsv1.1", 0x870003ff, "tlsv1.1", SSL_OP_NO_TLSv1, SSL_OP_NO_TLSv1_1, false},
        {"tls1.2", 0x970003ff, "tls1.2", SSL_OP_NO_TLSv1_1, SSL_OP_NO_TLSv1_2, false},
        {"tlsv1.2", 0x970003ff, "tlsv1.2", SSL_OP_NO_TLSv1 | SSL_OP_NO_TLSv1_1, SSL_OP_NO_TLSv1_3, false},
        {"sslv3", 0x830003ff, "tlsv1", SSL_OP_NO_SSLv3, SSL_OP_NO_TLSv1, true},
        {"TLSv1", 0x830003ff, "tlsv1", SSL_OP_NO_SSLv3, SSL_OP_NO_TLSv1, true},
    };
    for (const Case& c : cases) {
        // The constructor logs, so the capture comes first.
        LogCapture capture;
        TLS::Context& context = make(c.name);
        ASSERT_TRUE(context.valid()) << c.name;
        EXPECT_EQ(c.options, context.getOptions()) << c.name;
        EXPECT_EQ(c.version, text(context.getVersion())) << c.name;
        EXPECT_TRUE(allZero(context)) << c.name;
        const uint64_t options = SSL_CTX_get_options(context.handle());
        // Compares with the whole mask, because the tlsv1.2 row asks for two bits and one of them
        // would not be enough.
        EXPECT_EQ(c.refused, options & c.refused) << c.name;
        EXPECT_EQ(0u, options & c.allowed) << c.name;
        // 1.0 bits whose values OpenSSL 3 gave to other options never reach it.
        EXPECT_EQ(0u, options & (SSL_OP_NO_EXTENDED_MASTER_SECRET | SSL_OP_ENABLE_KTLS | SSL_OP_NO_ANTI_REPLAY |
                                 SSL_OP_ALLOW_CLIENT_RENEGOTIATION | SSL_OP_DISABLE_TLSEXT_CA_NAMES))
            << c.name;
        // The two messages use class names that differ in case: Tls::Context for the creation,
        // TLS::Context for the unknown version.
        EXPECT_EQ(Lines{std::string("creating context ") + c.version}, capture.texts("Tls::Context", "Context"))
            << c.name;
        EXPECT_EQ(c.unknown ? Lines{std::string("unknown TLS version :") + c.name + " using TLS 1.0 and later instead"}
                            : Lines{},
                  capture.texts("TLS::Context", "Context"))
            << c.name;
    }
}

TEST_F(ContextTest, DatagramNamesGiveNoContext)
{
    for (const char* name : {"dtlsv1", "dtlsv1old"}) {
        LogCapture capture;
        // The braces matter: with parentheses this line would declare a function.
        TLS::Context context{String(name)};
        EXPECT_FALSE(context.valid()) << name;
        EXPECT_EQ(name, text(context.getVersion()));
        EXPECT_EQ(Lines{std::string("creating context ") + name}, capture.texts("Tls::Context", "Context"));
        EXPECT_TRUE(capture.texts("TLS::Context", "Context").empty());
        // Copying and destroying must also work without a handle behind the context.
        TLS::Context copy(context);
        EXPECT_FALSE(copy.valid());
        context.destroy();
    }
}

TEST_F(ContextTest, DefaultContextHasNothingAndCopiesShare)
{
    const TLS::Context none;
    EXPECT_FALSE(none.valid());
    EXPECT_EQ(nullptr, none.handle());
    EXPECT_TRUE(allZero(none));

    TLS::Context& made = make("tls1.2");
    // The copies share the handle and are not destroyed here. The fixture destroys it through the
    // context it keeps, and a second destroy through a copy would free it twice.
    TLS::Context copy(made);
    EXPECT_EQ(made.handle(), copy.handle());
    TLS::Context assigned;
    assigned = made;
    EXPECT_EQ(made.handle(), assigned.handle());
    EXPECT_EQ(made.getOptions(), assigned.getOptions());
    EXPECT_TRUE(allZero(assigned));
}

// The context's operations are spread over several source files of the
// tls_wrapper unit; the check names the unit's file from each of them.
TEST_F(ContextTest, OperationsWithoutContextStop)
{
    // Matched as a regular expression, hence the escaped brackets and dots. The name and the line
    // number in the message are left open, so moving code within the unit does not break the test.
    const char* const line = "Assertion failed: m_context \\([A-Za-z0-9]+, tls_wrapper\\.cpp:[0-9]+\\)";
    EXPECT_DEATH(TLS::Context().usePkcs12File("user.p12", ""), line);
    EXPECT_DEATH(TLS::Context().loadCaFile("ca.pem"), line);
    EXPECT_DEATH(TLS::Context().setVerify(SSL_VERIFY_PEER), line);
}

TEST_F(ContextTest, OptionsAreAddedAndCleared)
{
    TLS::Context& context = make("tls1");
    // Options are added to those already there, and the new sum is returned: 0x830003ff with
    // 0x4000 gives 0x830043ff.
    EXPECT_EQ(0x830043ff, context.setOptions(SSL_OP_NO_TICKET));
    EXPECT_NE(0u, SSL_CTX_get_options(context.handle()) & SSL_OP_NO_TICKET);
    context.reactivateSslv2();
    // One bit is cleared, 0x01000000, and the ticket option set before it stays.
    EXPECT_EQ(0x820043ff, context.getOptions());
    EXPECT_EQ(0, context.getSessionNumber());
    EXPECT_EQ(0, context.getSessionConnectGood());
    EXPECT_EQ(0, context.getSessionHits());
}

TEST_F(ContextTest, CaFileAndDirectory)
{
    makeCa("ca", "/CN=Test CA");
    write("notes.txt", "not a certificate");
    // One loadable file in a subdirectory and one text file at the top, so the directory load has
    // to descend and has to meet a failure.
    ASSERT_TRUE(run("mkdir -p cas/sub && cp ca.pem cas/sub/ca.pem && cp notes.txt cas/notes.txt"));
    // One context serves the whole test: a failed load must leave it fit for the next one.
    TLS::Context& context = make("tls1.2");
    struct Case {
        std::string file;
        int result;
        const char* category;
        std::string line;
    } const files[] = {
        {file("ca.pem"), 1, "trace", "load ca file: " + file("ca.pem")},
        {file("absent.pem"), 0, "error", "ca file does not exist: " + file("absent.pem")},
        {file("notes.txt"), 0, "error", "cannot load ca file: " + file("notes.txt")},
    };
    for (const Case& c : files) {
        LogCapture capture;
        EXPECT_EQ(c.result, context.loadCaFile(c.file.c_str())) << c.file;
        const std::vector<z2test::LogLine> lines = capture.lines();
        // Exactly one line per load, checked with ASSERT because lines[0] is read next.
        ASSERT_EQ(1u, lines.size()) << c.file;
        EXPECT_EQ(c.category == std::string("trace") ? LOG_TRACE : LOG_ERROR, lines[0].category);
        EXPECT_EQ("tls.TLS.Context", lines[0].className);
        EXPECT_EQ(c.line, lines[0].text);
    }
    {
        LogCapture capture;
        // The unreadable notes.txt is logged and passed over; the result is still 1.
        EXPECT_EQ(1, context.loadCaDir(file("cas").c_str()));
        EXPECT_EQ((Lines{"cannot load ca file: notes.txt", "load ca file: sub/ca.pem"}),
                  [&] {
                      Lines texts = capture.texts("tls.TLS.Context", "loadCaDir");
                      // The order in which a directory is read is not fixed, so the lines are
                      // sorted before comparing.
                      std::sort(texts.begin(), texts.end());
                      return texts;
                  }());
    }
    {
        LogCapture capture;
        // An ordinary file given as directory is refused, and this message comes under
        // TLS.Context, not under tls.TLS.Context like the loads above.
        EXPECT_EQ(0, context.loadCaDir(file("ca.pem").c_str()));
        EXPECT_EQ(Lines{"can not use ca directory: " + file("ca.pem")}, capture.texts("TLS.Context", "loadCaDir"));
    }
}

TEST_F(ContextTest, DiffieHellmanParameters)
{
    // With -dsaparam the program skips the slow search for a safe prime, which would hold up the
    // test at 2048 bits.
    ASSERT_TRUE(run("openssl dhparam -dsaparam -out dh2048.pem 2048"));
    ASSERT_TRUE(run("openssl dhparam -out dh512.pem 512"));
    // Gives a valid PEM file that holds a certificate and no DH parameters.
    makeCa("ca", "/CN=Test CA");
    struct Case {
        std::string file;
        bool loads;
        std::string error;
    } const cases[] = {
        {"dh2048.pem", true, ""},
        {"absent.pem", false, "dh file does not exist: " + file("absent.pem")},
        {"ca.pem", false, "couldn't set DH parameters"},
        // Below what the default security level accepts.
        {"dh512.pem", false, "couldn't set DH parameters"},
    };
    for (const Case& c : cases) {
        LogCapture capture;
        // A new context for each case, so parameters set by an earlier one cannot hide a failure.
        TLS::Context& context = make("tls1.2");
        EXPECT_EQ(c.loads, context.loadDHFile(file(c.file).c_str())) << c.file;
        EXPECT_EQ(c.error.empty() ? Lines{} : Lines{c.error}, capture.texts("tls.TLS.Context", "loadDHFile")) << c.file;
    }
}

TEST_F(ContextTest, EcdhCurves)
{
    // The refusals come from three successive steps: no-such-curve is no name OpenSSL knows,
    // SHA256 is a known name but no curve, and secp112r1 is a curve that the context will not
    // take.
    struct Case {
        const char* name;
        bool loads;
        const char* error;
    } const cases[] = {
        {"prime256v1", true, nullptr},
        {"secp384r1", true, nullptr},
        {"no-such-curve", false, "Unknown curve name"},
        {"SHA256", false, "Error while creating the curve"},
        // A curve OpenSSL knows but no TLS group: the refusal is reported.
        {"secp112r1", false, "OpenSSL refused the curve secp112r1"},
    };
    for (const Case& c : cases) {
        LogCapture capture;
        TLS::Context& context = make("tls1.2");
        EXPECT_EQ(c.loads, context.loadECDHCurve(c.name)) << c.name;
        EXPECT_EQ(c.error == nullptr ? Lines{} : Lines{c.error}, capture.texts("tls.TLS.Context", "loadECDHCurve"))
            << c.name;
    }
}

TEST_F(ContextTest, Pkcs12FileInstallsCertificateKeyAndChain)
{
    makeCa("ca", "/CN=Test CA");
    makeLeaf("user", "ca", "/CN=user");
    makePkcs12("user.p12", "user", "leaf", "secret", "ca");
    write("junk.p12", "junk");
    {
        TLS::Context& context = make("tls1.2");
        // Counts the objects in the certificate store before loading; one more afterwards is the
        // CA certificate from the file's chain.
        const int objectsBefore = sk_X509_OBJECT_num(X509_STORE_get0_objects(SSL_CTX_get_cert_store(context.handle())));
        EXPECT_EQ(1, context.usePkcs12File(file("user.p12").c_str(), "secret"));
        EXPECT_EQ("user", text(context.getCertificate().getSubjectName().getCN()));
        // Holds when the installed key belongs to the installed certificate.
        EXPECT_EQ(1, SSL_CTX_check_private_key(context.handle()));
        EXPECT_EQ(objectsBefore + 1,
                  sk_X509_OBJECT_num(X509_STORE_get0_objects(SSL_CTX_get_cert_store(context.handle()))));
    }
    struct Case {
        const char* file;
        const char* password;
        Lines lines;
    } const failures[] = {
        {"absent.p12", "secret", {"cannot open file"}},
        {"junk.p12", "secret", {"cannot parse pkcs12"}},
    };
    for (const Case& c : failures) {
        LogCapture capture;
        TLS::Context& context = make("tls1.2");
        EXPECT_EQ(0, context.usePkcs12File(file(c.file).c_str(), c.password)) << c.file;
        EXPECT_EQ(c.lines, capture.texts("tls.TLS.Context", "usePkcs12File")) << c.file;
        // A failed load must not leave a certificate behind.
        EXPECT_FALSE(context.getCertificate().valid());
    }
    LogCapture capture;
    TLS::Context& context = make("tls1.2");
    EXPECT_EQ(0, context.usePkcs12File(file("user.p12").c_str(), "wrong"));
    const Lines lines = capture.texts("tls.TLS.Context", "usePkcs12File");
    // A wrong password gives a second line with OpenSSL's own text. Its wording may change with
    // the library, so only its beginning is compared.
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ("cannot parse pkcs12", lines[0]);
    EXPECT_EQ(0u, lines[1].find("error:")) << "OpenSSL's text of the first error: " << lines[1];
}

// Answers with a fixed password, or throws when that password is the word throw. The result is the
// number of characters written, and 0 means that there is no password to give.
class FixedPassword : public TLS::Context::PasswordCallback {
public:
    explicit FixedPassword(std::string password) : m_password(std::move(password)) {}
    int onPassword(char* buffer, int size, int) override
    {
        if (m_password == "throw") {
            throw std::runtime_error("no password");
        }
        // Equal counts as too long, which keeps one byte free: a buffer of 16 takes at most 15
        // characters.
        if (static_cast<int>(m_password.size()) >= size) {
            return 0;
        }
        // string::copy writes no closing zero; the returned length marks the end.
        m_password.copy(buffer, m_password.size());
        return static_cast<int>(m_password.size());
    }

private:
    std::string m_password;
};

TEST_F(ContextTest, PemCertificateWithEncryptedKeyTakesThePasswordCallback)
{
    makeCa("ca", "/CN=Test CA");
    makeLeaf("user", "ca", "/CN=user");
    // user-with-key.pem holds the certificate and the encrypted key together. In chain.pem the
    // user's certificate comes first, as OpenSSL takes the first one for the context's own.
    ASSERT_TRUE(run("openssl pkey -in leaf.key -aes-128-cbc -passout pass:key-secret -out locked.key && "
                    "cat user.pem locked.key >user-with-key.pem && cat user.pem ca.pem >chain.pem"));
    for (const char* password : {"key-secret", "wrong", "throw"}) {
        TLS::Context& context = make("tls1.2");
        // Has to stay alive until the key has been loaded, since that load asks it for the
        // password.
        FixedPassword callback(password);
        context.setDefaultPasswordCallback(callback);
        // The certificate is not encrypted, so it loads whatever the callback would answer.
        EXPECT_EQ(1, context.useCertificateFile(file("user-with-key.pem").c_str(), "")) << password;
        // An exception from the callback does not come out of the load; like a wrong password, it
        // gives 0.
        EXPECT_EQ(password == std::string("key-secret") ? 1 : 0,
                  context.usePrivateKeyFile(file("user-with-key.pem").c_str()))
            << password;
        ERR_clear_error();
    }
    TLS::Context& context = make("tls1.2");
    EXPECT_EQ(1, context.useCertificateChainFile(file("chain.pem").c_str()));
    EXPECT_EQ(0, context.useCertificateFile(file("locked.key").c_str(), "")) << "no certificate in it";
    ERR_clear_error();

    FixedPassword tooLong(std::string(40, 'p'));
    char buffer[16];
    // The receiver goes in as the last argument, the way OpenSSL hands over user data. Its 40
    // characters do not fit 16 bytes, so its 0 is passed back.
    EXPECT_EQ(0, TLS::Context::defaultPasswordCallback(buffer, sizeof buffer, 0, &tooLong));
}

TEST_F(ContextTest, AllowedCaFileSetsTheClientCaList)
{
    makeCa("ca", "/CN=Test CA");
    TLS::Context& context = make("tls1.2");
    EXPECT_FALSE(context.setAllowedCaFile(file("absent.pem").c_str()));
    EXPECT_TRUE(context.setAllowedCaFile(file("ca.pem").c_str()));
    // One certificate in the file gives one name in the list that a server sends when it asks for
    // a client certificate.
    EXPECT_EQ(1, sk_X509_NAME_num(SSL_CTX_get_client_CA_list(context.handle())));
}

TEST(TlsErrorsTest, ErrorQueueAsText)
{
    // The queue belongs to the thread, and earlier tests may have left entries in it.
    ERR_clear_error();
    EXPECT_EQ("", text(TLS::getErrors()));
    ERR_raise(ERR_LIB_SSL, SSL_R_NO_CIPHER_MATCH);
    ERR_raise(ERR_LIB_X509, X509_R_CERT_ALREADY_IN_HASH_TABLE);
    // Peeking leaves the queue as it is: this reads the oldest error and the next line the newest.
    // Both must be read before getErrors, which empties the queue.
    const unsigned long first = ERR_peek_error();
    const unsigned long second = ERR_peek_last_error();
    char one[256];
    char two[256];
    TLS::getStringError(static_cast<long>(first), one, sizeof one);
    TLS::getStringError(static_cast<long>(second), two, sizeof two);
    // Oldest error first, with a bar after each one, the last included.
    EXPECT_EQ(std::string(one) + "|" + two + "|", text(TLS::getErrors()));
    EXPECT_EQ(0ul, ERR_peek_error());
}

}  // namespace
}  // namespace tls
}  // namespace z2iveroded
