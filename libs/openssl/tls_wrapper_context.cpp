// TLS::Context: making the OpenSSL context and filling it with versions,
// options, certificates, keys, trusted CAs and key-exchange parameters.
#include "libs/openssl/tls_wrapper.h"

#include "libs/base/check.h"
#include "libs/base/file.h"
#include "libs/base/log.h"
#include "libs/base/serializelist.h"
#include "libs/base/stringaddition.h"
#include "libs/base/thread.h"
#include "libs/openssl/filebio.h"

#include <openssl/dh.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>

#include <cstring>

namespace z2iveroded {
namespace tls {

namespace {

// The context's check names the unit, libs/openssl/tls_wrapper, whose
// context operations this file holds.
const char unitFile[] = "tls_wrapper.cpp";

// OpenSSL 1.0 option bits by name, as the system sets and reports them.
const long noSslv2 = 0x01000000L;
const long noSslv3 = 0x02000000L;
const long noTlsv1 = 0x04000000L;
const long noTlsv1_1 = 0x10000000L;
// The two single-use bits are absent from keptOptionBits, so setting them changes the reported
// mask in m_options and nothing inside OpenSSL.
const long singleEcdhUse = 0x00080000L;
const long singleDhUse = 0x00100000L;

// The 1.0 bits whose meaning OpenSSL 3 keeps at the same value: legacy
// server connect, TLS extension padding, the Safari ECDHE-ECDSA bug, no
// empty fragments, no MTU query, cookie exchange, no ticket, the AnyConnect
// version, no resumption on renegotiation, no compression, unsafe legacy
// renegotiation, server cipher preference, the rollback bug, no SSLv3, no
// TLS 1.0, no TLS 1.2, no TLS 1.1 and the CryptoPro extension bug. The
// others were dropped and their values reused, some to weaken security
// (bit 0 now turns off the extended master secret): they never reach
// OpenSSL.
const long keptOptionBits = 0x4L | 0x10L | 0x40L | 0x800L | 0x1000L | 0x2000L | 0x4000L | 0x8000L |
                            0x10000L | 0x20000L | 0x40000L | 0x400000L | 0x800000L | noSslv3 | noTlsv1 |
                            0x08000000L | noTlsv1_1 | 0x80000000L;

// The bits are added to baseOptions, so an entry states what its version rules out on top of the
// common mask.
struct VersionEntry {
    const char* name;
    long options;
};

// Each name sets a lowest version by forbidding the older ones; newer versions stay open. With
// baseOptions 0x810003ff, "tls1" gives 0x830003ff, "tls1.1" gives 0x870003ff and "tls1.2" gives
// 0x970003ff.
const VersionEntry versions[] = {
    {"tls1", noSslv3},
    {"tlsv1", noSslv3},
    {"tls1.1", noSslv3 | noTlsv1},
    {"tlsv1.1", noSslv3 | noTlsv1},
    {"tls1.2", noSslv3 | noTlsv1 | noTlsv1_1},
    {"tlsv1.2", noSslv3 | noTlsv1 | noTlsv1_1},
};

// The result points into the static table, so it stays valid and is not freed. Null means an
// unknown name, for which the constructor picks a fallback.
const VersionEntry* findVersion(const String& name)
{
    for (const VersionEntry& entry : versions) {
        if (name == entry.name) {
            return &entry;
        }
    }
    return nullptr;
}

// Must be asked before findVersion: these names are missing from the table and would otherwise be
// reported as unknown and turned into "tlsv1".
bool isDatagramVersion(const String& name)
{
    return name == "dtlsv1" || name == "dtlsv1old";
}

void contextError(const char* function, const String& text)
{
    log(LOG_ERROR, "tls.TLS.Context", function, text);
}

// Whether the certificates of the file went into the context's store.
bool loadPem(SSL_CTX* context, const FileBio& file)
{
    // The store still belongs to the context, since SSL_CTX_get_cert_store adds no reference; it
    // must not be freed here. A file that yields no certificate counts as a failure.
    return file.addPemToStore(SSL_CTX_get_cert_store(context)) > 0;
}

// The end of a PEM file's certificates: the reader found no further block.
bool isEndOfPem(unsigned long error)
{
    // Both library and reason are compared because reason numbers repeat between OpenSSL's
    // libraries. Any other error means a block was found but could not be read.
    return ERR_GET_LIB(error) == ERR_LIB_PEM && ERR_GET_REASON(error) == PEM_R_NO_START_LINE;
}

// The subject names of the file's certificates, each once, in order; null
// when the file holds none or cannot be read.
STACK_OF(X509_NAME)* subjectNames(const FileBio& file)
{
    // The list is made after the first certificate has been read, so a null result tells the
    // caller that there was none.
    STACK_OF(X509_NAME)* names = nullptr;
    while (file.bio() != nullptr) {
        X509* certificate = PEM_read_bio_X509(file.bio(), nullptr, nullptr, nullptr);
        if (certificate == nullptr) {
            break;
        }
        // The subject name belongs to the certificate, which is freed on the next line, so the
        // list needs a copy of its own.
        X509_NAME* name = X509_NAME_dup(X509_get_subject_name(certificate));
        X509_free(certificate);
        if (names == nullptr) {
            names = sk_X509_NAME_new_null();
        }
        // A failed allocation is treated like a duplicate: the search is skipped and the name is
        // freed below instead of being pushed. Subjects A, B, A leave the list A, B.
        bool known = name == nullptr || names == nullptr;
        for (int i = 0; !known && i < sk_X509_NAME_num(names); ++i) {
            known = X509_NAME_cmp(sk_X509_NAME_value(names, i), name) == 0;
        }
        if (known || sk_X509_NAME_push(names, name) == 0) {
            X509_NAME_free(name);
        }
    }
    // The loop normally ends with a failed read, which leaves an error on the thread's queue. Left
    // there, it could be taken for the failure of a later TLS call.
    ERR_clear_error();
    return names;
}

}  // namespace

namespace detail {

// Translates in one direction, by masking. The "tls1.2" mask 0x970003ff becomes 0x96000054: the
// NO_SSLv2 bit and the dropped workaround bits disappear, the three version bits stay.
uint64_t opensslOptions(long options)
{
    return static_cast<uint64_t>(static_cast<unsigned long>(options & keptOptionBits));
}

}  // namespace detail

TLS::Context::Context()
    : m_context(nullptr), m_crls(nullptr), m_sessionIdContext(), m_acceptExpiredCert(false), m_options(0)
{
}

// Three outcomes: a known version, an unknown one replaced by "tlsv1", or a datagram name that
// leaves m_context null. Since nothing is thrown, the caller has to test valid() before using the
// operations that need a context.
TLS::Context::Context(const String& version)
    : m_context(nullptr),
      m_crls(nullptr),
      m_sessionIdContext(),
      m_acceptExpiredCert(false),
      m_version(version.clone()),
      m_options(baseOptions)
{
    if (!isDatagramVersion(version)) {
        const VersionEntry* entry = findVersion(version);
        if (entry != nullptr) {
            m_options |= entry->options;
        } else {
            m_version = "tlsv1";
            m_options |= noSslv3;
            log(LOG_ERROR, "TLS::Context", "Context",
                String("unknown TLS version :") + version + " using TLS 1.0 and later instead");
        }
        // Despite its name this method negotiates the highest version both sides support, for
        // clients and servers alike. The lower limit therefore comes from the option bits set
        // below.
        m_context = SSL_CTX_new(SSLv23_method());
    }
    log(LOG_TRACE, "Tls::Context", "Context", String("creating context ") + m_version);
    if (m_context == nullptr) {
        // For a datagram name a null context is the expected result, so no error is logged;
        // otherwise SSL_CTX_new has failed and the error queue says why.
        if (!isDatagramVersion(version)) {
            log(LOG_ERROR, "TLS::Context", "Context", String("cannot create context: ") + TLS::getErrors());
        }
        return;
    }
    // OpenSSL adds these bits to those it turns on by default, so its own mask can hold bits that
    // getOptions does not report.
    SSL_CTX_set_options(m_context, detail::opensslOptions(m_options));
    // A server that verifies its peers needs a session id context, as OpenSSL otherwise refuses to
    // resume their sessions.
    SSL_CTX_set_session_id_context(m_context, m_sessionIdContext, sizeof m_sessionIdContext);
}

// Copies the pointers without taking references. The option mask and the expired-certificate flag
// become separate, however: setOptions on one copy affects the shared OpenSSL context but leaves
// the other copy's getOptions unchanged.
TLS::Context::Context(const Context& other)
    : m_context(other.m_context),
      m_crls(other.m_crls),
      m_certificate(other.m_certificate),
      m_acceptExpiredCert(other.m_acceptExpiredCert),
      m_version(other.m_version),
      m_options(other.m_options)
{
    std::memcpy(m_sessionIdContext, other.m_sessionIdContext, sizeof m_sessionIdContext);
    if (m_context != nullptr) {
        SSL_CTX_set_session_id_context(m_context, m_sessionIdContext, sizeof m_sessionIdContext);
    }
}

// Frees nothing this object held before, so a context that no other copy shares must be destroyed
// first. Assigning an object to itself is harmless; memmove allows for the overlapping array.
TLS::Context& TLS::Context::operator=(const Context& other)
{
    m_context = other.m_context;
    m_crls = other.m_crls;
    m_certificate = other.m_certificate;
    std::memmove(m_sessionIdContext, other.m_sessionIdContext, sizeof m_sessionIdContext);
    m_acceptExpiredCert = other.m_acceptExpiredCert;
    m_version = other.m_version;
    m_options = other.m_options;
    if (m_context != nullptr) {
        SSL_CTX_set_session_id_context(m_context, m_sessionIdContext, sizeof m_sessionIdContext);
    }
    return *this;
}

// The default arguments are evaluated where the call is written, so the failed check names the
// calling operation and its line, not this helper.
SSL_CTX* TLS::Context::requireContext(const char* function, int line) const
{
    stopUnless(m_context != nullptr, "m_context", function, unitFile, line);
    return m_context;
}

// Works without a context too, since SSL_CTX_free ignores null, and clearing the pointer makes
// valid() false. OpenSSL counts references: connections still open hold their own, and the OpenSSL
// context lives until the last of them is freed.
void TLS::Context::destroy()
{
    replaceCrls(nullptr);
    SSL_CTX_free(m_context);
    m_context = nullptr;
}

// Returns the mask in 1.0 bits, not OpenSSL's answer. Adding 0x00080000 to a "tls1.2" context
// returns 0x970803ff, while the translated mask passed to OpenSSL is 0.
long TLS::Context::setOptions(long options)
{
    m_options |= options;
    SSL_CTX_set_options(requireContext(), detail::opensslOptions(options));
    return m_options;
}

void TLS::Context::reactivateSslv2()
{
    m_options &= ~noSslv2;
    // NO_SSLv2 translates to 0, so this call clears nothing in OpenSSL; the visible effect is in
    // getOptions, where 0x970003ff becomes 0x960003ff.
    SSL_CTX_clear_options(requireContext(), detail::opensslOptions(noSslv2));
}

int TLS::Context::setReadAhead(int n)
{
    // The control call returns the previous read-ahead setting, not a success flag.
    return static_cast<int>(SSL_CTX_ctrl(requireContext(), SSL_CTRL_SET_READ_AHEAD, n, nullptr));
}

// This is the number of sessions now in the context's internal cache; the counters below add up
// events over all connections of the shared OpenSSL context.
long TLS::Context::getSessionNumber() { return SSL_CTX_sess_number(requireContext()); }
long TLS::Context::getSessionConnect() { return SSL_CTX_sess_connect(requireContext()); }
long TLS::Context::getSessionConnectGood() { return SSL_CTX_sess_connect_good(requireContext()); }
long TLS::Context::getSessionAccept() { return SSL_CTX_sess_accept(requireContext()); }
long TLS::Context::getSessionAcceptGood() { return SSL_CTX_sess_accept_good(requireContext()); }
long TLS::Context::getSessionHits() { return SSL_CTX_sess_hits(requireContext()); }
long TLS::Context::getSessionMisses() { return SSL_CTX_sess_misses(requireContext()); }
long TLS::Context::getSessionTimeouts() { return SSL_CTX_sess_timeouts(requireContext()); }

// As OpenSSL's own loader by name: the first certificate is the context's,
// the ones after it its chain, read with the context's password callback.
int TLS::Context::useCertificateChainFile(const char* file)
{
    SSL_CTX* context = requireContext();
    ERR_clear_error();  // the chain's end is told by the last error
    const FileBio pem(file);
    pem_password_cb* callback = SSL_CTX_get_default_passwd_cb(context);
    void* userdata = SSL_CTX_get_default_passwd_cb_userdata(context);
    X509* certificate = pem.bio() == nullptr ? nullptr : PEM_read_bio_X509_AUX(pem.bio(), nullptr, callback, userdata);
    // The order matters: installing the certificate makes it the current one, and the chain
    // cleared next is that certificate's. Without the clearing, a second load would append to the
    // old chain. The context takes its own reference, so the local one is freed either way.
    int result = certificate != nullptr && SSL_CTX_use_certificate(context, certificate) == 1 &&
                 SSL_CTX_clear_chain_certs(context) == 1;
    X509_free(certificate);
    // For a file with one certificate and two CAs, two rounds add the CAs and the third finds no
    // further block, which ends the loop with 1. A damaged block ends it with 0.
    while (result == 1) {
        X509* authority = PEM_read_bio_X509(pem.bio(), nullptr, callback, userdata);
        if (authority == nullptr) {
            result = isEndOfPem(ERR_peek_last_error()) ? 1 : 0;
            break;
        }
        // On success the context owns the CA certificate, so it is freed here only after a
        // refusal.
        if (SSL_CTX_add0_chain_cert(context, authority) != 1) {
            X509_free(authority);
            result = 0;
        }
    }
    ERR_clear_error();
    return result;
}

int TLS::Context::usePrivateKeyFile(const char* file)
{
    SSL_CTX* context = requireContext();
    const FileBio pem(file);
    EVP_PKEY* key = pem.bio() == nullptr ? nullptr
                                         : PEM_read_bio_PrivateKey(pem.bio(), nullptr, SSL_CTX_get_default_passwd_cb(context),
                                                                   SSL_CTX_get_default_passwd_cb_userdata(context));
    // OpenSSL refuses a key that does not match an installed certificate of the same type, so load
    // the certificate before its key. The context holds its own reference to an accepted key.
    const int result = key != nullptr && SSL_CTX_use_PrivateKey(context, key) == 1 ? 1 : 0;
    EVP_PKEY_free(key);
    ERR_clear_error();
    return result;
}

int TLS::Context::useCertificateFile(const char* file, const char* password)
{
    SSL_CTX* context = requireContext();
    // The member is loaded first because getCertificate reports it; the context then takes its own
    // reference to the same certificate.
    if (!m_certificate.loadFromPem(file, password)) {
        return 0;
    }
    return SSL_CTX_use_certificate(context, m_certificate.handle());
}

int TLS::Context::usePkcs12File(const char* file, const char* password)
{
    static const char* const function = "usePkcs12File";
    SSL_CTX* context = requireContext();
    const FileBio in(file);
    if (in.bio() == nullptr) {
        contextError(function, "cannot open file");
        return 0;
    }
    PKCS12* pkcs12 = d2i_PKCS12_bio(in.bio(), nullptr);
    if (pkcs12 == nullptr) {
        ERR_clear_error();
        contextError(function, "cannot parse pkcs12");
        return 0;
    }
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    STACK_OF(X509)* chain = nullptr;
    const int parsed = PKCS12_parse(pkcs12, password, &key, &certificate, &chain);
    PKCS12_free(pkcs12);
    if (parsed != 1) {
        contextError(function, "cannot parse pkcs12");
        char text[2048];
        TLS::getStringError(static_cast<long>(ERR_get_error()), text, sizeof text);
        ERR_clear_error();
        contextError(function, copy(text));
        return 0;
    }
    // The wrapper takes the certificate over, which is why the clean-up at the end frees the key
    // and the chain but not the certificate.
    X509Cert installed(certificate);
    int result = 0;
    // The certificate goes in before the key, so that the key is checked against it. A file
    // lacking either one leaves a null pointer, which OpenSSL refuses, and the result stays 0.
    if (SSL_CTX_use_certificate(context, certificate) != 1) {
        contextError(function, "cannot use certificate");
    } else if (SSL_CTX_use_PrivateKey(context, key) != 1) {
        contextError(function, "cannot use private key");
    } else {
        m_certificate = installed;
        X509_STORE* store = SSL_CTX_get_cert_store(context);
        // Without CA certificates the chain is null and its count is -1, so the loop does not run.
        // The store takes its own references, and the whole chain can be freed below.
        for (int i = 0; i < sk_X509_num(chain); ++i) {
            X509* authority = sk_X509_value(chain, i);
            if (authority != nullptr) {
                X509_STORE_add_cert(store, authority);
            }
        }
        result = 1;
    }
    ERR_clear_error();
    EVP_PKEY_free(key);
    sk_X509_pop_free(chain, X509_free);
    return result;
}

// Call this before loading an encrypted key, because the loaders fetch the callback from the
// context at that moment. The stored address is that of the PasswordCallback base, the type to
// which defaultPasswordCallback casts it back.
void TLS::Context::setDefaultPasswordCallback(PasswordCallback& callback)
{
    SSL_CTX* context = requireContext();
    SSL_CTX_set_default_passwd_cb(context, defaultPasswordCallback);
    SSL_CTX_set_default_passwd_cb_userdata(context, &callback);
}

int TLS::Context::defaultPasswordCallback(char* buffer, int size, int rwflag, void* userdata)
{
    try {
        return static_cast<PasswordCallback*>(userdata)->onPassword(buffer, size, rwflag);
    } catch (...) {
        // The callback may wait for a user: a forced stop unwinds on. Nothing
        // else may, since OpenSSL's frames lie between here and the caller.
        if (catchingForcedStop()) {
            throw;
        }
        return 0;
    }
}

bool TLS::Context::setAllowedCaFile(const char* file)
{
    SSL_CTX* context = requireContext();
    STACK_OF(X509_NAME)* names = subjectNames(FileBio(file));
    if (names == nullptr) {
        return false;
    }
    // The context takes the list over and frees the one it had, so names must not be freed here.
    // When the file gives no names, the earlier list stays in force.
    SSL_CTX_set_client_CA_list(context, names);
    return true;
}

int TLS::Context::loadCaFile(const String& file)
{
    static const char* const function = "loadCaFile";
    SSL_CTX* context = requireContext();
    const FileBio pem(file.str());
    // Tested apart from loading so that the log distinguishes a missing or non-regular file from
    // one without usable certificates.
    if (pem.kind() != FileKind::Regular) {
        contextError(function, String("ca file does not exist: ") + file);
        return 0;
    }
    if (!loadPem(context, pem)) {
        contextError(function, String("cannot load ca file: ") + file);
        return 0;
    }
    log(LOG_TRACE, "tls.TLS.Context", function, String("load ca file: ") + file);
    return 1;
}

int TLS::Context::loadCaDir(const String& dir)
{
    static const char* const function = "loadCaDir";
    SSL_CTX* context = requireContext();
    if (!File::isDirectory(dir)) {
        log(LOG_TRACE, "TLS.Context", function, String("can not use ca directory: ") + dir);
        return 0;
    }
    List<String> names;
    File::getRecursiveFilesList(dir, names, String::null);
    // A bad file is logged and the rest are still tried: with three files of which one is bad, two
    // are loaded and the result is 1. An empty directory also gives 1.
    for (const String& name : names) {
        if (loadPem(context, FileBio(String(dir + "/" + name).str()))) {
            log(LOG_TRACE, "tls.TLS.Context", function, String("load ca file: ") + name);
        } else {
            contextError(function, String("cannot load ca file: ") + name);
        }
    }
    return 1;
}

bool TLS::Context::loadDHFile(const String& file)
{
    static const char* const function = "loadDHFile";
    // Checked here, before the file is opened, so that a missing context is reported under this
    // function's name rather than that of setOptions.
    requireContext();
    const FileBio in(file.str());
    if (in.kind() != FileKind::Regular) {
        contextError(function, String("dh file does not exist: ") + file);
        return false;
    }
    setOptions(singleDhUse);
    if (in.bio() == nullptr) {
        contextError(function, String("a problem occured when opening dhfile: ") + file);
        return false;
    }
    // A file without DH parameters gives a null handle. OpenSSL refuses it in setTmpDH, so this
    // case ends in the same error line as rejected parameters.
    DH parameters(PEM_read_bio_DHparams(in.bio(), nullptr, nullptr, nullptr));
    // OpenSSL keeps a copy of what it accepts, so the parameters read are
    // freed either way.
    const bool accepted = setTmpDH(parameters) == 1;
    DH_free(parameters);
    ERR_clear_error();
    if (!accepted) {
        contextError(function, "couldn't set DH parameters");
    }
    return accepted;
}

long TLS::Context::setTmpDH(DH& dh)
{
    // Gives 1 when accepted; OpenSSL also refuses parameters too weak for its security level.
    return SSL_CTX_ctrl(requireContext(), SSL_CTRL_SET_TMP_DH, 0, dh.handle());
}

// The curve becomes the context's whole list of supported groups, so a second call replaces the
// first curve instead of adding another.
bool TLS::Context::loadECDHCurve(const String& name)
{
    static const char* const function = "loadECDHCurve";
    SSL_CTX* context = requireContext();
    const int nid = OBJ_sn2nid(name.str());
    if (nid == NID_undef) {
        contextError(function, "Unknown curve name");
        return false;
    }
    // The short-name table covers more than curves: "SHA256" has a number too, passes the test
    // above and fails here.
    EC_KEY* key = EC_KEY_new_by_curve_name(nid);
    if (key == nullptr) {
        ERR_clear_error();
        contextError(function, "Error while creating the curve");
        return false;
    }
    setOptions(singleEcdhUse);
    // OpenSSL takes the curve from the key and keeps no reference to it.
    const bool accepted = SSL_CTX_ctrl(context, SSL_CTRL_SET_TMP_ECDH, 0, key) == 1;
    EC_KEY_free(key);
    ERR_clear_error();
    if (!accepted) {
        contextError(function, String("OpenSSL refused the curve ") + name);
    }
    return accepted;
}

long TLS::Context::setTmpRSA(RSA&)
{
    requireContext();
    // What OpenSSL 3 keeps of SSL_CTX_set_tmp_rsa: a macro that accepts.
    return 1;
}

int TLS::Context::setCipherList(const char* list)
{
    // Gives 1 as soon as one cipher of the list is usable; unknown names are skipped. The list
    // governs TLS 1.2 and below, as OpenSSL configures the TLS 1.3 suites separately.
    const int result = SSL_CTX_set_cipher_list(requireContext(), list);
    ERR_clear_error();
    return result;
}

void TLS::Context::activateSessionCache()
{
    // OpenSSL's default caches sessions for servers alone. This mode adds the client side, where a
    // session must still be set on a new connection explicitly to be resumed.
    SSL_CTX_set_session_cache_mode(requireContext(), SSL_SESS_CACHE_BOTH);
}

}  // namespace tls
}  // namespace z2iveroded
