/*
 * Wraps OpenSSL certificates, their names and certificate stores in C++ objects and turns their
 * contents into strings. An X509Cert shares its certificate with its copies through a counted
 * X509CertPriv; the load methods parse PEM, PKCS12 or DER input and pass the outcome to take,
 * which replaces the held certificate only on success. The getters then read names, extensions and
 * dates from that certificate, with the key identifiers going through one common reader and the
 * dates through asnTime2String. Failed parsing clears OpenSSL's error queue, so that old errors do
 * not show up in later calls of the same thread.
 */
#include "libs/openssl/x509_wrapper.h"

#include "libs/base/log.h"
#include "libs/base/placefile.h"
#include "libs/base/stringaddition.h"
#include "libs/base/systemerror.h"
#include "libs/openssl/filebio.h"
#include "libs/openssl/pkcs12_wrapper.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace z2iveroded {
namespace tls {

namespace {

// Subject key identifier: the value is an OCTET STRING (tag, length, bytes).
const int subjectKeyIdentifierStart = 2;

// Compared as text with the result of getAuthorityKeyIdentifier, so it has to keep the form
// hexWithColons produces: uppercase pairs with colons between them and none at the end.
const char* const oldPkiAuthorityKeyIdentifier = "B9:1C:C9:3C:41:29:A2:8E:C8:35:2F:32:90:04:DA:D6:64:ED:25:05";

void x509Error(const char* function, const String& text)
{
    log(LOG_ERROR, "X509", function, text);
}

// These texts let readKeyIdentifier serve both extensions while logging in each one's own words.
// An empty value is logged under a separate function name, so both names are kept here.
const detail::KeyIdentifierTexts subjectTexts = {
    "tls.X509", "getSubjectKeyIdentifier", "getSubjectKeyIdentifer", "cannot read subject key identifier",
    "cannot read subject key identifier in octet string", "the subject key identifier is empy"};
const detail::KeyIdentifierTexts authorityTexts = {
    "tls.X509", "getAuthorityKeyIdentifier", "getAuthorityKeyIdentifer", "cannot read authority key identifier",
    "cannot read authority key identifier in octet string", "the authority key identifier is empy"};

// Reads two bytes without a length check, so the caller must know that both exist.
bool isDigitPair(const unsigned char* text)
{
    return text[0] >= '0' && text[0] <= '9' && text[1] >= '0' && text[1] <= '9';
}

// Valid only after isDigitPair has accepted the pair: '4' and '7' give 47, while other characters
// would give a meaningless number.
int pairValue(const unsigned char* text)
{
    return (text[0] - '0') * 10 + (text[1] - '0');
}

}  // namespace

namespace detail {

// Renders up to count bytes of the extension's raw DER value, starting at offset first. On failure
// the text is left untouched, so callers that ignore the result pass in an empty string and get it
// back empty.
bool readKeyIdentifier(X509* certificate, int nid, const KeyIdentifierTexts& texts, int first, int count,
                       String& text)
{
    // The -1 starts the search before the first extension. The extension and its value found from
    // here on belong to the certificate and are not freed.
    const int index = X509_get_ext_by_NID(certificate, nid, -1);
    if (index < 0) {
        log(LOG_ERROR, texts.className, texts.function, texts.missing);
        return false;
    }
    X509_EXTENSION* extension = X509_get_ext(certificate, index);
    if (extension == nullptr) {
        log(LOG_ERROR, texts.className, texts.function, "cannot read extension");
        return false;
    }
    const ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(extension);
    if (value == nullptr) {
        log(LOG_TRACE, texts.className, texts.function, texts.noValue);
        return false;
    }
    if (ASN1_STRING_length(value) == 0) {
        log(LOG_TRACE, texts.className, texts.emptyFunction, texts.empty);
        return false;
    }
    text = hexWithColons(ASN1_STRING_get0_data(value), ASN1_STRING_length(value), first, count);
    return true;
}

String hexWithColons(const unsigned char* value, int length, int first, int count)
{
    String text;
    // Comparing i - first with count avoids the sum first + count, which would overflow for a
    // count of INT_MAX. For the bytes 04 14 AB CD with first at 2, the loop covers AB and CD and
    // the result is "AB:CD".
    for (int i = first; i < length && i - first < count; ++i) {
        // Room for two hex digits, the colon and the NUL that snprintf writes; only the first
        // three are appended.
        char pair[4];
        std::snprintf(pair, sizeof pair, "%02X:", value[i]);
        text.append(pair, 3);
    }
    // Without the last colon.
    return text.empty() ? text : text.substr(0, text.length() - 1);
}

}  // namespace detail

// --- X509Name ------------------------------------------------------------

String X509Name::getText(int nid) const
{
    if (m_name == nullptr) {
        return String();
    }
    // Called without a buffer, the function reports the length without the NUL, or a negative
    // number when the name has no such attribute.
    const int length = X509_NAME_get_text_by_NID(m_name, nid, nullptr, 0);
    if (length <= 0) {
        return String();
    }
    String text;
    // One byte more than the text is needed because OpenSSL also writes a terminating NUL; the
    // resize below leaves that byte out of the string.
    char* buffer = text.reserve(static_cast<unsigned int>(length) + 1);
    const int read = X509_NAME_get_text_by_NID(m_name, nid, buffer, length + 1);
    text.resize(read > 0 ? static_cast<unsigned int>(read) : 0);
    return text;
}

// Finds the next attribute of this kind after position lastpos, with -1 meaning from the start.
// Positions count all entries of the name: in C, O, OU, OU the second OU is found with lastpos 2.
// The value is converted to UTF-8, whereas the overload without lastpos returns the stored bytes.
String X509Name::getText(int lastpos, int nid) const
{
    if (m_name == nullptr) {
        return String();
    }
    const int index = X509_NAME_get_index_by_NID(m_name, nid, lastpos);
    if (index < 0) {
        return String();
    }
    X509_NAME_ENTRY* entry = X509_NAME_get_entry(m_name, index);
    unsigned char* utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
    // A negative length means the conversion failed and there is no buffer to free. Zero is a
    // valid empty value and goes on to the normal path.
    if (length < 0) {
        ERR_clear_error();
        return String();
    }
    const String text = copy(reinterpret_cast<const char*>(utf8), static_cast<unsigned int>(length));
    // ASN1_STRING_to_UTF8 allocated this buffer, so it has to be released with OpenSSL's own
    // function.
    OPENSSL_free(utf8);
    return text;
}

// The getters without a position return the first matching attribute, so of several organizational
// units only the first is seen; the lastpos variants reach the others.
String X509Name::getCountry() const { return getText(NID_countryName); }
String X509Name::getStateOrProvince() const { return getText(NID_stateOrProvinceName); }
String X509Name::getLocality() const { return getText(NID_localityName); }
String X509Name::getOrganization() const { return getText(NID_organizationName); }
String X509Name::getOrganizationUnit() const { return getText(NID_organizationalUnitName); }
String X509Name::getCN() const { return getText(NID_commonName); }
String X509Name::getEmailAddress() const { return getText(NID_pkcs9_emailAddress); }
String X509Name::getCountry(int lastpos) const { return getText(lastpos, NID_countryName); }
String X509Name::getStateOrProvince(int lastpos) const { return getText(lastpos, NID_stateOrProvinceName); }
String X509Name::getLocality(int lastpos) const { return getText(lastpos, NID_localityName); }
String X509Name::getOrganization(int lastpos) const { return getText(lastpos, NID_organizationName); }
String X509Name::getOrganizationUnit(int lastpos) const { return getText(lastpos, NID_organizationalUnitName); }
String X509Name::getCN(int lastpos) const { return getText(lastpos, NID_commonName); }
String X509Name::getEmailAddress(int lastpos) const { return getText(lastpos, NID_pkcs9_emailAddress); }

// The order comes from the table and not from the certificate: a name stored as CN=a, O=b becomes
// "/O=b/CN=a". Only the first value of each kind appears and other attributes are left out, so
// different names can give the same text.
String X509Name::toString() const
{
    struct Field {
        const char* prefix;
        int nid;
    };
    static const Field fields[] = {
        {"/C=", NID_countryName},          {"/ST=", NID_stateOrProvinceName},
        {"/L=", NID_localityName},         {"/O=", NID_organizationName},
        {"/OU=", NID_organizationalUnitName}, {"/CN=", NID_commonName},
        {"/emailAddress=", NID_pkcs9_emailAddress},
    };
    String text;
    for (const Field& field : fields) {
        const String value = getText(field.nid);
        if (!value.empty()) {
            text.append(field.prefix);
            text.append(value);
        }
    }
    return text;
}

// --- X509Cert ------------------------------------------------------------

X509CertPriv::~X509CertPriv()
{
    X509_free(m_x509);
}

// Takes over the caller's reference to the certificate, which the last X509Cert sharing it will
// free.
X509Cert::X509Cert(x509_st* certificate)
{
    if (certificate != nullptr) {
        m_priv = new X509CertPriv(certificate);
    }
}

// Copies share one X509CertPriv instead of duplicating the certificate; the count says how many
// objects refer to it.
X509Cert::X509Cert(const X509Cert& other) : m_priv(other.m_priv)
{
    if (m_priv != nullptr) {
        ++m_priv->m_count;
    }
}

X509Cert& X509Cert::operator=(const X509Cert& other)
{
    // Equal pointers mean both objects already share the certificate, which also covers assignment
    // to itself, so the count must not change.
    if (m_priv != other.m_priv) {
        if (other.m_priv != nullptr) {
            ++other.m_priv->m_count;
        }
        release();
        m_priv = other.m_priv;
    }
    return *this;
}

// Takes ownership of the pointer, like the constructor. Null just lets go of the current
// certificate.
X509Cert& X509Cert::operator=(x509_st* certificate)
{
    // The object already owns this pointer; going on would free the certificate and then keep
    // using it.
    if (certificate == handle()) {
        return *this;
    }
    // A sole owner can exchange the certificate in place. With more owners the shared X509CertPriv
    // must stay unchanged, because the other copies would otherwise switch certificates too.
    if (m_priv != nullptr && m_priv->m_count == 1 && certificate != nullptr) {
        X509_free(m_priv->m_x509);
        m_priv->m_x509 = certificate;
        return *this;
    }
    release();
    if (certificate != nullptr) {
        m_priv = new X509CertPriv(certificate);
    }
    return *this;
}

X509Cert::~X509Cert()
{
    release();
}

void X509Cert::release()
{
    if (m_priv != nullptr && m_priv->m_count.decr()) {
        delete m_priv;
    }
    // Clearing the pointer lets operator= carry on with an empty object and keeps a second release
    // from lowering the count again.
    m_priv = nullptr;
}

// Common end of the load methods: null stands for a failed parse, which leaves the certificate
// held before in place.
bool X509Cert::take(x509_st* certificate)
{
    if (certificate == nullptr) {
        ERR_clear_error();
        return false;
    }
    *this = certificate;
    return true;
}

bool X509Cert::load(const char* path, const char* password)
{
    return detail::isPkcs12Path(path) ? loadFromP12(path, password) : loadFromPem(path, password);
}

bool X509Cert::loadFromP12(const char* path, const char* password)
{
    const FileBio file(path);
    if (file.bio() == nullptr) {
        x509Error("loadFromP12", String("error opening specified certificate's file :") + path);
        return false;
    }
    PKCS12* pkcs12 = d2i_PKCS12_bio(file.bio(), nullptr);
    if (pkcs12 == nullptr) {
        ERR_clear_error();
        x509Error("loadFromP12", String("cannot parse pkcs12 :") + path);
        return false;
    }
    const String given = password == nullptr ? String() : String(password);
    // The password argument is a list separated by semicolons: "one;two" is tried as "one" and
    // then as "two", not as a whole. A null or empty argument falls back to the default list.
    CharSplitter passwords(given.empty() ? Pkcs12::defaultPasswords() : given, ';');
    bool opened = false;
    X509* certificate = nullptr;
    while (!opened && passwords.valid()) {
        const String piece = passwords.next();
        EVP_PKEY* key = nullptr;
        STACK_OF(X509)* chain = nullptr;
        // PKCS12_parse hands out a key, a certificate and further certificates, all owned by the
        // caller. Only the certificate is wanted, so the other two are freed in each round; both
        // free calls accept null after a failed attempt.
        opened = PKCS12_parse(pkcs12, piece.str(), &key, &certificate, &chain) == 1;
        EVP_PKEY_free(key);
        sk_X509_pop_free(chain, X509_free);
    }
    PKCS12_free(pkcs12);
    // Every wrong password leaves errors in the queue, even if a later one opens the file.
    ERR_clear_error();
    if (!opened) {
        x509Error("loadFromP12", "error while reading private key!");
        return false;
    }
    // A container can be opened with the right password and still yield no certificate, so this is
    // tested apart from opened.
    if (certificate == nullptr) {
        x509Error("loadFromP12", String(path) + " is not a PKCS12 file");
        return false;
    }
    return take(certificate);
}

bool X509Cert::loadFromPem(const char* path, const char* password)
{
    const FileBio file(path);
    if (file.bio() == nullptr) {
        x509Error("loadFromPem", String("error opening specified certificate's file :") + path);
        return false;
    }
    // With no callback given, OpenSSL takes the last argument as the NUL-terminated password
    // itself. It is not modified, hence the const_cast.
    X509* certificate = PEM_read_bio_X509(file.bio(), nullptr, nullptr, const_cast<char*>(password));
    if (!take(certificate)) {
        x509Error("loadFromPem", String(path) + " is not a PEM file");
        return false;
    }
    return true;
}

bool X509Cert::loadFromMem(const char* pem, const char* password)
{
    // The length -1 makes OpenSSL measure the text with strlen, so it must end in a NUL. The BIO
    // reads from the caller's memory without copying it.
    BIO* bio = BIO_new_mem_buf(pem, -1);
    X509* certificate = bio == nullptr ? nullptr : PEM_read_bio_X509(bio, nullptr, nullptr, const_cast<char*>(password));
    BIO_free(bio);
    if (!take(certificate)) {
        x509Error("loadFromMem", String(pem) + " is not a PEM file");
        return false;
    }
    return true;
}

// The PEM text is produced in memory first, so a failed encoding never reaches placeFile.
bool X509Cert::save(const char* path)
{
    if (!valid()) {
        return false;
    }
    BIO* pem = BIO_new(BIO_s_mem());
    char* bytes = nullptr;
    // BIO_get_mem_data returns a pointer into the BIO's own memory, so the BIO may be freed only
    // after placeFile has used the bytes.
    const long length = pem != nullptr && PEM_write_bio_X509(pem, handle()) == 1 ? BIO_get_mem_data(pem, &bytes) : 0;
    // An encoding failure has no system error of its own and is reported as ENOMEM, so that one
    // check of placed.error covers both steps.
    const Placement placed = length > 0 ? placeFile(path, bytes, static_cast<std::size_t>(length)) : Placement{ENOMEM};
    BIO_free(pem);
    ERR_clear_error();
    if (placed.error != 0) {
        logSystemError("X509", "save", String("Cannot save \"") + path + "\"", placed.error);
    }
    return placed.error == 0;
}

// The result is the binary DER encoding and may contain NUL bytes; readFromString is the reverse.
String X509Cert::toString() const
{
    if (!valid()) {
        return String();
    }
    // The first call only measures; the second writes exactly that many bytes into the reserved
    // buffer.
    const int length = i2d_X509(handle(), nullptr);
    if (length <= 0) {
        ERR_clear_error();
        log(LOG_ERROR, "tls::X509", "writeToString", "Error while coding certificate to DER Format !");
        return String();
    }
    String der;
    // i2d_X509 moves the pointer it is given past the written bytes, so it gets a separate
    // variable.
    unsigned char* out = reinterpret_cast<unsigned char*>(der.reserve(static_cast<unsigned int>(length)));
    i2d_X509(handle(), &out);
    der.resize(static_cast<unsigned int>(length));
    return der;
}

bool X509Cert::readFromString(const String& der)
{
    // d2i_X509 likewise advances its input pointer, so it works on a local one.
    const unsigned char* in = reinterpret_cast<const unsigned char*>(der.array());
    X509* certificate = d2i_X509(nullptr, &in, static_cast<long>(der.length()));
    if (!take(certificate)) {
        log(LOG_ERROR, "tls.X509", "readFromString", "Error while decoding certificate from DER Format !");
        return false;
    }
    return true;
}

bool X509Cert::equals(const X509Cert& other) const
{
    // Also makes two objects without a certificate equal; an object with one and an object without
    // are unequal by the line below.
    if (m_priv == other.m_priv) {
        return true;
    }
    return valid() && other.valid() && X509_cmp(handle(), other.handle()) == 0;
}

X509Name X509Cert::getSubjectName() const
{
    // OpenSSL returns a pointer into the certificate here, not a new name. The certificate must be
    // loaded, since this getter, unlike save and toString, does not ask valid() first.
    return X509Name(X509_get_subject_name(handle()));
}

X509Name X509Cert::getIssuerName() const
{
    return X509Name(X509_get_issuer_name(handle()));
}

PublicKey X509Cert::getPublicKey() const
{
    // In contrast to the names, X509_get_pubkey returns a reference of its own, which has to be
    // released; it is handed to PublicKey.
    return PublicKey(X509_get_pubkey(handle()));
}

// Collects only the DNS entries of the extension; addresses and other kinds are passed over. A
// certificate without the extension gives an empty list.
Vector<String> X509Cert::getSubjectAlternativeName() const
{
    Vector<String> names;
    GENERAL_NAMES* general = static_cast<GENERAL_NAMES*>(
        X509_get_ext_d2i(handle(), NID_subject_alt_name, nullptr, nullptr));
    if (general == nullptr) {
        return names;
    }
    for (int i = 0; i < sk_GENERAL_NAME_num(general); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(general, i);
        if (name->type != GEN_DNS) {
            continue;
        }
        const unsigned char* data = ASN1_STRING_get0_data(name->d.dNSName);
        const int length = ASN1_STRING_length(name->d.dNSName);
        // A NUL inside a name could pass it off as a shorter one.
        if (std::memchr(data, '\0', static_cast<size_t>(length)) != nullptr) {
            // One such name discards the names already collected as well, so the caller sees no
            // alternative names at all; the break still leads to the free below.
            names.clear();
            break;
        }
        names.push_back(copy(reinterpret_cast<const char*>(data), static_cast<unsigned int>(length)));
    }
    GENERAL_NAMES_free(general);
    return names;
}

String X509Cert::getSubjectKeyIdentifier() const
{
    String text;
    // INT_MAX means up to the end of the value. A 20-byte identifier is stored in 22 bytes, and
    // skipping the first two gives 20 pairs, 59 characters with the colons.
    detail::readKeyIdentifier(handle(), NID_subject_key_identifier, subjectTexts, subjectKeyIdentifierStart,
                              INT_MAX, text);
    return text;
}

String X509Cert::getAuthorityKeyIdentifier() const
{
    String text;
    // The authority extension is a sequence that may carry the issuer's name and serial number
    // after the key identifier, so the number of bytes is limited here as well as the start.
    detail::readKeyIdentifier(handle(), NID_authority_key_identifier, authorityTexts,
                              detail::authorityKeyIdentifierStart, detail::maxKeyIdentifierBytes, text);
    return text;
}

String X509Cert::getNotBefore() const
{
    return asnTime2String(const_cast<ASN1_TIME*>(X509_get0_notBefore(handle())));
}

String X509Cert::getNotAfter() const
{
    return asnTime2String(const_cast<ASN1_TIME*>(X509_get0_notAfter(handle())));
}

bool X509Cert::isOutdated() const
{
    // A null time means now. An end date that cannot be read gives 0 and therefore counts as
    // outdated.
    return X509_cmp_time(X509_get0_notAfter(handle()), nullptr) <= 0;
}

bool X509Cert::isNotReady() const
{
    return X509_cmp_time(X509_get0_notBefore(handle()), nullptr) > 0;
}

bool X509Cert::alertExpired(int n) const
{
    std::time_t limit = std::time(nullptr) - static_cast<std::time_t>(n) * 14400;
    return X509_cmp_time(X509_get0_notAfter(handle()), &limit) <= 0;
}

bool X509Cert::isOldNuvoraPki() const
{
    if (!valid()) {
        log(LOG_ERROR, "tls.X509", "isV20", "x509 not valid !");
        return false;
    }
    // A certificate without the extension simply compares unequal, after readKeyIdentifier has
    // logged that it is missing.
    return getAuthorityKeyIdentifier() == oldPkiAuthorityKeyIdentifier;
}

// --- X509Store -----------------------------------------------------------

x509_store_st* X509Store::create()
{
    // The store is made on first use and later calls return the same one; after a failed
    // allocation the next call tries again. loadFile and loadDir use m_store directly, so create
    // has to come first.
    if (m_store == nullptr) {
        m_store = X509_STORE_new();
    }
    return m_store;
}

int X509Store::loadFile(const char* path, int type)
{
    const FileBio file(path);
    if (type == X509_FILETYPE_PEM) {
        // addPemToStore may report more than one added object; callers get just 1 or 0.
        return file.addPemToStore(m_store) > 0 ? 1 : 0;
    }
    if (type != X509_FILETYPE_ASN1 || file.bio() == nullptr) {
        return 0;
    }
    // A DER file is read as a single certificate, while the PEM branch leaves the whole file to
    // addPemToStore.
    X509* certificate = d2i_X509_bio(file.bio(), nullptr);
    const int added = certificate != nullptr && X509_STORE_add_cert(m_store, certificate) == 1 ? 1 : 0;
    // The store holds a reference of its own after a successful add, so the local one is released
    // in either case; null is accepted.
    X509_free(certificate);
    ERR_clear_error();
    return added;
}

int X509Store::loadDir(const char* path, int type)
{
    // The lookup belongs to the store and is not freed here. It opens files only when a
    // verification needs them, under names built from the subject's hash, so a result of 1 does
    // not say that the directory holds any certificates.
    X509_LOOKUP* lookup = X509_STORE_add_lookup(m_store, X509_LOOKUP_hash_dir());
    return lookup == nullptr ? 0 : X509_LOOKUP_add_dir(lookup, path, type);
}

// --- Times -----------------------------------------------------------------

String asnTime2String(asn1_string_st* time)
{
    // English month names are kept here so that the output does not depend on the locale. As an
    // example, the UTC time 240105123000Z becomes "Jan  5 12:30:00 2024 GMT".
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (time == nullptr) {
        return String();
    }
    const int type = ASN1_STRING_type(time);
    const unsigned char* text = ASN1_STRING_get0_data(time);
    const int length = ASN1_STRING_length(time);
    // The year's digits, then month, day, hour and minute in pairs.
    const int yearDigits = type == V_ASN1_UTCTIME ? 2 : type == V_ASN1_GENERALIZEDTIME ? 4 : 0;
    // The text must reach at least to the minutes: 10 characters with a two-digit year, 12 with a
    // four-digit one. This check also keeps the digit tests below within the data.
    if (yearDigits == 0 || length < yearDigits + 8) {
        return String();
    }
    // Both forms have an even number of digits up to the minutes, so stepping by two checks a
    // four-digit year as two pairs.
    for (int i = 0; i < yearDigits + 8; i += 2) {
        if (!isDigitPair(text + i)) {
            return String();
        }
    }
    int year = yearDigits == 2 ? pairValue(text) : pairValue(text) * 100 + pairValue(text + 2);
    if (yearDigits == 2) {
        // Two-digit years follow the rule for certificates: 49 means 2049 and 50 means 1950.
        year += year < 50 ? 2000 : 1900;
    }
    const unsigned char* rest = text + yearDigits;
    const int month = pairValue(rest);
    // The month is used as an index into the table, so it must be from 1 to 12; the other fields
    // are only printed.
    if (month < 1 || month > 12) {
        return String();
    }
    // Seconds are optional: for 2401051230Z the length is 11, below the 12 needed, and they are
    // shown as 00.
    const int seconds = length >= yearDigits + 10 && isDigitPair(rest + 8) ? pairValue(rest + 8) : 0;
    char out[64];
    // The last character exists because of the length check above. Only a time ending in Z is
    // marked as GMT; another ending gets no zone, and the time is not converted.
    std::snprintf(out, sizeof out, "%s %2d %02d:%02d:%02d %d%s", months[month - 1], pairValue(rest + 2),
                  pairValue(rest + 4), pairValue(rest + 6), seconds, year, text[length - 1] == 'Z' ? " GMT" : "");
    return copy(out);
}

}  // namespace tls
}  // namespace z2iveroded
