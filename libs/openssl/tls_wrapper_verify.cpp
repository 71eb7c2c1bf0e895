// TLS::Context: peer certificate verification and the list of revocation
// lists with its day delays.
#include "libs/openssl/tls_wrapper.h"

#include "libs/base/check.h"
#include "libs/base/file.h"
#include "libs/base/log.h"
#include "libs/base/stringaddition.h"
#include "libs/base/thread.h"
#include "libs/openssl/filebio.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <ctime>

namespace z2iveroded {
namespace tls {

namespace {

const long secondsPerDay = 86400;

// X509_NAME_oneline cuts the name to what fits in the buffer, 255 characters and the NUL, so the
// result suits log lines and not comparisons.
String oneLine(X509_NAME* name)
{
    char text[256];
    return copy(X509_NAME_oneline(name, text, sizeof text));
}

// During a handshake OpenSSL stores the SSL object in the store context's ex data under this
// index. A context that belongs to no connection gives null, which the verify callbacks turn into
// a failed check.
SSL* connectionOf(X509_STORE_CTX* context)
{
    return static_cast<SSL*>(X509_STORE_CTX_get_ex_data(context, SSL_get_ex_data_X509_STORE_CTX_idx()));
}

// Whether the certificate's basic constraints say CA; absent: whether it
// has the extension at all.
struct BasicConstraints {
    bool present;
    bool ca;
};

BasicConstraints basicConstraintsOf(X509* certificate)
{
    // X509_get_ext_d2i allocates a decoded structure that belongs to this function, so both flags
    // are read out before it is freed. Freeing null does nothing, which covers a certificate
    // without the extension.
    BASIC_CONSTRAINTS* constraints =
        static_cast<BASIC_CONSTRAINTS*>(X509_get_ext_d2i(certificate, NID_basic_constraints, nullptr, nullptr));
    const BasicConstraints result{constraints != nullptr, constraints != nullptr && constraints->ca != 0};
    BASIC_CONSTRAINTS_free(constraints);
    return result;
}

bool issuerAllowed(STACK_OF(X509_NAME)* allowed, X509_NAME* issuer)
{
    // X509_NAME_cmp compares canonical forms, so names that differ just in letter case or in runs
    // of spaces still match.
    for (int i = 0; i < sk_X509_NAME_num(allowed); ++i) {
        if (X509_NAME_cmp(sk_X509_NAME_value(allowed, i), issuer) == 0) {
            return true;
        }
    }
    return false;
}

// Decides for the certificate OpenSSL is currently reporting: 1 lets the verification go on, 0
// ends it with the error held in the context.
int verifyIssuer(int ok, X509_STORE_CTX* context)
{
    // An error OpenSSL has already found must stand, because returning 1 here would override it.
    if (ok == 0) {
        return 0;
    }
    X509* certificate = X509_STORE_CTX_get_current_cert(context);
    const BasicConstraints constraints = basicConstraintsOf(certificate);
    // CA certificates pass, and so do certificates of the chain without
    // the extension; the peer's own certificate never escapes the list.
    if (constraints.ca || (!constraints.present && X509_STORE_CTX_get_error_depth(context) > 0)) {
        return 1;
    }
    SSL* connection = connectionOf(context);
    if (connection == nullptr) {
        X509_STORE_CTX_set_error(context, X509_V_ERR_OUT_OF_MEM);
        return 0;
    }
    STACK_OF(X509_NAME)* allowed = SSL_CTX_get_client_CA_list(SSL_get_SSL_CTX(connection));
    // Without a configured list of CA names there is no restriction on issuers, and OpenSSL's own
    // verdict, nonzero at this point, is passed through.
    if (allowed == nullptr || sk_X509_NAME_num(allowed) == 0) {
        return ok;
    }
    X509_NAME* issuer = X509_get_issuer_name(certificate);
    if (issuerAllowed(allowed, issuer)) {
        return 1;
    }
    log(LOG_ERROR, "TLS.Context", "verifyCallback",
        "issuer " + oneLine(issuer) + " is not allowed(cert=" + oneLine(X509_get_subject_name(certificate)) + ")");
    // OpenSSL itself found nothing wrong with this certificate, so the reason has to be set here
    // for the rejection to be reported as an invalid CA.
    X509_STORE_CTX_set_error(context, X509_V_ERR_INVALID_CA);
    return 0;
}

// Forgives expiry and nothing else: any other error arrives with ok at 0 and verifyIssuer hands
// that back. An expired certificate must still pass the issuer check afterwards.
int verifyIssuerOfExpired(int ok, X509_STORE_CTX* context)
{
    if (X509_STORE_CTX_get_error(context) == X509_V_ERR_CERT_HAS_EXPIRED) {
        if (connectionOf(context) == nullptr) {
            X509_STORE_CTX_set_error(context, X509_V_ERR_OUT_OF_MEM);
            return 0;
        }
        log(LOG_ERROR, "tls.TLS.Context", "verifyNotExpiredCallback",
            "Certificate has expired " + oneLine(X509_get_subject_name(X509_STORE_CTX_get_current_cert(context))));
        // The stored error is reset along with ok; otherwise the verification result would still
        // report the expiry after the certificate was accepted.
        X509_STORE_CTX_set_error(context, X509_V_OK);
        ok = 1;
    }
    return verifyIssuer(ok, context);
}

// A new store holding what the CRL file holds, or null after an ERROR line
// (loadFailure) when it cannot be read.
X509_STORE* loadCrlStore(const FileBio& file, const char* function, const String& loadFailure)
{
    X509_STORE* store = X509_STORE_new();
    if (store == nullptr) {
        ERR_clear_error();
        log(LOG_ERROR, "tls.TLS.Context", function, "cannot create file lookup");
        return nullptr;
    }
    // On failure the store is freed here, so a caller owns a store only when the result is not
    // null.
    if (file.addPemToStore(store) == 0) {
        X509_STORE_free(store);
        log(LOG_ERROR, "tls.TLS.Context", function, loadFailure);
        return nullptr;
    }
    return store;
}

// The caller must hold TLSLock, and for as long as it uses the result, since another thread could
// otherwise unlink and delete the record. Paths are compared as plain text, so two spellings of
// the same file count as different records.
TLS::Context::Crl* findCrl(TLS::Context::Crl* crls, const String& path)
{
    for (TLS::Context::Crl* crl = crls; crl != nullptr; crl = crl->m_next) {
        if (crl->m_file == path) {
            return crl;
        }
    }
    return nullptr;
}

void revocationError(const String& crlName, const String& text)
{
    log(LOG_ERROR, "tls.TLS.Context", "isRevoked", crlName + text);
}

// 0 when the CRL may still be used, else 2 after an ERROR line.
int checkNextUpdate(X509_CRL* crl, int dayDelay, const String& crlName)
{
    const ASN1_TIME* nextUpdate = X509_CRL_get0_nextUpdate(crl);
    if (nextUpdate == nullptr) {
        revocationError(crlName, ": Bad next update field");
        return 2;
    }
    // A delay of -1 switches the age check off, but the CRL must still have a next update field,
    // because that was tested first.
    if (dayDelay == -1) {
        log(LOG_TRACE, "TLS", "verifyCallback", "CRL: no delay defined");
        return 0;
    }
    // The delay moves the limit back in time instead of moving the CRL's date forward. With a
    // delay of 3, a CRL whose next update was 2 days ago lies after the limit and is accepted; one
    // from 4 days ago is refused. The cast widens the day count before the multiplication.
    std::time_t limit = std::time(nullptr) - static_cast<std::time_t>(dayDelay) * secondsPerDay;
    // X509_cmp_time returns 0 for a time it cannot read, so such a CRL takes the refusing path
    // below, as does one exactly at the limit.
    if (X509_cmp_time(nextUpdate, &limit) > 0) {
        return 0;
    }
    revocationError(crlName, ": revoking all certificate until you get updated CRL");
    return 2;
}

// Serial numbers are unique only within one issuer, so the CRL passed in must come from the
// certificate's issuer, as revocationIn sees to by its lookup.
bool serialListed(X509_CRL* crl, X509* certificate)
{
    STACK_OF(X509_REVOKED)* revoked = X509_CRL_get_REVOKED(crl);
    const ASN1_INTEGER* serial = X509_get0_serialNumber(certificate);
    // A CRL that revokes nothing may have no list at all; the count is then -1 and the loop does
    // not run.
    for (int i = 0; i < sk_X509_REVOKED_num(revoked); ++i) {
        if (ASN1_INTEGER_cmp(X509_REVOKED_get0_serialNumber(sk_X509_REVOKED_value(revoked, i)), serial) == 0) {
            return true;
        }
    }
    return false;
}

// One CRL of the store by issuer name, held for a scope.
class CrlLookup {
public:
    // OpenSSL looks up CRLs by subject through a store context, so one is set up without a
    // certificate or chain, just for this query. Each step runs only if the ones before it
    // succeeded.
    CrlLookup(X509_STORE* store, X509_NAME* issuer) : m_context(X509_STORE_CTX_new()), m_object(X509_OBJECT_new())
    {
        m_found = m_context != nullptr && m_object != nullptr &&
                  X509_STORE_CTX_init(m_context, store, nullptr, nullptr) == 1 &&
                  X509_STORE_CTX_get_by_subject(m_context, X509_LU_CRL, issuer, m_object) > 0;
        // A lookup without a match is normal here, and errors left in the thread's queue could be
        // mistaken for failures of a later TLS call.
        ERR_clear_error();
    }
    ~CrlLookup()
    {
        X509_OBJECT_free(m_object);
        X509_STORE_CTX_free(m_context);
    }
    // The destructor frees both raw pointers, so a copy would free them a second time.
    CrlLookup(const CrlLookup&) = delete;
    CrlLookup& operator=(const CrlLookup&) = delete;

