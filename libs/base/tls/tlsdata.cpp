/*
 * Stores the settings of a TLS endpoint and carries them to and from two formats: a binary one
 * that depends on field order and a keyed one that looks up names. The directions are named from
 * the outside: read stores this object into a writer, write loads it from a reader. Loads collect
 * most values in locals and then go through the setters, so the password reaches the callback and
 * the version is lower-cased. No load or assignment touches the context, which the destructor
 * frees; changed settings reach it when it is configured again.
 */
#include "libs/base/tls/tlsdata.h"

#include "libs/base/exceptions.h"
#include "libs/base/log.h"

#include <cstring>

namespace z2iveroded {

namespace {

const char* const defaultVersion = "tlsv1";
const int defaultCertDayDelay = 30;
const unsigned int renegotiationForce = 1;

void traceCaught(const Exception& e, int line)
{
    log(LOG_TRACE, "Exception", "catch", e.trace(__FILE__, line));
}

// The text after the path's last '.', compared without case.
bool hasEnding(const String& path, const char* ending)
{
    const unsigned int dot = path.rfind('.');
    // The ending must be given in lower case: "client.P12" yields "p12". In "certs.d/client" the
    // last dot belongs to the directory, the text is "d/client" and nothing matches.
    return dot != String::npos && path.range(dot + 1).lower() == ending;
}

// The peer names of the binary form: a count, then the names. A count
// beyond what the input still holds is refused rather than followed.
void readPeerNames(IReader& reader, List<String>& names)
{
    unsigned int count = 0;
    reader.read(count);
    for (unsigned int i = 0; i < count; ++i) {
        // Tested before each name: a count of 1000 with input for two names throws at the third.
        if (reader.sizeToRead() == 0) {
            throw EReader("EReader", __FILE__, __LINE__);
        }
        String name;
        reader.read(name);
        names.push_back(name);
    }
}

const char* renegotiationName(unsigned int value)
{
    // Inverse of the mapping in the keyed load; a value other than 0 and 1 is written as
    // "allowUnsecure".
    return value == 0 ? "no" : value == renegotiationForce ? "force" : "allowUnsecure";
}

}  // namespace

int TlsData::PasswordCallback::onPassword(char* buffer, int size, int)
{
    const int length = static_cast<int>(m_password.length());
    // The NUL needs room too: a password of 8 characters fits a size of 9, not 8. The returned
    // length leaves the NUL out, so an empty password also returns 0, with the NUL written.
    if (size < length + 1) {
        return 0;
    }
    std::memcpy(buffer, m_password.array(), m_password.length());
    buffer[length] = '\0';
    return length;
}

TlsData::TlsData()
    : m_version(defaultVersion),
      m_changePassword(false),
      m_verifyDepth(0),
      m_verifyCert(true),
      m_noFailIfNoPeerCert(false),
      m_verifyCertHostNameMatch(false),
      m_renegotiateTimeout(0),
      m_crlsChanged(false),
      m_certDayDelay(defaultCertDayDelay),
      m_acceptExpiredCert(false),
      m_sessionCache(false),
      m_secureRenegotiation(renegotiationForce)
{
}

TlsData::TlsData(const TlsData& other) : TlsData()
{
    *this = other;
}

// A setting added to the class must be added here by hand. The context is not copied, so a target
// configured before still holds the one built from its earlier settings.
TlsData& TlsData::operator=(const TlsData& other)
{
    if (this == &other) {
        return *this;
    }
    m_version = other.m_version;
    m_certFile = other.m_certFile;
    m_changePassword = other.m_changePassword;
    m_caDir = other.m_caDir;
    m_caFile = other.m_caFile;
    m_allowedCaFile = other.m_allowedCaFile;
    m_dhFile = other.m_dhFile;
    m_ecdhCurve = other.m_ecdhCurve;
    m_password = other.m_password;
    m_cipherList = other.m_cipherList;
    m_verifyDepth = other.m_verifyDepth;
    m_verifyCert = other.m_verifyCert;
    m_noFailIfNoPeerCert = other.m_noFailIfNoPeerCert;
    m_verifyCertHostNameMatch = other.m_verifyCertHostNameMatch;
    m_renegotiateTimeout = other.m_renegotiateTimeout;
    m_crlFile = other.m_crlFile;
    m_crlFileTime = other.m_crlFileTime;
    m_crlDir = other.m_crlDir;
    m_crlDirHash = other.m_crlDirHash;
    m_crlsChanged = other.m_crlsChanged;
    m_certDayDelay = other.m_certDayDelay;
    m_acceptExpiredCert = other.m_acceptExpiredCert;
    m_sessionCache = other.m_sessionCache;
    m_secureRenegotiation = other.m_secureRenegotiation;
    // The callback holds its own clone of the password; copying m_password alone would leave
    // OpenSSL with the old one.
    m_passwordCallback.setPassword(other.m_passwordCallback.getPassword());
    return *this;
}

TlsData::~TlsData()
{
    if (m_context.valid()) {
        m_context.destroy();
    }
}

void TlsData::setVersion(const String& version)
{
    // One spelling lets operator!= treat "TLSv1" and "tlsv1" as the same version.
    m_version = version.lower();
}

void TlsData::setPassword(const String& password)
{
    m_password = password;
    m_passwordCallback.setPassword(password);
}

void TlsData::setPeerNames(const List<String>& names)
{
    m_peerNames.assign(names.begin(), names.end());
}

void TlsData::setPeerName(const String& name)
{
    m_peerNames.clear();
    m_peerNames.push_back(name);
}

String TlsData::getPeerName() const
{
    return m_peerNames.empty() ? String() : m_peerNames.front();
}

bool TlsData::isPkcs12() const
{
    // Decided by name alone, without opening the file. An ending such as "pfx", or no certificate
    // file, makes both this and isPem false.
    return hasEnding(m_certFile, "p12");
}

bool TlsData::isPem() const
{
    return hasEnding(m_certFile, "pem");
}

bool TlsData::isOldNuvoraPki() const
{
    return hasCertificate() && tls::X509Cert(m_context.getCertificate()).isOldNuvoraPki();
}

String TlsData::getNameAttribute(const String& name) const
{
    // Each step needs the one before: a context, its certificate, then the subject. The attribute
    // names are matched as written, so "CN" gives the null string like an unknown name.
    if (!m_context.valid()) {
        return String::null;
    }
    const tls::X509Cert certificate(m_context.getCertificate());
    if (!certificate.valid()) {
        return String::null;
    }
    const tls::X509Name subject = certificate.getSubjectName();
    if (!subject.valid()) {
        return String::null;
    }
    if (name == "cn") {
        return subject.getCN();
    }
    if (name == "o") {
        return subject.getOrganization();
    }
    if (name == "ou") {
        return subject.getOrganizationUnit();
    }
    return String::null;
}

tls::X509Cert TlsData::getCertificate() const
{
    return m_context.getCertificate();
}

String TlsData::toString() const
{
    // Each piece brings its own ". " in front, so a default object with certificate a.pem gives
    // "INFO: . cert=a.pem. cipherlist=. verify-cert. no fail if no peer cert:false". The password
    // is not part of the text.
    String text("INFO: ");
    const struct {
        const char* label;
        const String& value;
    } optional[] = {{". ca-file=", m_caFile},
                    {". ca-dir=", m_caDir},
                    {". dh-file=", m_dhFile},
                    {". ecdh-curve=", m_ecdhCurve},
                    {". allowedCA file=", m_allowedCaFile}};
    for (const auto& item : optional) {
        if (!item.value.empty()) {
            text.append(item.label).append(item.value);
        }
    }
    text.append(". cert=").append(m_certFile).append(". cipherlist=").append(m_cipherList);
    if (m_verifyCert) {
        text.append(". verify-cert");
        if (m_verifyDepth != 0) {
            // Qualified because the member toString() hides the namespace's function of that name.
            text.append(". verify-depth:").append(z2iveroded::toString(m_verifyDepth));
        }
    }
    text.append(". no fail if no peer cert:").append(m_noFailIfNoPeerCert ? "true" : "false");
    return text;
}

bool TlsData::operator!=(const TlsData& other) const
{
    // Every setting compared here is also copied by operator=, so a fresh copy does not differ
    // from its source. Keep the two in step, or a change that needs a new context goes unnoticed.
    return m_certFile != other.m_certFile || m_password != other.m_password || m_caFile != other.m_caFile ||
           m_caDir != other.m_caDir || m_dhFile != other.m_dhFile || m_ecdhCurve != other.m_ecdhCurve ||
           m_verifyCert != other.m_verifyCert || m_verifyDepth != other.m_verifyDepth ||
           m_cipherList != other.m_cipherList || m_renegotiateTimeout != other.m_renegotiateTimeout ||
           m_version != other.m_version || m_crlFile != other.m_crlFile || m_crlDir != other.m_crlDir ||
           m_certDayDelay != other.m_certDayDelay || m_changePassword != other.m_changePassword ||
           m_acceptExpiredCert != other.m_acceptExpiredCert || m_sessionCache != other.m_sessionCache ||
           m_secureRenegotiation != other.m_secureRenegotiation ||
           m_noFailIfNoPeerCert != other.m_noFailIfNoPeerCert;
}

// --- Binary form ------------------------------------------------------------
// One order in both directions: the accept-expired flag follows the
// change-password flag.

void TlsData::read(IWriter& writer) const
{
    // The fields carry no names, so this order is the format: moving, adding or dropping one here
    // without the same change in write(IReader&) shifts every later field. The allowed-CA file,
    // session cache and renegotiation policy are not in it.
    writer.write(m_password);
    writer.write(m_caFile);
    writer.write(m_caDir);
    writer.write(m_dhFile);
    writer.write(m_ecdhCurve);
    writer.write(m_cipherList);
    writer.write(m_verifyCert);
    writer.write(m_verifyDepth);
    writer.write(m_renegotiateTimeout);
    writer.write(m_version);
    writer.write(m_crlFile);
    writer.write(m_crlDir);
    writer.write(m_certDayDelay);
    writer.write(m_certFile);
    writer.write(m_changePassword);
    writer.write(m_acceptExpiredCert);
    writer.write(m_verifyCertHostNameMatch);
    writer.write(m_noFailIfNoPeerCert);
    writer.write(static_cast<const ISerialize&>(m_peerNames));
}

void TlsData::write(IReader& reader)
{
    // A reader exception midway leaves the settings held in these locals as they were, since the
    // setters run after the last read.
    String password, caFile, caDir, dhFile, ecdhCurve, cipherList, version(defaultVersion), crlFile, crlDir;
    bool verifyCert = true, acceptExpired = false, hostNameMatch = false, noFailIfNoPeerCert = false;
    unsigned int depth = 0, renegotiateTimeout = 0;
    int dayDelay = defaultCertDayDelay;
    List<String> peerNames;

    reader.read(password);
    reader.read(caFile);
    reader.read(caDir);
    reader.read(dhFile);
    reader.read(ecdhCurve);
    reader.read(cipherList);
    reader.read(verifyCert);
    reader.read(depth);
    reader.read(renegotiateTimeout);
    reader.read(version);
    reader.read(crlFile);
    reader.read(crlDir);
    reader.read(dayDelay);
    reader.read(m_certFile);
    reader.read(m_changePassword);
    reader.read(acceptExpired);
    reader.read(hostNameMatch);
    reader.read(noFailIfNoPeerCert);
    readPeerNames(reader, peerNames);

    setPassword(password);
    setCaFile(caFile);
    setCaDir(caDir);
    setDHFile(dhFile);
    setECDHCurve(ecdhCurve);
    setCipherList(cipherList);
    setVerifyCert(verifyCert);
    setVerifyCertHostNameMatch(hostNameMatch);
    setVerifyDepth(depth);
    setRenegotiateTimeout(renegotiateTimeout);
    setVersion(version);
    setCrlFile(crlFile);
    setCrlDir(crlDir);
    setCertDayDelay(dayDelay);
    setAcceptExpiredCert(acceptExpired);
    setNoFailIfNoPeerCert(noFailIfNoPeerCert);
    // Unlike the keyed load, an empty list here clears the names the object had.
    setPeerNames(peerNames);
}

// --- Keyed form -------------------------------------------------------------

void TlsData::read(IKeyWriter& writer) const
{
    writer["cert"].write(m_certFile);
    writer["change-password"].write(m_changePassword);
    writer["password"].write(m_password);
    writer["ca-file"].write(m_caFile);
    writer["ca-dir"].write(m_caDir);
    writer["dh-file"].write(m_dhFile);
    writer["ecdh-curve"].write(m_ecdhCurve);
    writer["allowed-ca-file"].write(m_allowedCaFile);
    writer["cipherlist"].write(m_cipherList);
    writer["verify-cert"].write(m_verifyCert);
    writer["verify-certhostnamematch"].write(m_verifyCertHostNameMatch);
    writer["no-fail-if-no-peer-cert"].write(m_noFailIfNoPeerCert);
    writer["cert-peernames"].write(static_cast<const ISerialize&>(m_peerNames));
    writer["verify-depth"].write(m_verifyDepth);
    writer["renegotiate-timeout"].write(m_renegotiateTimeout);
    writer["version"].write(m_version);
    writer["crl-file"].write(m_crlFile);
    writer["crl-dir"].write(m_crlDir);
    writer["cert-day-delay"].write(m_certDayDelay);
    writer["accept-expired-cert"].write(m_acceptExpiredCert);
    writer["session-cache"].write(m_sessionCache);
    // Written as a word, not a number. The key's spelling is part of the stored format: the load
    // looks for exactly this text.
    writer["secure-renegociation"].write(String(renegotiationName(m_secureRenegotiation)));
}

namespace {

// Reads the key's value into value when the key is there.
template <class T>
void readIfPresent(IKeyReader& reader, const char* key, T& value)
{
    // An absent key leaves value alone, so whatever the caller put there beforehand is the result.
    if (reader.exists(key)) {
        reader[key].read(value);
    }
}

// Runs one step of a keyed load; its failure is traced and ends only it.
template <class Step>
void guarded(Step step)
{
    // An unreadable value costs its own step, not the rest of the load. Exceptions not derived
    // from Exception pass through.
    try {
        step();
    } catch (Exception& e) {
        // __LINE__ is this line for every step, so the line in the trace does not tell which key
        // failed.
        traceCaught(e, __LINE__);
    }
}

}  // namespace

void TlsData::write(IKeyReader& reader)
{
    // Apart from the peer names, these locals are assigned back at the end whether or not their
    // key was found, which resets absent settings. The other settings go to their members within
    // their own step, so an absent key leaves them alone.
    String password, caFile, caDir, dhFile, ecdhCurve, cipherList, peerName, version(defaultVersion), crlFile,
        crlDir;
    bool verifyCert = true, hostNameMatch = false, noFailIfNoPeerCert = false, acceptExpired = false;
    unsigned int depth = 0, renegotiateTimeout = 0;
    int dayDelay = defaultCertDayDelay;
    List<String> peerNames;

    guarded([&] {
        // The first key present wins: with both "cert" and "key" given, "key" is never looked at.
        // The keyed read stores the value under "cert".
        for (const char* key : {"cert", "pkcs12", "key"}) {
            if (reader.exists(key)) {
                reader[key].read(m_certFile);
                break;
            }
        }
    });
    guarded([&] {
        readIfPresent(reader, "change-password", m_changePassword);
        // Here the later key wins: "change-password" true followed by "change-token-password"
        // false ends as false.
        readIfPresent(reader, "change-token-password", m_changePassword);
        if (m_changePassword) {
            log(LOG_TRACE, "TlsData", "write", "change certificate password from hardware");
        }
    });
    guarded([&] { readIfPresent(reader, "password", password); });
    guarded([&] {
        readIfPresent(reader, "ca-file", caFile);
        // "calist" overrides "ca-file" when both are present.
        readIfPresent(reader, "calist", caFile);
    });
    guarded([&] { readIfPresent(reader, "ca-dir", caDir); });
    guarded([&] { readIfPresent(reader, "dh-file", dhFile); });
    guarded([&] { readIfPresent(reader, "ecdh-curve", ecdhCurve); });
    guarded([&] { readIfPresent(reader, "allowed-ca-file", m_allowedCaFile); });
    guarded([&] { readIfPresent(reader, "cipherlist", cipherList); });
    guarded([&] { readIfPresent(reader, "verify-certhostnamematch", hostNameMatch); });
    guarded([&] { readIfPresent(reader, "no-fail-if-no-peer-cert", noFailIfNoPeerCert); });
    guarded([&] { readIfPresent(reader, "verify-cert", verifyCert); });
    guarded([&] {
        // A list that is absent or cannot be read falls back to the single "cert-peername". If
        // that read fails too, the exception reaches guarded, which traces it.
        try {
            if (reader.exists("cert-peernames")) {
                reader["cert-peernames"].read(static_cast<ISerialize&>(peerNames));
            } else {
                readIfPresent(reader, "cert-peername", peerName);
            }
        } catch (Exception&) {
            readIfPresent(reader, "cert-peername", peerName);
        }
    });
    guarded([&] { readIfPresent(reader, "verify-depth", depth); });
    guarded([&] { readIfPresent(reader, "renegotiate-timeout", renegotiateTimeout); });
    guarded([&] { readIfPresent(reader, "version", version); });
    guarded([&] { readIfPresent(reader, "crl-file", crlFile); });
    guarded([&] { readIfPresent(reader, "crl-dir", crlDir); });
    guarded([&] { readIfPresent(reader, "cert-day-delay", dayDelay); });
    guarded([&] { readIfPresent(reader, "accept-expired-cert", acceptExpired); });
    guarded([&] { readIfPresent(reader, "session-cache", m_sessionCache); });
    guarded([&] {
        String value;
        // The return ends this step alone and keeps the present policy. So does an unknown word,
        // such as "yes", after an error line.
        if (!reader.exists("secure-renegociation")) {
            return;
        }
        reader["secure-renegociation"].read(value);
        if (value == "no") {
            m_secureRenegotiation = 0;
        } else if (value == "force") {
            m_secureRenegotiation = 1;
        } else if (value == "allowUnsecure") {
            m_secureRenegotiation = 2;
        } else {
            log(LOG_ERROR, "TlsData", "write",
                String("invalid value '") + value + "' for secure-renegociation");
        }
    });

    setPassword(password);
    setCaFile(caFile);
    setCaDir(caDir);
    setDHFile(dhFile);
    setECDHCurve(ecdhCurve);
    setCipherList(cipherList);
    setVerifyCert(verifyCert);
    setVerifyCertHostNameMatch(hostNameMatch);
    setNoFailIfNoPeerCert(noFailIfNoPeerCert);
    // The list is preferred to the single name. With both empty the present names stay, so a keyed
    // load cannot clear them.
    if (!peerNames.empty()) {
        setPeerNames(peerNames);
    } else if (!peerName.empty()) {
        setPeerName(peerName);
    }
    setVerifyDepth(depth);
    setRenegotiateTimeout(renegotiateTimeout);
    setVersion(version);
    setCrlFile(crlFile);
    setCrlDir(crlDir);
    setCertDayDelay(dayDelay);
    setAcceptExpiredCert(acceptExpired);
}

}  // namespace z2iveroded
