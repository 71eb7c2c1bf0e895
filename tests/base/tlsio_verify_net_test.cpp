// Certificate verification of the TLS client layer against openssl s_server
// on loopback: client certificates that the server requires, the depth of
// the server's chain, and revocation lists.
#include "libs/base/net/errors.h"
#include "libs/base/tls/tlsio.h"
#include "tests/openssl/pki.h"
#include "tests/support/childprocess.h"
#include "tests/support/logcapture.h"
#include "tests/support/receiveuntilclosed.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace z2iveroded;

namespace {

class TlsVerifyTest : public z2test::PkiTest {
protected:
    void TearDown() override
    {
        m_server = z2test::PortServer();
        PkiTest::TearDown();
    }

    // <name>.pem: a CA issued by parent, which can issue in turn.
    void makeIntermediate(const std::string& name, const std::string& parent, const std::string& subject)
    {
        makeCa(name, subject);
        write(name + ".ext", "[ ext ]\n"
                             "basicConstraints = critical, CA:true\n"
                             "keyUsage = critical, keyCertSign, cRLSign\n"
                             "subjectKeyIdentifier = hash\n"
                             "authorityKeyIdentifier = keyid\n");
        ASSERT_TRUE(run("openssl req -new -key " + name + ".key -subj '" + subject + "' -out " + name + ".csr"));
        ASSERT_TRUE(run("openssl ca -batch -notext -config " + parent + ".cnf -in " + name + ".csr -out " + name +
                        ".pem -days 365 -extfile " + name + ".ext -extensions ext"));
    }

    // A client configuration that trusts the CA and expects the name
    // localhost; adjust, then configure.
    TlsData& client(const std::string& ca)
    {
        m_client.setCaFile(copy(path(ca + ".pem").c_str()));
        m_client.setPeerName("localhost");
        m_client.setVerifyCertHostNameMatch(true);
        return m_client;
    }

    // s_server with the certificate on leaf.key, answering GET / with its
    // status page, on a fresh loopback port.
    void startServer(const std::string& certificate, const std::vector<std::string>& options)
    {
        m_server = z2test::startOnFreePort(
            [&](int port) {
                std::vector<std::string> argv = {"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port),
                                                 "-cert", path(certificate + ".pem"), "-key", path("leaf.key"), "-www"};
                argv.insert(argv.end(), options.begin(), options.end());
                return argv;
            },
            path("s_server.log"), std::chrono::seconds(10));
        m_port = m_server.port;
    }

    // Our client layer over TCP, connected to the server (handshake and
    // certificate check done).
    gc::Pointer<IO> connect()
    {
        gc::Pointer<IO> layer(IO::create("ssl", IO::CLIENT));
        gc::Pointer<IO> socket(IO::create(IO::CLIENT, IO::TCP));
        layer->setNext(socket);
        static_cast<TlsIO&>(*layer).setTlsData(m_client);
        layer->create();
        layer->connect(Address(String("127.0.0.1"), copy(std::to_string(m_port).c_str())), 5000, nomutex,
                       String());
        return layer;
    }

    // The server's status page, up to its closing of the connection.
    static std::string statusPage(IO& layer)
    {
        layer.write(String("GET / HTTP/1.0\r\n\r\n"), nomutex);
        return z2test::receiveUntilClosed(layer);
    }

    // The status page when the server takes our client, or an empty text
    // when the handshake or the certificate check refused the server.
    std::string statusPageOrRefusal()
    {
        gc::Pointer<IO> layer;
        try {
            layer = connect();
        } catch (ETlsIO&) {
            return std::string();
        }
        return statusPage(*layer);
    }

    static bool accepted(const std::string& page) { return page.find("HTTP/1.0 200 ok") == 0; }

    TlsData m_client;
    z2test::PortServer m_server;
    int m_port = 0;
};

}  // namespace

