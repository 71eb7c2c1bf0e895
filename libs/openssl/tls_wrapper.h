// OpenSSL's TLS engine as the TLS channel uses it. OpenSSL's once-per-process
// set-up (algorithm and error tables, a seeded random generator, the lock
// and thread-id callbacks of its 1.0 interface, which OpenSSL 3 never calls)
// is built last among the process-wide objects, so OpenSSL works from the
// first line of main. Then the context of one endpoint (TLS::Context: its
// protocol versions, certificate and key, trusted CAs, DH and ECDH
// parameters, verification callbacks and revocation lists), one connection
// (TLS) and its cipher, and the process-wide lock over every CRL list.
//
// The wrappers report failures by their results after a log line and never
// throw; a missing OpenSSL object where one is required is a programming
// error that stops the process.
#pragma once

#include "libs/base/mutex.h"
#include "libs/base/string.h"
#include "libs/openssl/bio_wrapper.h"
#include "libs/openssl/dh_wrapper.h"
#include "libs/openssl/rsa_wrapper.h"
#include "libs/openssl/x509_wrapper.h"

#include <openssl/ssl.h>

// The dynamic lock that OpenSSL's 1.0 interface leaves to the application.
struct CRYPTO_dynlock_value {
    z2iveroded::Mutex mutex;
    // Where OpenSSL last created or locked it.
    const char* file;
    int line;
};

namespace z2iveroded {
namespace tls {

class TLSInitializer {
public:
    TLSInitializer();
    ~TLSInitializer();
    TLSInitializer(const TLSInitializer&) = delete;
    TLSInitializer& operator=(const TLSInitializer&) = delete;

    // The calling thread's pthread_self().
    static unsigned long threadId();
    // Locks static lock n when the CRYPTO_LOCK bit of mode is set, else
    // unlocks it.
    static void lockingCallback(int mode, int n, const char* file, int line);
};

// The dynamic-lock callbacks: a new lock remembering file and line; lock
// or unlock by the CRYPTO_LOCK bit (recording file and line); delete (null
// does nothing).
CRYPTO_dynlock_value* ssl_dyn_create_function(const char* file, int line);
void ssl_dyn_lock_function(int mode, CRYPTO_dynlock_value* lock, const char* file, int line);
void ssl_dyn_destroy_function(CRYPTO_dynlock_value* lock, const char* file, int line);

// One Mutex per OpenSSL static lock (CRYPTO_num_locks()), made by the
// initializer; null before it ran and after it was destroyed.
extern Mutex* tlsLocks;
// The process-wide TLS lock: every CRL list is read and changed under it.
extern Mutex TLSMutex;
extern TLSInitializer tlsinitializer;

// Holds TLSMutex for a scope.
class TLSLock {
public:
    TLSLock() { TLSMutex.lock(); }
    ~TLSLock() { TLSMutex.unlock(); }
    TLSLock(const TLSLock&) = delete;
    TLSLock& operator=(const TLSLock&) = delete;
};

// One TLS connection. Copies share it; only destroy() frees it. Use it from
// one thread at a time.
class TLS {
public:
    // One cipher description, owned by OpenSSL.
    class Cipher {
    public:
        explicit Cipher(const SSL_CIPHER* cipher) : m_cipher(cipher) {}
        String getName() const;
        // The algorithm's key bits (not its effective strength).
        int getBits() const;
        // The protocol version the cipher came with, "TLSv1.2" for instance.
        String getVersion() const;

    private:
        const SSL_CIPHER* m_cipher;
    };

    // The OpenSSL context of one endpoint. Copies share the OpenSSL context,
    // the CRL list and the certificate; only destroy() frees them, and the
    // owner calls it. Set a context up on one thread before connections are
    // made from it; afterwards only the CRL operations may run beside them.
    class Context {
    public:
        class PasswordCallback {
        public:
            virtual ~PasswordCallback() = default;
            // Writes the password into buffer (size bytes) and returns its
            // length, 0 for none. Called from within OpenSSL: must not throw.
            virtual int onPassword(char* buffer, int size, int rwflag) = 0;
        };

        // One loaded CRL file. Destroying a record destroys the records
        // after it.
        struct Crl {
            Crl() = default;
            ~Crl();
            Crl(const Crl&) = delete;
            Crl& operator=(const Crl&) = delete;

            // As the caller named it; the record's key.
            String m_file;
            // What the file held; owned.
            X509_STORE* m_store = nullptr;
            // Days of grace after the CRL's next update; -1: never expires.
            int m_dayDelay = 0;
            Crl* m_next = nullptr;
        };

        // The option mask of OpenSSL 1.0 that contexts start from: its
        // SSL_OP_ALL with NO_SSLv2 and without DONT_INSERT_EMPTY_FRAGMENTS.
        static const long baseOptions = 0x810003ffL;

