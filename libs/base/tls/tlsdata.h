// The settings of one TLS endpoint (its certificate and password, the CA
// material that verifies the peer, CRLs, DH and ECDH parameters, ciphers,
// verification rules, peer names and protocol version), stored and loaded
// by key or in binary form, and the OpenSSL context that configure() or
// configureNoError() builds from them. The TLS layers read it; the object
// owns and frees its context.
//
// No lock: set it up and configure it before layers use it. Only the CRL
// reload operations may run beside connections, one thread at a time.
#pragma once

#include "libs/base/datetime.h"
#include "libs/base/exception.h"
#include "libs/base/serialize.h"
#include "libs/base/serializelist.h"
#include "libs/base/string.h"
#include "libs/openssl/pkcs12_wrapper.h"
#include "libs/openssl/tls_wrapper.h"

namespace z2iveroded {

// A configuration that cannot be turned into a usable context.
class ETlsData : public Exception {
public:
    ETlsData(const String& name, const String& file, int line) : Exception(name, file, line) {}
    ETlsData(int code, const String& name, const String& file, int line) : Exception(code, name, file, line) {}
};

class TlsData : public ISerialize {
public:
    // Hands the certificate password to OpenSSL.
    class PasswordCallback : public tls::TLS::Context::PasswordCallback {
    public:
        void setPassword(const String& password) { m_password = password.clone(); }
        void setPassword(const char* password) { m_password = String(password).clone(); }
        const String& getPassword() const { return m_password; }
        // The password and its NUL into buffer; 0 (nothing written) when
        // it does not fit.
        int onPassword(char* buffer, int size, int rwflag) override;

    private:
        String m_password;
    };

    TlsData();
    // Default construction, then operator=: no peer names, no context.
    TlsData(const TlsData& other);
    // Every setting except the peer names and the context, which the
    // target keeps.
    TlsData& operator=(const TlsData& other);
    // Frees the context.
    ~TlsData() override;

    // Binary load and store; the reader's exceptions pass to the caller, and
    // a list of peer names longer than the input throws EReader.
    void write(IReader& reader) override;
    // Keyed load: an absent key puts its setting back to the default,
    // except the certificate file, the change-password flag, the
    // allowed-CA file, the session cache, the renegotiation policy and
    // the peer names, which keep their values.
    void write(IKeyReader& reader) override;
    void read(IWriter& writer) const override;
    void read(IKeyWriter& writer) const override;

    // Stored lower-cased.
    void setVersion(const String& version);
    const String& getVersion() const { return m_version; }
    void setCertFile(const String& file) { m_certFile = file; }
    const String& getCertFile() const { return m_certFile; }
    // Also the password callback's.
    void setPassword(const String& password);
    const String& getPassword() const { return m_password; }
    void setCaFile(const String& file) { m_caFile = file; }
    const String& getCaFile() const { return m_caFile; }
    void setCaDir(const String& dir) { m_caDir = dir; }
    const String& getCaDir() const { return m_caDir; }
    void setAllowedCaFile(const String& file) { m_allowedCaFile = file; }
    const String& getAllowedCaFile() const { return m_allowedCaFile; }
    void setDHFile(const String& file) { m_dhFile = file; }
    const String& getDHFile() const { return m_dhFile; }
    void setECDHCurve(const String& curve) { m_ecdhCurve = curve; }
    const String& getECDHCurve() const { return m_ecdhCurve; }
    void setCipherList(const String& list) { m_cipherList = list; }
    const String& getCipherList() const { return m_cipherList; }
    void setVerifyCert(bool verify) { m_verifyCert = verify; }
    bool isVerifyCert() const { return m_verifyCert; }
    void setNoFailIfNoPeerCert(bool noFail) { m_noFailIfNoPeerCert = noFail; }
    bool isNoFailIfNoPeerCert() const { return m_noFailIfNoPeerCert; }
    void setVerifyCertHostNameMatch(bool match) { m_verifyCertHostNameMatch = match; }
    bool isVerifyCertHostNameMatch() const { return m_verifyCertHostNameMatch; }
    void setAcceptExpiredCert(bool accept) { m_acceptExpiredCert = accept; }
    bool isAcceptExpiredCert() const { return m_acceptExpiredCert; }
    // 0 leaves OpenSSL's default depth.
    void setVerifyDepth(unsigned int depth) { m_verifyDepth = depth; }
    unsigned int getVerifyDepth() const { return m_verifyDepth; }
    void setRenegotiateTimeout(unsigned int timeout) { m_renegotiateTimeout = timeout; }
    unsigned int getRenegotiateTimeout() const { return m_renegotiateTimeout; }
    void setCrlFile(const String& file) { m_crlFile = file; }
    const String& getCrlFile() const { return m_crlFile; }
    void setCrlDir(const String& dir) { m_crlDir = dir; }
    const String& getCrlDir() const { return m_crlDir; }
    void setCertDayDelay(int days) { m_certDayDelay = days; }
    int getCertDayDelay() const { return m_certDayDelay; }
    void setPeerNames(const List<String>& names);
    void setPeerName(const String& name);
    List<String> getPeerNames() const { return m_peerNames; }
    // The first peer name, empty when there is none.
    String getPeerName() const;
    bool isChangePassword() const { return m_changePassword; }
    bool isSessionCache() const { return m_sessionCache; }
    // 0 "no", 1 "force", 2 "allowUnsecure".
    unsigned int getSecureRenegotiation() const { return m_secureRenegotiation; }

