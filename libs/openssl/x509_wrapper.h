// X.509 certificates and distinguished names over OpenSSL: a name's fields
// as text, a certificate shared between copies (loaded from PEM, PEM text
// or PKCS#12, converted to and from DER, its names, key identifiers and
// validity read), a certificate store, and the text form of ASN.1 times.
// OpenSSL parses and encodes; these classes choose what is read and in
// which text form. Failures are results after a log line; nothing throws.
#pragma once

#include "libs/base/arch/atomic_gcc.h"
#include "libs/base/serializelist.h"
#include "libs/base/string.h"
#include "libs/openssl/evp_wrapper.h"

#include <openssl/x509.h>

namespace z2iveroded {
namespace tls {

// A view of a distinguished name that belongs to a certificate: valid as
// long as that certificate is.
class X509Name {
public:
    X509Name() = default;
    explicit X509Name(X509_name_st* name) : m_name(name) {}

    // The first entry of the kind, its bytes as stored; empty when none.
    String getText(int nid) const;
    // The next entry of the kind after position lastpos (-1: the first), in
    // UTF-8; empty when none or when it does not convert.
    String getText(int lastpos, int nid) const;

    String getCountry() const;
    String getStateOrProvince() const;
    String getLocality() const;
    String getOrganization() const;
    String getOrganizationUnit() const;
    String getCN() const;
    String getEmailAddress() const;
    String getCountry(int lastpos) const;
    String getStateOrProvince(int lastpos) const;
    String getLocality(int lastpos) const;
    String getOrganization(int lastpos) const;
    String getOrganizationUnit(int lastpos) const;
    String getCN(int lastpos) const;
    String getEmailAddress(int lastpos) const;

    // "/C=../ST=../L=../O=../OU=../CN=../emailAddress=..", always in this
    // order, the first value of each kind, empty kinds left out.
    String toString() const;

    X509_name_st* handle() { return m_name; }
    bool valid() const { return m_name != nullptr; }

private:
    X509_name_st* m_name = nullptr;
};

// What copies of one certificate share: the certificate and the count of
// its holders.
struct X509CertPriv {
    explicit X509CertPriv(x509_st* certificate) : m_x509(certificate), m_count(1) {}
    ~X509CertPriv();
    X509CertPriv(const X509CertPriv&) = delete;
    X509CertPriv& operator=(const X509CertPriv&) = delete;

    x509_st* m_x509;
    AtomicCounter m_count;
};

class X509Cert {
public:
    X509Cert() = default;
    // Takes over the caller's reference (null gives an empty certificate).
    explicit X509Cert(x509_st* certificate);
    // Copies share one certificate; the share count is changed atomically,
    // so copies may come and go on different threads.
    X509Cert(const X509Cert& other);
    X509Cert& operator=(const X509Cert& other);
    // Takes over the caller's reference. The sole holder replaces the
    // certificate in place; a shared one leaves the old certificate to the
    // other holders.
    X509Cert& operator=(x509_st* certificate);
    ~X509Cert();

    x509_st* handle() const { return m_priv == nullptr ? nullptr : m_priv->m_x509; }
    bool valid() const { return handle() != nullptr; }

    // Loads by the ending of the path: .p12, .pkcs12, .pfx (any case) as
    // PKCS#12, anything else as PEM. A failed load keeps what was held.
    // The file is read once (FileBio): one that is no regular file, a FIFO
    // say, fails at once as one that cannot be opened.
    bool load(const char* path, const char* password);
    // The password may carry several, separated by ';', tried in order; an
    // empty one stands for the default password list (Pkcs12).
    bool loadFromP12(const char* path, const char* password);
    bool loadFromPem(const char* path, const char* password);
    // From NUL-terminated PEM text.
    bool loadFromMem(const char* pem, const char* password);
    // PEM form, in place of the file at the path whole or not at all
    // (placeFile: a failed or killed save leaves the old file); false
    // without a certificate, or after the ERROR line "Cannot save
    // \"<path>\": " and the system's reason.
    bool save(const char* path);
    // The DER encoding; empty for an empty certificate or on failure.
    String toString() const;
    bool readFromString(const String& der);
    // Same shared certificate (two empty ones included), or equal ones.
    bool equals(const X509Cert& other) const;

    // The operations below read the certificate: the caller checks valid().

    X509Name getSubjectName() const;
    X509Name getIssuerName() const;
    // A new reference to the key, which the caller frees with destroy().
    PublicKey getPublicKey() const;
    // The DNS names of the subjectAltName extension; none at all when one
    // of them holds a NUL byte.
    Vector<String> getSubjectAlternativeName() const;
    // The identifiers as colon-separated upper-case hexadecimal; empty,
    // after a log line, when the certificate has none.
    String getSubjectKeyIdentifier() const;
    // At most 20 bytes, from position 5 of the extension's value.
    String getAuthorityKeyIdentifier() const;
    String getNotBefore() const;
    String getNotAfter() const;
    // The end of validity is not after now (or cannot be compared).
    bool isOutdated() const;
    // The start of validity is after now.
    bool isNotReady() const;
    // The end of validity is not after now minus n times 4 hours.
    bool alertExpired(int n) const;
    // Whether the authority key identifier is the former certification
    // authority's. An empty certificate logs an ERROR line and is not.
    bool isOldNuvoraPki() const;

private:
    void release();
    // Replaces what is held by a certificate just read (ignores null).
    bool take(x509_st* certificate);

    X509CertPriv* m_priv = nullptr;
};

// A certificate store; the class never frees it.
class X509Store {
public:
    // Makes the store when there is none; returns it (null on failure).
    x509_store_st* create();
    // Only after create(). type is OpenSSL's file type (1 for PEM, 2 for
    // one DER certificate); each gives 1 on success. The file is read
    // through FileBio; the folder is OpenSSL's hashed lookup, which opens
    // its files itself when a verification asks for them.
    int loadFile(const char* path, int type);
    int loadDir(const char* path, int type);
    x509_store_st* handle() const { return m_store; }
    bool valid() const { return m_store != nullptr; }

private:
    x509_store_st* m_store = nullptr;
};

// "Mar  5 07:04:09 2031 GMT": month, day in two columns, time, year and
// " GMT" when the ASN.1 text ends in 'Z'. UTCTime years below 50 are
// 20xx. Empty for other types and for texts that are too short or out of
// range.
String asnTime2String(asn1_string_st* time);

namespace detail {

// Where the authority key identifier is read: 30 81 LL 80 14 and the
// identifier, the form of an extension that also carries the issuer and
// serial number; at most 20 bytes.
const int authorityKeyIdentifierStart = 5;
const int maxKeyIdentifierBytes = 20;

// The log class and texts of one reader of a key-identifier extension.
struct KeyIdentifierTexts {
    const char* className;
    const char* function;
    // The function named by the line on an empty value.
    const char* emptyFunction;
    const char* missing;
    const char* noValue;
    const char* empty;
};

// Reads the extension's value as hexWithColons(value, first, count) into
// text; false after a log line when the certificate has no usable one.
bool readKeyIdentifier(X509* certificate, int nid, const KeyIdentifierTexts& texts, int first, int count,
                       String& text);
// Bytes [first, first + count) of value, those that exist, as upper-case
// hexadecimal pairs joined by ':'.
String hexWithColons(const unsigned char* value, int length, int first, int count);

}  // namespace detail

}  // namespace tls
}  // namespace z2iveroded