        // No OpenSSL context.
        Context();
        // A context for the version name: "tls1"/"tlsv1" (TLS 1.0 and up),
        // "tls1.1"/"tlsv1.1", "tls1.2"/"tlsv1.2" (exact case). Another name
        // logs ERROR and gives "tlsv1". "dtlsv1" and "dtlsv1old" give a
        // context without OpenSSL context (there is no DTLS channel).
        explicit Context(const String& version);
        Context(const Context& other);
        Context& operator=(const Context& other);
        // Frees nothing.
        ~Context() = default;

        SSL_CTX* handle() const { return m_context; }
        bool valid() const { return m_context != nullptr; }
        // Frees the OpenSSL context and the CRL list; copies must not be
        // used afterwards.
        void destroy();
        const String& getVersion() const { return m_version; }
        const unsigned char* getSessionIdContext() const { return m_sessionIdContext; }

        // The operations below pass the OpenSSL context to OpenSSL: on a
        // context without one they stop the process (check "m_context").

        // The option mask in OpenSSL 1.0's bit values, as set by this
        // object (0x970003ff for "tls1.2"). OpenSSL 3 gets the same
        // meaning in its own bits; options that no longer exist (SSLv2,
        // single DH use, old bug workarounds) are kept here only.
        long getOptions() const { return m_options; }
        // Adds 1.0 option bits; returns the new mask.
        long setOptions(long options);
        // Clears NO_SSLv2 (SSLv2 itself is long gone).
        void reactivateSslv2();
        int setReadAhead(int n);

        // OpenSSL's session counters.
        long getSessionNumber();
        long getSessionConnect();
        long getSessionConnectGood();
        long getSessionAccept();
        long getSessionAcceptGood();
        long getSessionHits();
        long getSessionMisses();
        long getSessionTimeouts();

        bool getAcceptExpiredCert() const { return m_acceptExpiredCert; }
        void setAcceptExpiredCert(bool accept) { m_acceptExpiredCert = accept; }

        // Every file below is read once (FileBio, filebio.h): opened once,
        // close-on-exec, judged a regular file on that descriptor; a path
        // that names anything else (a FIFO) fails at once, as a missing
        // file does.

        // 1 on success, as OpenSSL's loaders by name: the first certificate
        // is the context's, the others its chain.
        int useCertificateChainFile(const char* file);
        // PEM; an encrypted key asks the default password callback.
        int usePrivateKeyFile(const char* file);
        // The certificate member from a PEM file, then installed; 0 when it
        // does not load.
        int useCertificateFile(const char* file, const char* password);
        // Certificate, key and CA chain (into the certificate store) from a
        // PKCS#12 file; 1, or 0 after ERROR lines.
        int usePkcs12File(const char* file, const char* password);
        const X509Cert& getCertificate() const { return m_certificate; }

        // The callback must outlive the context's use.
        void setDefaultPasswordCallback(PasswordCallback& callback);
        // The function handed to OpenSSL: onPassword of the PasswordCallback
        // at userdata; 0 when it throws.
        static int defaultPasswordCallback(char* buffer, int size, int rwflag, void* userdata);

        // The CA names announced to clients, which are also the issuers
        // that peers' own certificates must have (verifyCallback).
        bool setAllowedCaFile(const char* file);
        // Trusted CAs from a PEM file; 1, or 0 after an ERROR line.
        int loadCaFile(const String& file);
        // Trusted CAs from every file below the directory (each failure an
        // ERROR line); 0 only when it is not a directory.
        int loadCaDir(const String& dir);

        // PEM DH parameters; false after an ERROR line.
        bool loadDHFile(const String& file);
        // OpenSSL copies the parameters.
        long setTmpDH(DH& dh);
        // The ECDH curve by OpenSSL short name ("prime256v1"); false after an
        // ERROR line when unknown or refused.
        bool loadECDHCurve(const String& name);
        // Temporary RSA keys are gone from TLS: OpenSSL accepts and ignores it.
        long setTmpRSA(RSA& key);

        int setCipherList(const char* list);
        void activateSessionCache();

        // Verification: mode is OpenSSL's (1 verify the peer, 2 fail
        // without peer certificate). The callback is verifyNotExpiredCallback
        // when expired certificates are accepted, else verifyCallback.
        void setVerify(int mode);
        void setVerifyDepth(int depth);
        // Holds the peer's own certificate (depth 0) and every end-entity
        // certificate to the allowed issuers (setAllowedCaFile) when that
        // list is not empty: another issuer logs ERROR and fails with
        // X509_V_ERR_INVALID_CA.
        static int verifyCallback(int ok, X509_STORE_CTX* context);
        // As verifyCallback, with an expired certificate taken as valid
        // after an ERROR line.
        static int verifyNotExpiredCallback(int ok, X509_STORE_CTX* context);
        // Has every verification of a peer's chain by this context also test
        // each certificate of the chain against the CRL list (isRevoked): a
        // revoked certificate, or one whose CRL is unusable, fails it. This
        // object must outlive the connections made from the context.
        void checkRevocation();

