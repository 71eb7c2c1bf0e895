// Every reader of a key, certificate, revocation list or parameter file,
// watched system call by system call in a traced child: it opens its file
// once, close-on-exec (a program started meanwhile holds no descriptor of
// it), and a FIFO put in the file's place just before that open makes it
// fail at once instead of waiting for a writer.
#include "libs/base/tls/tlsdata.h"
#include "libs/openssl/evp_wrapper.h"
#include "libs/openssl/filebio.h"
#include "libs/openssl/pkcs12_wrapper.h"
#include "libs/openssl/rsa_wrapper.h"
#include "libs/openssl/tls_wrapper.h"
#include "libs/openssl/x509_wrapper.h"
#include "tests/openssl/pki.h"
#include "tests/support/syscallstepper.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace z2iveroded {
namespace tls {
namespace {

// The path that an open or openat at this stop names; empty for others.
std::string openedPath(const z2test::SyscallStop& stop)
{
#ifdef SYS_open
    if (stop.number == SYS_open) {
        return stop.text(stop.args[0]);
    }
#endif
    return stop.number == SYS_openat ? stop.text(stop.args[1]) : std::string();
}

class FileBioTest : public z2test::PkiTest {
protected:
    struct Reader {
        const char* name;
        // The file it is given, made by SetUp; its ending picks the format.
        const char* file;
        // Whether it read the file at the path.
        std::function<bool(const std::string& path)> read;
    };

    void SetUp() override
    {
        PkiTest::SetUp();
        makeCa("ca", "/CN=Test CA");
        makeLeaf("cert", "ca", "/CN=leaf");
        makePkcs12("id.p12", "cert", "leaf", "pw");
        makeCrl("ca", "crl.pem");
        ASSERT_TRUE(run("cp leaf.key key.pem && openssl genpkey -genparam -algorithm DH -pkeyopt dh_param:ffdhe2048 "
                        "-out dh.pem"));
    }

    // Traces the reader in a child on a copy of its file; swapped, a FIFO
    // takes the copy's place just before the child's first open of it.
    // The child's wait status (none when it did not end in time), and in
    // opens the flags of each descriptor it got for the path.
    std::optional<int> traceReader(const Reader& reader, const std::string& copy, bool swapped,
                                   std::vector<long>& opens)
    {
        const std::string target = path(copy);
        EXPECT_TRUE(run("cp " + std::string(reader.file) + " " + copy));
        const std::string fifo = target + ".fifo";
        EXPECT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
        bool opening = false;
        const z2test::TracedRun traced = z2test::traceChild(
            [&] { return reader.read(target) ? 0 : 1; },
            [&](const z2test::SyscallStop& stop) {
                if (stop.entry) {
                    opening = openedPath(stop) == target;
                    if (opening && swapped && opens.empty()) {
                        ::rename(fifo.c_str(), target.c_str());
                    }
                } else if (opening) {
                    opens.push_back(stop.result < 0 ? stop.result : stop.descriptorFlags(static_cast<int>(stop.result)));
                    opening = false;
                }
                return z2test::AtStop::Go;
            });
        ::unlink(fifo.c_str());
        if (!traced.traced) {
            m_untraceable = true;
        }
        return traced.status;
    }

    bool m_untraceable = false;
};

TEST_F(FileBioTest, EveryReaderOpensItsFileOnceCloseOnExecAndRefusesAFifoInItsPlace)
{
    const Reader readers[] = {
        {"X509Cert::load, PEM", "cert.pem", [](const std::string& p) { return X509Cert().load(p.c_str(), ""); }},
        {"X509Cert::load, PKCS#12", "id.p12", [](const std::string& p) { return X509Cert().load(p.c_str(), "pw"); }},
        {"PrivateKey::readRSAPrivateKey, PEM", "key.pem",
         [](const std::string& p) { return PrivateKey().readRSAPrivateKey(p.c_str(), nullptr); }},
        {"PrivateKey::readRSAPrivateKey, PKCS#12", "id.p12",
         [](const std::string& p) { return PrivateKey().readRSAPrivateKey(p.c_str(), "pw"); }},
        {"Pkcs12::load", "id.p12", [](const std::string& p) { return Pkcs12().load(p.c_str()); }},
        {"RSA::loadFromPem", "key.pem", [](const std::string& p) { return RSA().loadFromPem(p.c_str(), nullptr, false); }},
        {"TLS::Context::useCertificateChainFile", "cert.pem",
         [](const std::string& p) { return TLS::Context("tlsv1.2").useCertificateChainFile(p.c_str()) == 1; }},
        {"TLS::Context::usePrivateKeyFile", "key.pem",
         [](const std::string& p) { return TLS::Context("tlsv1.2").usePrivateKeyFile(p.c_str()) == 1; }},
        {"TLS::Context::useCertificateFile", "cert.pem",
         [](const std::string& p) { return TLS::Context("tlsv1.2").useCertificateFile(p.c_str(), "") == 1; }},
        {"TLS::Context::usePkcs12File", "id.p12",
         [](const std::string& p) { return TLS::Context("tlsv1.2").usePkcs12File(p.c_str(), "pw") == 1; }},
        {"TLS::Context::setAllowedCaFile", "ca.pem",
         [](const std::string& p) { return TLS::Context("tlsv1.2").setAllowedCaFile(p.c_str()); }},
        {"TLS::Context::loadCaFile", "ca.pem",
         [](const std::string& p) { return TLS::Context("tlsv1.2").loadCaFile(String(p.c_str())) == 1; }},
        {"TLS::Context::loadDHFile", "dh.pem",
         [](const std::string& p) { return TLS::Context("tlsv1.2").loadDHFile(String(p.c_str())); }},
        {"TLS::Context::loadCrlFile", "crl.pem",
         [](const std::string& p) { return TLS::Context("tlsv1.2").loadCrlFile(String(p.c_str())) == 1; }},
        {"X509Store::loadFile", "ca.pem",
         [](const std::string& p) {
             X509Store store;
             const bool loaded = store.create() != nullptr && store.loadFile(p.c_str(), X509_FILETYPE_PEM) == 1;
             X509_STORE_free(store.handle());
             return loaded;
         }},
        // The configuration checks the name, then the context opens it.
        {"TlsData, its CA file", "ca.pem",
         [](const std::string& p) {
             TlsData data;
             data.setCaFile(String(p.c_str()));
             try {
                 data.configureNoError();
                 return true;
             } catch (const ETlsData&) {
                 return false;
             }
         }},
    };
    for (const Reader& reader : readers) {
        SCOPED_TRACE(reader.name);
        const std::string copy = "read-" + std::to_string(&reader - readers) + "-" + reader.file;
        for (const bool swapped : {false, true}) {
            SCOPED_TRACE(swapped ? "a FIFO in its place" : "its file");
            std::vector<long> opens;
            const std::optional<int> status = traceReader(reader, copy, swapped, opens);
            if (m_untraceable) {
                GTEST_SKIP() << "this system refuses to trace a child";
            }
            ASSERT_TRUE(status.has_value()) << "the reader did not end: it waits on the FIFO";
            ASSERT_TRUE(WIFEXITED(*status));
            EXPECT_EQ(swapped ? 1 : 0, WEXITSTATUS(*status));
            ASSERT_EQ(1u, opens.size());
            ASSERT_GE(opens[0], 0);
            EXPECT_NE(0, opens[0] & O_CLOEXEC) << std::oct << opens[0];
        }
    }
}

}  // namespace
}  // namespace tls
}  // namespace z2iveroded
