// A key and a certificate for it, signed by itself, made in memory: the
// identity of a loopback TLS server that no client is meant to check (it
// exempts the server, or only counts what it sends). Header-only, so that
// the benchmarks can use it without the test libraries.
#pragma once

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace z2test {

class SelfSignedIdentity {
public:
    // Takes the key (EVP_EC_gen("P-256"), EVP_RSA_gen(2048), ...) and
    // issues a certificate for commonName, valid from an hour ago for a day.
    SelfSignedIdentity(EVP_PKEY* key, const char* commonName) : m_key(key), m_certificate(X509_new())
    {
        X509_set_version(m_certificate, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(m_certificate), 1);
        X509_gmtime_adj(X509_getm_notBefore(m_certificate), -3600);
        X509_gmtime_adj(X509_getm_notAfter(m_certificate), 86400);
        X509_set_pubkey(m_certificate, m_key);
        X509_NAME* name = X509_get_subject_name(m_certificate);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1,
                                   -1, 0);
        X509_set_issuer_name(m_certificate, name);
        X509_sign(m_certificate, m_key, EVP_sha256());
    }
    ~SelfSignedIdentity()
    {
        X509_free(m_certificate);
        EVP_PKEY_free(m_key);
    }
    SelfSignedIdentity(const SelfSignedIdentity&) = delete;
    SelfSignedIdentity& operator=(const SelfSignedIdentity&) = delete;

    // Makes it the identity of the context's servers; the context takes
    // references of its own.
    void serveWith(SSL_CTX* context) const
    {
        SSL_CTX_use_certificate(context, m_certificate);
        SSL_CTX_use_PrivateKey(context, m_key);
    }

private:
    EVP_PKEY* m_key;
    X509* m_certificate;
};

}  // namespace z2test