        // CRLs. Files are read outside TLSMutex; the list is read and changed
        // under it. A record's day delay survives a reload of the same path.

        // Replaces the list by the file's CRLs; 1, or 0 (list unchanged).
        int loadCrlFile(const String& path);
        // Replaces the list by the files below dir (reverse listing order);
        // 0 only when dir is not a directory.
        int loadCrlDir(const String& dir);
        // Sets the file's delay and (re)loads it; true when loaded.
        bool setCrlDayDelay(const String& path, int days);
        // 0 when the path is not in the list.
        int getCrlDayDelay(const String& path);
        bool removeCrlFile(const String& path);
        // The paths of the list in order, for reports.
        Vector<String> getCrlFiles() const;
        // 0 not revoked, 1 revoked, 2 a CRL for it is unusable (no or
        // passed next update), 3 a CRL it issued has a bad signature.
        int isRevoked(X509* certificate) const;

    private:
        // Its callers sit in several files of this unit; the check names
        // the unit's file with the caller's function and line.
        SSL_CTX* requireContext(const char* function = __builtin_FUNCTION(), int line = __builtin_LINE()) const;
        // Replaces the list under the lock and frees the old one after it.
        void replaceCrls(Crl* crls);

        SSL_CTX* m_context;
        Crl* m_crls;
        X509Cert m_certificate;
        unsigned char m_sessionIdContext[32];
        bool m_acceptExpiredCert;
        String m_version;
        long m_options;
    };

    TLS() = default;
    // A new connection of the context (none when it has no OpenSSL
    // context) whose writes may be retried from a moved buffer.
    explicit TLS(Context& context);

    bool valid() const { return m_ssl != nullptr; }
    SSL* handle() const { return m_ssl; }
    // Frees the connection and its BIOs; no connection afterwards.
    void destroy();

    // The operations below, unless marked, need a connection: without one
    // they stop the process (check "m_ssl").

    // The connection takes the BIOs over (one BIO may serve both).
    void setIO(IO& read, IO& write);
    void setClientMode();
    void setServerMode();
    int setServerName(const char* name);
    int setCipherList(const char* list);

    // Each clears the thread's OpenSSL error queue first, so errors read
    // after a failure belong to this call.
    int connect();
    int accept();
    int read(void* buffer, int n);
    int write(const void* data, int n);
    static void clearError();
    // SSL_get_error: 0 none, 1 SSL, 2 WANT_READ, 3 WANT_WRITE, 4
    // WANT_X509_LOOKUP, 5 SYSCALL, 6 ZERO_RETURN, 7 WANT_CONNECT, 8 WANT_ACCEPT.
    int getError(int result);
    int pending();
    // Without a connection these two give 0.
    int shutdown();
    int clear();
    int renegotiate();
    int renegotiatePending();
    long getVerifyResult();
    // A new reference, for an X509Cert to take over; null without one.
    x509_st* getPeerCertificate();
    Cipher getCipher() const;
    // OpenSSL keeps its debug flag private now: does nothing.
    void setDebugMode() {}

    // OpenSSL's version text, for instance "OpenSSL 3.0.x ...".
    static String getOpensslVersion();
    // The text of one error code into the buffer.
    static void getStringError(long code, char* buffer, int size);
    // Every error on the thread's queue, oldest first, each followed by '|';
    // the queue is empty afterwards.
    static String getErrors();

private:
    SSL* requireConnection(const char* function = __builtin_FUNCTION(), const char* file = __builtin_FILE(),
                           int line = __builtin_LINE()) const;

    SSL* m_ssl = nullptr;
};

// The certificate's authority key identifier as upper-case hexadecimal
// pairs joined by ':' into out (room for 61 bytes): the bytes from position
// 5 of the extension's value, at most 20; a value of 5 bytes or fewer gives
// an empty text. 0, or -1 after a log line when there is no identifier.
int getAuthorityKeyIdentifier(X509* certificate, char* out);

namespace detail {
// OpenSSL 3's option bits for a mask of OpenSSL 1.0 option bits: the bits
// that kept their meaning; those that OpenSSL dropped (and whose values now
// mean other things) are left out.
uint64_t opensslOptions(long options);
}  // namespace detail

}  // namespace tls
}  // namespace z2iveroded
