// Turning the settings into a configured context, and the CRL reload.
#include "libs/base/base64.h"
#include "libs/base/file.h"
#include "libs/base/log.h"
#include "libs/base/stringwriter.h"
#include "libs/base/tls/hardware.h"
#include "libs/base/tls/tlsdata.h"
#include "libs/openssl/sha1_wrapper.h"

namespace z2iveroded {

namespace {

// Exception texts name the unit, libs/base/tlsdata, whose configuration
// steps this file holds.
const char unitFile[] = "tlsdata.cpp";

// OpenSSL 1.0 option bits of the renegotiation policies.
const long optionNoTicket = 0x4000;
const long optionAllowUnsafeLegacyRenegotiation = 0x40000;
// OpenSSL's SSL_VERIFY_PEER and SSL_VERIFY_FAIL_IF_NO_PEER_CERT.
const int verifyPeer = 1;
const int verifyFailIfNoPeerCert = 2;

void trace(const char* function, const String& text)
{
    log(LOG_TRACE, "TlsData", function, text);
}

// Releases a loaded PKCS#12 structure whatever the outcome.
class Pkcs12Holder {
public:
    Pkcs12Holder() = default;
    ~Pkcs12Holder() { m_pkcs12.destroy(); }
    Pkcs12Holder(const Pkcs12Holder&) = delete;
    Pkcs12Holder& operator=(const Pkcs12Holder&) = delete;
    tls::Pkcs12& get() { return m_pkcs12; }

private:
    tls::Pkcs12 m_pkcs12;
};

}  // namespace

// The text goes to the trace alone; the exception carries just the class name, the unit and the
// line of this throw. It never returns, and the checks in the callers count on that.
void TlsData::fail(const char* function, const String& text) const
{
    trace(function, text);
    throw ETlsData("ETlsData", unitFile, __LINE__);
}

// The old context is destroyed before its handle is overwritten, since nothing here could release
// it afterwards. Each new context needs the password callback again, because configurePem passes
// the private key's password through it.
void TlsData::createContext()
{
    tls::TLS::Context fresh(m_version);
    if (m_context.valid()) {
        m_context.destroy();
    }
    m_context = fresh;
    if (m_context.valid()) {
        m_context.setDefaultPasswordCallback(m_passwordCallback);
    }
}

void TlsData::configure(bool verbose)
{
    configureWith(Lenient, verbose);
}

void TlsData::configureNoError()
{
    configureWith(Strict, true);
}

// The steps write into m_context, so createContext comes first. From then on the previous context
// is gone: a throw from a later step leaves a new one holding part of the settings.
void TlsData::configureWith(Strictness strictness, bool verbose)
{
    createContext();
    if (!m_context.valid()) {
        fail(strictness == Strict ? "configureNoError" : "configure", "no TLS context for version " + m_version);
    }
    loadCaFile(strictness);
    loadCaDir();
    loadDHFile(strictness);
    loadECDHCurve(strictness);

    // The chain stops at the first form that works, and a PKCS#12 file that fails falls through to
    // configurePem. When none works, Lenient throws while Strict goes on without a user
    // certificate.
    const bool hasUserCertificate = configureOpensc(true) || configurePkcs12(verbose) || configurePem(verbose);
    if (!hasUserCertificate && strictness == Lenient) {
        fail("configure", "no configuration for user certificate");
    }
    applyCipherList(strictness);
    loadCrlFile(strictness);
    loadCrlDir(strictness);
    applyVerification();
    if (!m_allowedCaFile.empty() && !m_context.setAllowedCaFile(m_allowedCaFile.str())) {
        trace("setAllowedCaFile", "error setting the allowedCA file " + m_allowedCaFile);
    }
    finalizeContextConfiguration();
}

// A CA file that does not exist would leave peer verification without
// trust anchors: both entry points refuse it.
void TlsData::loadCaFile(Strictness strictness)
{
    if (m_caFile.empty()) {
        return;
    }
    if (!File::exists(m_caFile)) {
        fail("setCalist", "ca file does not exist: " + m_caFile);
    }
    if (!m_context.loadCaFile(m_caFile)) {
        const String text = "TCP: can not use ca file: " + m_caFile;
        if (strictness == Strict) {
            fail("setCalist", text);
        }
        trace("setCalist", text);
    }
}

// Takes no strictness, unlike loadCaFile: a missing or unusable directory ends the configuration
// in both modes.
void TlsData::loadCaDir()
{
    if (m_caDir.empty()) {
        return;
    }
    if (!File::isDirectory(m_caDir)) {
        fail("setCalist", "ca directory does not exist: " + m_caDir);
    }
    if (!m_context.loadCaDir(m_caDir)) {
        fail("setCalist", "TCP: can not use ca dir: " + m_caDir);
    }
}

// Both modes throw for a missing or unusable file; strictness selects just the function name and
// the wording.
void TlsData::loadDHFile(Strictness strictness)
{
    if (m_dhFile.empty()) {
        return;
    }
    if (strictness == Strict) {
        if (!File::exists(m_dhFile)) {
            fail("configureNoError", "cannot open file: " + m_dhFile);
        }
        if (!m_context.loadDHFile(m_dhFile)) {
            fail("configureNoError", "TCP: can not use dir: " + m_dhFile);
        }
        return;
    }
    if (!File::exists(m_dhFile)) {
        fail("configure", "cannot open file " + m_dhFile);
    }
    if (!m_context.loadDHFile(m_dhFile)) {
        fail("configure", "can use file: " + m_dhFile);
    }
}

void TlsData::loadECDHCurve(Strictness strictness)
{
    if (m_ecdhCurve.empty() || m_context.loadECDHCurve(m_ecdhCurve)) {
        return;
    }
    fail("configure", strictness == Strict ? String("OpenSSL failed to find the curve")
                                           : String("OpenSSL failed to load curve " + m_ecdhCurve));
}

void TlsData::applyCipherList(Strictness strictness)
{
    // A result of 0 means, as in OpenSSL, that no cipher of the list could be used, so a list with
    // some unknown names can still pass. An empty setting keeps the library's default.
    if (!m_cipherList.empty() && m_context.setCipherList(m_cipherList.str()) == 0) {
        fail(strictness == Strict ? "setCipherList" : "configure",
             "TCP: can not use the cipher list:" + m_cipherList);
    }
}

void TlsData::loadCrlFile(Strictness strictness)
{
    if (m_crlFile.empty()) {
        return;
    }
    if (strictness == Strict && !File::exists(m_crlFile)) {
        fail("setCipherList", "crl file does not exist: " + m_crlFile);
    }
    // The time is taken before the load: if the file is replaced in between, reloadCrls sees
    // another time and loads it again. Taken afterwards, it would hide that replacement.
    m_crlFileTime = File::getFileLastWrite(m_crlFile);
    trace("setCrlFile", m_crlFile + ": " + m_crlFileTime.toString());
    if (!m_context.loadCrlFile(m_crlFile)) {
        const String text = "TCP: can not use crl file:" + m_crlFile;
        if (strictness == Strict) {
            fail("setCrlFile", text);
        }
        trace("setCrlFile", text);
    }
}

void TlsData::loadCrlDir(Strictness strictness)
{
    if (m_crlDir.empty()) {
        return;
    }
    if (strictness == Strict && !File::isDirectory(m_crlDir)) {
        fail("setCrlDir", "crl directory does not exist: " + m_crlDir);
    }
    // Taken before the load for the same reason as the file's time: a change during the load still
    // shows up as a different digest in reloadCrls.
    m_crlDirHash = String(computeCrlDirHash(m_crlDir));
    if (!m_context.loadCrlDir(m_crlDir)) {
        const String text = "TCP: can not use crl dir:" + m_crlDir;
        if (strictness == Strict) {
            fail("setCrlDir", text);
        }
        trace("setCrlDir", text);
    }
}

void TlsData::applyVerification()
{
    if (m_acceptExpiredCert) {
        m_context.setAcceptExpiredCert(true);
    }
    if (!m_verifyCert) {
        return;
    }
    // The usual mode is 1 | 2 = 3, with which an OpenSSL server refuses a client that sends no
    // certificate. With m_noFailIfNoPeerCert it is 1: such a client passes, but a certificate that
    // is sent is still checked. A TLS client ignores the second bit.
    m_context.setVerify(m_noFailIfNoPeerCert ? verifyPeer : verifyPeer | verifyFailIfNoPeerCert);
    // Loaded CRLs that no handshake consulted would let a revoked peer in.
    m_context.checkRevocation();
    // A depth of 0 counts as not set and leaves the library's limit in place.
    if (m_verifyDepth != 0) {
        m_context.setVerifyDepth(static_cast<int>(m_verifyDepth));
    }
}

bool TlsData::configureOpensc(bool)
{
    return false;
}

// Tries the configured password as a whole, then the hardware PIN, then the default passwords
// through testAndRewritePkcs12, which may rewrite the file. Failures to load or use the file
// return false instead of throwing, so configureWith can go on to PEM.
bool TlsData::configurePkcs12(bool verbose)
{
    if (!isPkcs12()) {
        return false;
    }
    if (verbose) {
        trace("configurePkcs12", "PKCS12 mode: " + m_certFile);
    }
    Pkcs12Holder holder;
    tls::Pkcs12& pkcs12 = holder.get();
    if (!pkcs12.load(m_certFile.str())) {
        trace("configurePkcs12", "Cannot load PKCS12 file: " + m_certFile);
        return false;
    }
    String choice;
    if (!m_password.empty() && pkcs12.verifyPassword(m_password.str())) {
        choice = m_password;
    } else {
        const String pin = Hardware::getPinCode();
        choice = pkcs12.verifyPassword(pin.str()) ? pin
                                                  : testAndRewritePkcs12(pkcs12, tls::Pkcs12::defaultPasswords(), pin);
    }
    // The context opens the file again by name and does not use the structure loaded above, so
    // choice must be the password of the file as it now is on disk.
    if (!m_context.usePkcs12File(m_certFile.str(), choice.str())) {
        trace("configurePkcs12", "Cannot use PKCS12 file: " + m_certFile);
        return false;
    }
    setPassword(choice);
    return true;
}

// Returns the password to open the file with from now on, or String::null when no piece fits. With
// passwords "a;b" and a file that opens with b, a is skipped, b is replaced by newPassword and the
// file saved; if the change or the save fails, the result is b.
String TlsData::testAndRewritePkcs12(tls::Pkcs12& pkcs12, const String& passwords, const String& newPassword)
{
    CharSplitter pieces(passwords, ';');
    for (unsigned int i = 0, n = pieces.length(); i < n; ++i) {
        const String piece = pieces.next().clone();
        if (!pkcs12.verifyPassword(piece.str())) {
            continue;
        }
        // The file opens with this piece: a failed rewrite leaves it as it
        // was, so the piece still serves.
        if (!pkcs12.changePassword(piece.str(), newPassword.str())) {
            trace("testAndRewritePkcs12", "cannot change password");
            return piece;
        }
        if (!pkcs12.save(m_certFile.str())) {
            trace("testAndRewritePkcs12", "cannot save new pkcs12");
            return piece;
        }
        trace("testAndRewritePkcs12", "change default password to secure pin code");
        return newPassword;
    }
    return String::null;
}

bool TlsData::configurePem(bool verbose)
{
    if (!isPem()) {
        return false;
    }
    if (verbose) {
        trace("configurePem", "PEM mode: " + m_certFile);
    }
    // The password is split here: "ab;cd" is tried as "ab", then as "cd", so a PEM password cannot
    // contain ';'.
    CharSplitter pieces(m_password.empty() ? tls::Pkcs12::defaultPasswords() : m_password, ';');
    for (unsigned int i = 0, n = pieces.length(); i < n; ++i) {
        const String piece = pieces.next().clone();
        if (m_context.useCertificateFile(m_certFile.str(), piece.str()) != 1) {
            continue;
        }
        // usePrivateKeyFile takes no password, so the callback must hold the piece before the key
        // is read. A key that fails sends the loop on to the next piece, even though the
        // certificate was accepted.
        m_passwordCallback.setPassword(piece);
        if (m_context.usePrivateKeyFile(m_certFile.str()) == 1) {
            return true;
        }
    }
    trace("configurePem", "can not use certificate file:" + m_certFile);
    return false;
}

// The values 0 and 2 each set one option; any other value leaves the options alone.
void TlsData::finalizeContextConfiguration()
{
    if (m_sessionCache) {
        m_context.activateSessionCache();
    }
    if (m_secureRenegotiation == 0) {
        m_context.setOptions(optionNoTicket);
    } else if (m_secureRenegotiation == 2) {
        m_context.setOptions(optionAllowUnsafeLegacyRenegotiation);
    }
}

// The change is noted even when the context refuses it, and stays noted until the next reloadCrls
// reports it.
bool TlsData::reloadCrl(const String& file, int days)
{
    m_crlsChanged = true;
    return m_context.setCrlDayDelay(file, days);
}

bool TlsData::removeCrl(const String& file)
{
    m_crlsChanged = true;
    return m_context.removeCrlFile(file);
}

// Reports a change when reloadCrl or removeCrl noted one, or when a write time or digest differs
// from the one recorded at configuration or by an earlier call. The note is cleared at once, so
// the next call does not report it again.
bool TlsData::reloadCrls()
{
    bool changed = m_crlsChanged;
    m_crlsChanged = false;
    if (!m_crlFile.empty()) {
        const DateTime time = File::getFileLastWrite(m_crlFile);
        if (time != m_crlFileTime) {
            // Stored before the load, so a file that cannot be loaded is not tried again at each
            // call, but when its time next changes. The call still returns true after such a
            // failure.
            m_crlFileTime = time;
            changed = true;
            log(LOG_TRACE, "TlsData", "reloadCrl", m_crlFile + ": " + time.toString());
            if (!m_context.loadCrlFile(m_crlFile)) {
                log(LOG_TRACE, "TlsData", "reloadCrl", "TCP: can not use crl file:" + m_crlFile);
            }
        }
    }
    if (!m_crlDir.empty()) {
        const String hash(computeCrlDirHash(m_crlDir));
        if (hash != m_crlDirHash) {
            m_crlDirHash = hash;
            changed = true;
            log(LOG_TRACE, "TlsData", "reloadCrl", m_crlDir + ": " + Base64::encode(hash));
            if (!m_context.loadCrlDir(m_crlDir)) {
                log(LOG_TRACE, "TlsData", "reloadCrl", "TCP: can not use crl dir:" + m_crlDir);
            }
        }
    }
    return changed;
}

// Hashes the write times of the files, subdirectories included, in the order listed. Names and
// contents do not enter the digest; a file added, removed or written at a new time does change it.
Memory TlsData::computeCrlDirHash(const String& dir)
{
    List<String> names;
    File::getRecursiveFilesList(dir, names, String());
    String times;
    StringWriter writer(times);
    for (const String& name : names) {
        File::getFileLastWrite(dir + "/" + name).read(writer);
    }
    return tls::sha1(times);
}

// Rewrites the members in place, so it has to run before configure reads them. The result still
// contains "..": "..\ca.pem" becomes the current directory plus "\..\ca.pem", and a second call
// would put the directory in front again.
void TlsData::computePath()
{
    for (String* path : {&m_caFile, &m_caDir, &m_dhFile, &m_certFile, &m_allowedCaFile}) {
        if (path->find("..") != String::npos) {
            *path = File::getCurrentDirectory() + "\\" + *path;
        }
    }
}

}  // namespace z2iveroded