    // The CRL belongs to m_object, so the pointer must not be used after this CrlLookup is gone.
    X509_CRL* crl() const { return m_found ? X509_OBJECT_get0_X509_CRL(m_object) : nullptr; }

private:
    X509_STORE_CTX* m_context;
    X509_OBJECT* m_object;
    bool m_found;
};

// The revocation test against one record's store; 0 when it decides nothing.
int revocationIn(const TLS::Context::Crl& record, X509* certificate)
{
    const String name = record.m_file.rright('/');
    {
        // The certificate issued a CRL of the store itself.
        CrlLookup issued(record.m_store, X509_get_subject_name(certificate));
        if (issued.crl() != nullptr) {
            // The CRL carries this certificate's subject as its issuer name, but a name alone
            // proves nothing, so the signature is checked with the certificate's own key.
            if (X509_CRL_verify(issued.crl(), X509_get0_pubkey(certificate)) <= 0) {
                ERR_clear_error();
                revocationError(name, ": signature failure, connection rejected");
                return 3;
            }
            // A stale CRL rejects the issuing certificate itself, even when the certificates below
            // it are not listed in that CRL.
            const int usable = checkNextUpdate(issued.crl(), record.m_dayDelay, name);
            if (usable != 0) {
                return usable;
            }
        }
    }
    // This CRL's signature is not checked at this point; that happens in the block above when the
    // chain walk reaches the issuer's certificate. For a self-signed certificate subject and
    // issuer are equal, so both lookups ask for the same name.
    CrlLookup covering(record.m_store, X509_get_issuer_name(certificate));
    if (covering.crl() == nullptr) {
        return 0;
    }
    // Freshness comes before the serial number: an outdated CRL gives verdict 2 even for a
    // certificate it lists.
    const int usable = checkNextUpdate(covering.crl(), record.m_dayDelay, name);
    if (usable != 0) {
        return usable;
    }
    if (serialListed(covering.crl(), certificate)) {
        revocationError(name, ": certificate revoked: " + oneLine(X509_get_subject_name(certificate)));
        return 1;
    }
    return 0;
}

// The verification error of a revocation test's verdict.
int verificationErrorOf(int verdict)
{
    switch (verdict) {
    case 1:
        return X509_V_ERR_CERT_REVOKED;
    case 3:
        return X509_V_ERR_CRL_SIGNATURE_FAILURE;
    // Verdict 2 ends up here, which covers both a CRL past its limit and one without a next update
    // field.
    default:
        return X509_V_ERR_CRL_HAS_EXPIRED;
    }
}

// OpenSSL's chain verification, then the context's CRL list for every
// certificate of the verified chain. Called from within OpenSSL.
int verifyChainAndRevocation(X509_STORE_CTX* store, void* context)
{
    try {
        // Installing this callback replaces OpenSSL's built-in verification, so the ordinary chain
        // check has to be started explicitly. The issuer callbacks set by setVerify run inside
        // this call.
        const int verified = X509_verify_cert(store);
        if (verified <= 0) {
            return verified;
        }
        // The chain is borrowed from the store context and must not be freed. It starts with the
        // peer's certificate at depth 0 and goes up through its issuers.
        STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(store);
        for (int depth = 0; depth < sk_X509_num(chain); ++depth) {
            X509* certificate = sk_X509_value(chain, depth);
            const int verdict = static_cast<const TLS::Context*>(context)->isRevoked(certificate);
            if (verdict != 0) {
                // Certificate, depth and error are set together so that whoever reads the result
                // sees which certificate of the chain was refused and why.
                X509_STORE_CTX_set_current_cert(store, certificate);
                X509_STORE_CTX_set_error_depth(store, depth);
                X509_STORE_CTX_set_error(store, verificationErrorOf(verdict));
                return 0;
            }
        }
        return 1;
    } catch (...) {
        // Loading a CRL file or logging may end in a forced stop: it unwinds
        // on. Nothing else crosses OpenSSL's frames; a check that cannot
        // finish fails.
        if (catchingForcedStop()) {
            throw;
        }
        X509_STORE_CTX_set_error(store, X509_V_ERR_UNSPECIFIED);
        return 0;
    }
}

}  // namespace

TLS::Context::Crl::~Crl()
{
    X509_STORE_free(m_store);
    // The records after this one, without recursion.
    Crl* next = m_next;
    while (next != nullptr) {
        Crl* after = next->m_next;
        // The link is cut before the delete so that the nested destructor finds no successor. For
        // records A, B and C, deleting A frees B and then C from this one loop, and a long list
        // cannot exhaust the stack.
        next->m_next = nullptr;
        delete next;
        next = after;
    }
}

// The callback is chosen from m_acceptExpiredCert at the moment of this call, so a later change of
// the flag takes effect only after another setVerify.
void TLS::Context::setVerify(int mode)
{
    SSL_CTX_set_verify(requireContext(), mode, m_acceptExpiredCert ? verifyNotExpiredCallback : verifyCallback);
}

// OpenSSL keeps the plain this pointer as the callback's argument, so the Context must stay alive
// and in place while its SSL_CTX can still verify peers.
void TLS::Context::checkRevocation()
{
    SSL_CTX_set_cert_verify_callback(requireContext(), verifyChainAndRevocation, this);
}

void TLS::Context::setVerifyDepth(int depth)
{
    SSL_CTX_set_verify_depth(requireContext(), depth);
}

int TLS::Context::verifyCallback(int ok, X509_STORE_CTX* context)
{
    try {
        return verifyIssuer(ok, context);
    } catch (...) {
        // A forced stop unwinds on; nothing else crosses OpenSSL's frames,
        // and a check that cannot finish fails.
        if (catchingForcedStop()) {
            throw;
        }
        return 0;
    }
}

int TLS::Context::verifyNotExpiredCallback(int ok, X509_STORE_CTX* context)
{
    try {
        return verifyIssuerOfExpired(ok, context);
    } catch (...) {
        if (catchingForcedStop()) {
            throw;
        }
        return 0;
    }
}

// Takes ownership of the new list, which may be null, and deletes the old one. The swap happens
// under the lock but the freeing after it: isRevoked holds the lock for its whole walk, so no
// reader can still be using the old records.
void TLS::Context::replaceCrls(Crl* crls)
{
    Crl* previous;
    {
        TLSLock lock;
        previous = m_crls;
        m_crls = crls;
    }
    delete previous;
}

// The new record replaces the whole list, not just an entry with the same path. When the file is
// missing or cannot be loaded, the current list stays as it was.
int TLS::Context::loadCrlFile(const String& path)
{
    const FileBio file(path.str());
    if (file.kind() != FileKind::Regular) {
        log(LOG_ERROR, "tls.TLS.Context", "loadCrlFile", "crl file does not exist: " + path);
        return 0;
    }
    X509_STORE* store = loadCrlStore(file, "loadCrlFile", "cannot load crl file");
    if (store == nullptr) {
        return 0;
    }
    Crl* record = new Crl;
    record->m_store = store;
    record->m_file = path.clone();
    // The delay is taken from the old list, so it must be read before replaceCrls deletes that
    // list. This keeps a delay set earlier for the same path across a reload.
    record->m_dayDelay = getCrlDayDelay(path);
    replaceCrls(record);
    return 1;
}

// Builds a complete new list first and swaps it in at the end, so a concurrent verification sees
// either the old set or the new one. Files that do not load are logged and skipped without
// changing the result.
int TLS::Context::loadCrlDir(const String& dir)
{
    if (!File::isDirectory(dir)) {
        log(LOG_ERROR, "tls.TLS.Context", "loadCrlDir", "crl directory does not exist: " + dir);
        return 0;
    }
    List<String> names;
    File::getRecursiveFilesList(dir, names, String::null);
    Crl* crls = nullptr;
    for (const String& name : names) {
        const String path = dir + "/" + name;
        X509_STORE* store = loadCrlStore(FileBio(path.str()), "loadCrlDir", "cannot load crl file: " + name);
        if (store == nullptr) {
            continue;
        }
        log(LOG_TRACE, "tls.TLS.Context", "loadCrlDir", "load crl file: " + name);
        Crl* record = new Crl;
        record->m_store = store;
        record->m_file = path.clone();
        record->m_dayDelay = getCrlDayDelay(path);
        // Each record goes in front of the ones before it, so the list ends up in the reverse of
        // the order in which the names were found.
        record->m_next = crls;
        crls = record;
    }
    replaceCrls(crls);
    return 1;
}

// Sets the delay of a CRL and loads its file again, adding a record if the path is new. A days
// value of -1 means the CRL never goes stale.
bool TLS::Context::setCrlDayDelay(const String& path, int days)
{
    {
        TLSLock lock;
        Crl* record = findCrl(m_crls, path);
        if (record != nullptr) {
            log(LOG_TRACE, "tls.TLS.Context", "setCrlDayDelay",
                days == -1 ? String("the crl " + path + " will never expire")
                           : String("delay for crl " + path + ": " + toString(days) + " day(s)"));
            // An existing record gets its new delay before the file is read, so the delay stays
            // changed even if the load below fails and false is returned.
            record->m_dayDelay = days;
        }
    }
    // The file is read and parsed without the lock, so verifications in other threads need not
    // wait for the disk.
    X509_STORE* store = loadCrlStore(FileBio(path.str()), "setCrlDayDelay", "cannot load crl file: " + path);
    if (store == nullptr) {
        return false;
    }
    log(LOG_TRACE, "tls.TLS.Context", "setCrlDayDelay", "load new crl file: " + path);
    X509_STORE* replaced = nullptr;
    {
        TLSLock lock;
        // The record is looked up again because the lock was released during the load and the list
        // may have changed since.
        Crl* record = findCrl(m_crls, path);
        if (record != nullptr) {
            replaced = record->m_store;
            record->m_store = store;
        } else {
            record = new Crl;
            record->m_file = path.clone();
            record->m_dayDelay = days;
            record->m_store = store;
            record->m_next = m_crls;
            m_crls = record;
        }
    }
    // The old store is freed outside the lock; for a newly added record this is null, which
    // X509_STORE_free ignores.
    X509_STORE_free(replaced);
    return true;
}

int TLS::Context::getCrlDayDelay(const String& path)
{
    TLSLock lock;
    const Crl* record = findCrl(m_crls, path);
    // An unknown path gives 0, the same as a record without any grace period; -1 comes back only
    // if it was set.
    return record == nullptr ? 0 : record->m_dayDelay;
}

bool TLS::Context::removeCrlFile(const String& path)
{
    Crl* removed = nullptr;
    {
        TLSLock lock;
        // Walking over the links instead of the records lets the first record be unlinked in the
        // same way as a later one.
        for (Crl** link = &m_crls; *link != nullptr; link = &(*link)->m_next) {
            if ((*link)->m_file == path) {
                removed = *link;
                *link = removed->m_next;
                // Without this the destructor would follow m_next and delete the rest of the list,
                // which is still in use.
                removed->m_next = nullptr;
                break;
            }
        }
    }
    if (removed == nullptr) {
        log(LOG_ERROR, "tls.TLS.Context", "removeCrlFile", "crl " + path + " not found");
        return false;
    }
    delete removed;
    return true;
}

Vector<String> TLS::Context::getCrlFiles() const
{
    Vector<String> files;
    TLSLock lock;
    for (const Crl* crl = m_crls; crl != nullptr; crl = crl->m_next) {
        files.push_back(crl->m_file);
    }
    return files;
}

// Returns 0 when no record objects, 1 for a listed certificate, 2 for a CRL that is outdated or
// has no next update, and 3 for a bad CRL signature. verificationErrorOf translates these numbers,
// so both must change together.
int TLS::Context::isRevoked(X509* certificate) const
{
    // The lock is held for the whole walk because the records and their stores are used directly,
    // and another thread could replace or remove them.
    TLSLock lock;
    for (const Crl* record = m_crls; record != nullptr; record = record->m_next) {
        if (record->m_store == nullptr) {
            continue;
        }
        const int decided = revocationIn(*record, certificate);
        // The first record with an objection decides; a 0 only means that this record has nothing
        // to say, so the search goes on.
        if (decided != 0) {
            return decided;
        }
    }
    return 0;
}

}  // namespace tls
}  // namespace z2iveroded
