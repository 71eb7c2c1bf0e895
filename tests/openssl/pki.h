// Test certificates, keys, CRLs, PKCS#12 files and DH parameters made by the
// openssl program in the test's own directory: certification authorities
// with their database (so that leaves get chosen validity dates and CRLs
// chosen update times), RSA 2048 keys and SHA-256 signatures, which the
// system's default security level accepts.
#pragma once

#include "tests/support/programtest.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

namespace z2test {

class PkiTest : public TempDirTest {
protected:
    static constexpr long hour = 3600;
    static constexpr long day = 24 * hour;

    // A generalized time (YYYYMMDDHHMMSSZ) at now plus offset seconds.
    static std::string gmt(long offset)
    {
        const std::time_t at = std::time(nullptr) + offset;
        std::tm parts;
        ::gmtime_r(&at, &parts);
        char text[32];
        std::strftime(text, sizeof text, "%Y%m%d%H%M%SZ", &parts);
        return text;
    }

    // An RSA 2048 key in <name>.key, made once per test.
    void makeKey(const std::string& name)
    {
        if (read(name + ".key").empty()) {
            ASSERT_TRUE(run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + name + ".key"));
        }
    }

    // A self-signed CA <name>.pem with key <name>.key and the database
    // that `openssl ca` needs. extensions are lines of the certificate's
    // extension section, replacing the default subject key identifier.
    void makeCa(const std::string& name, const std::string& subject,
                const std::string& extensions = "subjectKeyIdentifier = hash\n")
    {
        makeKey(name);
        ASSERT_TRUE(run("mkdir -p " + name + ".db/new && touch " + name + ".db/index && echo 1000 >" + name +
                        ".db/serial && echo 01 >" + name + ".db/crlnumber"));
        write(name + ".cnf", "[ req ]\n"
                             "distinguished_name = dn\n"
                             "x509_extensions = ca_ext\n"
                             "[ dn ]\n"
                             "[ ca_ext ]\n"
                             "basicConstraints = critical, CA:true\n"
                             "keyUsage = critical, keyCertSign, cRLSign\n" +
                                 extensions +
                                 "[ ca ]\n"
                                 "default_ca = this_ca\n"
                                 "[ this_ca ]\n"
                                 "dir = " +
                                 path(name + ".db") +
                                 "\n"
                                 "database = $dir/index\n"
                                 "new_certs_dir = $dir/new\n"
                                 "serial = $dir/serial\n"
                                 "crlnumber = $dir/crlnumber\n"
                                 "certificate = " +
                                 path(name + ".pem") + "\nprivate_key = " + path(name + ".key") +
                                 "\n"
                                 "default_md = sha256\n"
                                 "default_days = 365\n"
                                 "default_crl_days = 30\n"
                                 "unique_subject = no\n"
                                 "policy = any\n"
                                 "[ any ]\n"
                                 "countryName = optional\n"
                                 "stateOrProvinceName = optional\n"
                                 "localityName = optional\n"
                                 "organizationName = optional\n"
                                 "organizationalUnitName = optional\n"
                                 "commonName = supplied\n"
                                 "emailAddress = optional\n");
        ASSERT_TRUE(run("openssl req -x509 -new -config " + name + ".cnf -key " + name + ".key -subj '" + subject +
                        "' -days 3650 -sha256 -out " + name + ".pem"));
    }

    struct Leaf {
        // Validity from now plus start to now plus end, in seconds.
        long start = -hour;
        long end = 365 * day;
        // The certificate's extension section.
        std::string extensions = "basicConstraints = CA:false\n"
                                 "subjectKeyIdentifier = hash\n"
                                 "authorityKeyIdentifier = keyid\n"
                                 "subjectAltName = DNS:localhost\n";
    };

    // <name>.pem issued by the CA, on the shared key leaf.key.
    void makeLeaf(const std::string& name, const std::string& ca, const std::string& subject)
    {
        makeLeaf(name, ca, subject, Leaf());
    }

    void makeLeaf(const std::string& name, const std::string& ca, const std::string& subject, const Leaf& leaf)
    {
        makeKey("leaf");
        write(name + ".ext", "[ ext ]\n" + leaf.extensions);
        ASSERT_TRUE(run("openssl req -new -key leaf.key -subj '" + subject + "' -out " + name + ".csr"));
        ASSERT_TRUE(run("openssl ca -batch -notext -config " + ca + ".cnf -in " + name + ".csr -out " + name +
                        ".pem -startdate " + gmt(leaf.start) + " -enddate " + gmt(leaf.end) + " -extfile " + name +
                        ".ext -extensions ext"));
    }

    void revoke(const std::string& ca, const std::string& certificate)
    {
        ASSERT_TRUE(run("openssl ca -config " + ca + ".cnf -revoke " + certificate + ".pem"));
    }

    // A CRL of the CA in out, last updated at now plus last, next update
    // at now plus next (seconds).
    void makeCrl(const std::string& ca, const std::string& out, long last = -hour, long next = 30 * day)
    {
        ASSERT_TRUE(run("openssl ca -gencrl -config " + ca + ".cnf -crl_lastupdate " + gmt(last) +
                        " -crl_nextupdate " + gmt(next) + " -out " + out));
    }

    // A PKCS#12 file of the certificate and key, with the CA certificates
    // of chain (a PEM file) when given.
    void makePkcs12(const std::string& out, const std::string& certificate, const std::string& key,
                    const std::string& password, const std::string& chain = "")
    {
        ASSERT_TRUE(run("openssl pkcs12 -export -in " + certificate + ".pem -inkey " + key + ".key" +
                        (chain.empty() ? "" : " -certfile " + chain + ".pem") + " -passout 'pass:" + password +
                        "' -out " + out));
    }
};

}  // namespace z2test