    bool hasCertificate() const { return !m_certFile.empty(); }
    // By the certificate file's ending, in any case.
    bool isPkcs12() const;
    bool isPem() const;
    bool isTokenMode() const { return false; }
    bool isOldNuvoraPki() const;
    // "cn", "o" or "ou" of the context certificate's subject; empty
    // otherwise.
    String getNameAttribute(const String& name) const;
    String getCertificateCN() const { return getNameAttribute("cn"); }
    tls::X509Cert getCertificate() const;
    tls::TLS::Context& getTlsCtx() { return m_context; }
    const tls::TLS::Context& getTlsCtx() const { return m_context; }
    String toString() const;
    // Differs in a setting that makes another context (not the allowed-CA
    // file, host name matching, peer names or CRL state).
    bool operator!=(const TlsData& other) const;

    // Builds the context; requires a usable user certificate. A missing or
    // unusable CA directory or DH file, a refused curve, cipher list or
    // certificate, or a missing CA file throws ETlsData; an unusable CA
    // file, CRLs or allowed-CA file are only logged.
    void configure(bool verbose);
    // The same without a required user certificate, and every failure but
    // the allowed-CA file throws ETlsData.
    void configureNoError();
    // A new context for the version with the password callback (the old
    // one freed).
    void createContext();
    bool configurePkcs12(bool verbose);
    bool configurePem(bool verbose);
    // There is no token support: false.
    bool configureOpensc(bool verbose);
    // Tries each ';' piece of passwords on the loaded certificate file and
    // rewrites the file under newPassword. Returns newPassword once
    // rewritten, the opening piece when the rewrite fails (the file still
    // opens with it), or the null string when no piece opens it.
    String testAndRewritePkcs12(tls::Pkcs12& pkcs12, const String& passwords, const String& newPassword);
    void finalizeContextConfiguration();

    bool reloadCrl(const String& file, int days);
    bool removeCrl(const String& file);
    // Reloads the CRL file and directory when their times changed; true
    // when anything changed since the last configuration or reload.
    bool reloadCrls();
    // SHA-1 over the last-write times of every file below dir.
    static Memory computeCrlDirHash(const String& dir);
    // Relative paths with ".." are made to start at the current directory.
    void computePath();

private:
    enum Strictness { Lenient, Strict };

    void configureWith(Strictness strictness, bool verbose);
    void loadCaFile(Strictness strictness);
    void loadCaDir();
    void loadDHFile(Strictness strictness);
    void loadECDHCurve(Strictness strictness);
    void applyCipherList(Strictness strictness);
    void loadCrlFile(Strictness strictness);
    void loadCrlDir(Strictness strictness);
    void applyVerification();
    [[noreturn]] void fail(const char* function, const String& text) const;

    String m_version;
    String m_certFile;
    List<String> m_peerNames;
    bool m_changePassword;
    String m_caDir;
    String m_caFile;
    String m_allowedCaFile;
    String m_dhFile;
    String m_ecdhCurve;
    String m_password;
    String m_cipherList;
    unsigned int m_verifyDepth;
    bool m_verifyCert;
    bool m_noFailIfNoPeerCert;
    bool m_verifyCertHostNameMatch;
    unsigned int m_renegotiateTimeout;
    String m_crlFile;
    DateTime m_crlFileTime;
    String m_crlDir;
    String m_crlDirHash;
    bool m_crlsChanged;
    int m_certDayDelay;
    bool m_acceptExpiredCert;
    bool m_sessionCache;
    unsigned int m_secureRenegotiation;
    tls::TLS::Context m_context;
    PasswordCallback m_passwordCallback;
};

}  // namespace z2iveroded