TEST_F(TlsVerifyTest, AServerThatRequiresAClientCertificateSeesOursAndRefusesUsWithout)
{
    makeCa("ca", "/CN=Test CA");
    makeLeaf("server", "ca", "/CN=localhost");
    makeLeaf("client", "ca", "/CN=Test Client");
    makePkcs12("client.p12", "client", "leaf", "pw");
    // PEM form: the certificate and its encrypted key in one file.
    ASSERT_TRUE(run("openssl pkey -in leaf.key -aes256 -passout pass:pw -out leaf-encrypted.key && "
                    "cat client.pem leaf-encrypted.key >client-and-key.pem"));
    struct Case {
        const char* protocol;
        const char* certificate;  // empty: none
        const char* modeFunction;
        const char* modeLine;
    };
    const Case cases[] = {
        {"-tls1_2", "client.p12", "configurePkcs12", "PKCS12 mode: "},
        {"-tls1_3", "client.p12", "configurePkcs12", "PKCS12 mode: "},
        {"-tls1_3", "client-and-key.pem", "configurePem", "PEM mode: "},
        {"-tls1_2", "", nullptr, nullptr},
        {"-tls1_3", "", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.protocol) + " " + c.certificate);
        startServer("server", {c.protocol, "-Verify", "1", "-verify_return_error", "-CAfile", path("ca.pem")});
        const std::string certificate = *c.certificate ? path(c.certificate) : std::string();
        z2test::LogCapture log;
        client("ca").setCertFile(copy(certificate.c_str()));
        m_client.setPassword("pw");
        m_client.configureNoError();
        if (certificate.empty() && std::string(c.protocol) == "-tls1_2") {
            EXPECT_THROW(connect(), ETlsIO);
            continue;
        }
        gc::Pointer<IO> layer = connect();
        if (certificate.empty()) {
            // Under TLS 1.3 our handshake is over before the server looks at
            // our (missing) certificate; its refusal then ends the stream
            // with an alert instead of an answer: no clean end.
            EXPECT_THROW(statusPage(*layer), ETlsIOTruncated);
            continue;
        }
        const std::string page = statusPage(*layer);
        EXPECT_EQ(std::vector<std::string>{c.modeLine + certificate}, log.texts("TlsData", c.modeFunction));
        EXPECT_TRUE(accepted(page)) << page;
        EXPECT_NE(std::string::npos, page.find("Client certificate")) << page;
        EXPECT_NE(std::string::npos, page.find("Subject: CN=Test Client")) << page;
    }
}

TEST_F(TlsVerifyTest, TheVerifyDepthLimitsTheIntermediatesOfTheServersChain)
{
    // root -> first -> second -> server: two intermediate CAs, which the
    // server sends with its certificate.
    makeCa("root", "/CN=Test Root");
    makeIntermediate("first", "root", "/CN=First Intermediate");
    makeIntermediate("second", "first", "/CN=Second Intermediate");
    makeLeaf("server", "second", "/CN=localhost");
    ASSERT_TRUE(run("cat second.pem first.pem >chain.pem"));
    startServer("server", {"-cert_chain", path("chain.pem")});
    struct Case {
        unsigned int depth;  // 0: OpenSSL's default
        bool accepted;
    };
    const Case cases[] = {{0, true}, {1, false}, {2, true}, {3, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE("depth " + std::to_string(c.depth));
        client("root").setVerifyDepth(c.depth);
        m_client.configureNoError();
        z2test::LogCapture log;
        const std::string page = statusPageOrRefusal();
        EXPECT_EQ(c.accepted, accepted(page)) << page;
        if (!c.accepted) {
            const std::vector<std::string> analysis = log.texts("TlsIO", "analyze");
            ASSERT_EQ(1u, analysis.size());
            EXPECT_EQ(0u, analysis[0].find("TCP: (1): stack=")) << analysis[0];
        }
    }
}

TEST_F(TlsVerifyTest, ARevokedServerCertificateIsRefusedOnlyWhenTheRevocationListIsConfigured)
{
    makeCa("ca", "/CN=Test CA");
    makeLeaf("good", "ca", "/CN=localhost");
    makeLeaf("revoked", "ca", "/CN=localhost");
    revoke("ca", "revoked");
    makeCrl("ca", "crl.pem");
    makeCrl("ca", "stale-crl.pem", -20 * day, -10 * day);
    ASSERT_TRUE(run("mkdir crls && cp crl.pem crls/"));
    const std::string revokedLine = "crl.pem: certificate revoked: /CN=localhost";
    const std::string staleLine = "stale-crl.pem: revoking all certificate until you get updated CRL";
    struct Case {
        const char* server;
        const char* crlFile;  // empty: none
        const char* crlDir;   // empty: none
        bool accepted;
        const char* revocationLine;  // empty: none
    };
    const Case cases[] = {
        {"revoked", "crl.pem", "", false, revokedLine.c_str()},
        {"revoked", "", "crls", false, revokedLine.c_str()},
        {"revoked", "", "", true, ""},
        {"good", "crl.pem", "", true, ""},
        {"good", "", "crls", true, ""},
        // A list past its next update no longer vouches for anyone.
        {"good", "stale-crl.pem", "", false, staleLine.c_str()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.server) + " crl-file=" + c.crlFile + " crl-dir=" + c.crlDir);
        startServer(c.server, {});
        client("ca").setCrlFile(*c.crlFile ? copy(path(c.crlFile).c_str()) : String());
        m_client.setCrlDir(*c.crlDir ? copy(path(c.crlDir).c_str()) : String());
        m_client.configureNoError();
        z2test::LogCapture log;
        const std::string page = statusPageOrRefusal();
        EXPECT_EQ(c.accepted, accepted(page)) << page;
        const std::vector<std::string> revocation = log.texts("tls.TLS.Context", "isRevoked");
        EXPECT_EQ(*c.revocationLine ? std::vector<std::string>{c.revocationLine} : std::vector<std::string>(),
                  revocation);
    }
}
