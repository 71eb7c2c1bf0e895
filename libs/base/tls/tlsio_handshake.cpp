// The TLS layer's handshake, in either role, and what it learns of the
// peer: the certificate checks and the peer's subject.
#include "libs/base/tls/tlsio.h"

#include "libs/base/check.h"
#include "libs/base/log.h"
#include "libs/base/net/errors.h"
#include "libs/base/tls/tlsiopriv.h"

#include <algorithm>

namespace z2iveroded {

namespace {

// The engine call of one handshake step, under the pump's lock so that it
// never overlaps a pump on another thread.
int handshakeStep(TlsIOPriv& priv, TlsIO& owner, int& code)
{
    TlsIOPriv::PumpLock guard(priv);
    // A server whose preamble check is still undecided gets WANT_READ without the engine being
    // called, so both callers treat it like any handshake that needs more bytes and try again.
    if (!priv.mayHandshake()) {
        code = SSL_ERROR_WANT_READ;
        return -1;
    }
    const int result = priv.m_clientMode ? priv.m_tls.connect() : priv.m_tls.accept();
    // Asked under the same lock and straight after the step, because the answer depends on the
    // engine's state and the thread's error queue, which another engine call could change.
    code = owner.getErrorCode(result);
    return result;
}

}  // namespace

// Blocks until the handshake ends or ms has passed: step the engine, send what it wrote, wait for
// the next layer, read, repeat. False means only that time ran out; the state is kept and a later
// call goes on from there. The deadline is tested after the wait, so even ms = 0 makes one
// attempt.
bool TlsIO::completeHandcheck(unsigned int ms, IMutex& lock)
{
    TlsIOPriv& priv = *m_priv;
    if (priv.m_handshakeDone) {
        return true;
    }
    const unsigned long deadline = priv.now() + ms;
    for (;;) {
        int code = 0;
        const int result = handshakeStep(priv, *this, code);
        // The engine's records only reach m_cipherOut, so they are sent before the result is
        // judged. Otherwise the wait below could be for an answer to something the peer never got,
        // and a failed handshake's alert would stay behind.
        priv.transmit(false, true);
        // Tested before result, since the engine may have finished while the send of its last
        // records failed.
        if (priv.m_broken) {
            throw ESocketNullByteRecv("ESocketNullByteRecv", __FILE__, __LINE__);
        }
        if (result > 0) {
            // Stored before the flag is raised, because getAttribute tests m_handshakeDone and
            // then reads this certificate.
            priv.m_peerCertificate = tls::X509Cert(priv.m_tls.getPeerCertificate());
            priv.m_handshakeDone = true;
            if (!priv.m_clientMode) {
                // The client's first data may have been read together with its last handshake
                // records. It is then already in m_cipherIn, where no wait on the socket would
                // announce it, so it is decrypted now.
                priv.transmit(true, false);
            }
            return true;
        }
        if (code != SSL_ERROR_WANT_READ && code != SSL_ERROR_WANT_WRITE) {
            analyze(code);
            throw ETlsIO("ETlsIO", __FILE__, __LINE__);
        }
        const unsigned long now = priv.now();
        // The comparison keeps the unsigned subtraction from wrapping to a huge wait. With ms =
        // 250 and 200 ms spent, 50 are left and are raised to 100, so the call may return about 50
        // ms late.
        const unsigned long wait = now >= deadline ? TlsIOPriv::ms_minimumWait
                                                   : std::max<unsigned long>(deadline - now, TlsIOPriv::ms_minimumWait);
        // Taken before the wait. If it is 4 here and another thread's pump reads meanwhile, it
        // becomes 6, setBytesAvailable ignores the stale readiness, and the pump below does not
        // block on bytes already gone.
        const unsigned long reads = priv.readsSoFar();
        if (getNext()->select(static_cast<unsigned int>(wait), lock)) {
            priv.setBytesAvailable(reads);
            priv.transmit(true, false);
        }
        if (priv.now() >= deadline) {
            return priv.m_handshakeDone;
        }
    }
}

// Makes a single step with no select of its own; false asks the caller to come back when there is
// more to read.
bool TlsIO::testHandshakeCompleted(bool readable)
{
    TlsIOPriv& priv = *m_priv;
    if (priv.m_handshakeDone) {
        return true;
    }
    // Reading comes first so that the step has records to work on. On a server this pump also runs
    // the preamble check, without which handshakeStep leaves the engine alone.
    if (readable) {
        priv.setBytesAvailable();
        priv.transmit(true, false);
    }
    int code = 0;
    const int result = handshakeStep(priv, *this, code);
    if (code != SSL_ERROR_NONE && code != SSL_ERROR_WANT_READ && code != SSL_ERROR_WANT_WRITE) {
        analyze(code);
        throw ETlsIO("ETlsIO", __FILE__, __LINE__);
    }
    // Runs whatever the result, so a finished handshake's last records go out too. As
    // m_handshakeDone is not set yet, data that follows the handshake stays in m_cipherIn, and
    // hasUndecrypted reports it.
    priv.transmit(true, true);
    if (result < 1) {
        return false;
    }
    priv.m_peerCertificate = tls::X509Cert(priv.m_tls.getPeerCertificate());
    priv.m_handshakeDone = true;
    return true;
}

// Returns when the peer is accepted and throws ETlsIO when it is not. The name comparison runs
// only if it is switched on and names are configured.
void TlsIO::checkCertificat()
{
    stopUnless(m_pTlsData != nullptr, "m_pTlsData != nullptr");
    if (!m_pTlsData->isVerifyCert()) {
        return;
    }
    // The handshake must be done first, because OpenSSL's verify result starts out as X509_V_OK.
    if (!m_priv->m_tls.valid() || !m_priv->m_handshakeDone || m_priv->m_tls.getVerifyResult() != X509_V_OK) {
        throw ETlsIO("ETlsIO", __FILE__, __LINE__);
    }
    const List<String> names = m_pTlsData->getPeerNames();
    if (!m_pTlsData->isVerifyCertHostNameMatch() || names.empty()) {
        return;
    }
    const tls::X509Cert certificate = getPeerCertificate();
    // OpenSSL also reports X509_V_OK when the peer sent no certificate, so the names need this
    // test of their own.
    if (!certificate.valid()) {
        throw ETlsIO("ETlsIO", __FILE__, __LINE__);
    }
    const String commonName = certificate.getSubjectName().getCN();
    // One match is enough, with the common name or, below, with an alternative name. These loops
    // compare whole strings and expand no wildcards.
    for (const String& name : names) {
        if (name == commonName) {
            return;
        }
    }
    const Vector<String> alternatives = certificate.getSubjectAlternativeName();
    for (const String& alternative : alternatives) {
        for (const String& name : names) {
            if (name == alternative) {
                return;
            }
        }
    }
    // Names a and b against common name c and alternative d give "[ a b] but the peer certificate
    // is only valid for :c,d". The exception is not given these details, so they are logged.
    String text = "The peer names are [";
    for (const String& name : names) {
        text = text + " " + name;
    }
    text = text + "] but the peer certificate is only valid for :" + commonName;
    for (const String& alternative : alternatives) {
        text = text + "," + alternative;
    }
    log(LOG_ERROR, "TlsIO", "checkCertificat", text);
    throw ETlsIO("ETlsIO", __FILE__, __LINE__);
}

int TlsIO::getErrorCode(int result)
{
    return m_priv->m_tls.getError(result);
}

// Turns an engine error into a log line and a matching exception. It returns normally for codes
// without a case, which is why the handshake methods throw ETlsIO themselves after calling it.
void TlsIO::analyze(int code)
{
    const String mode = getModeString();
    switch (code) {
    case SSL_ERROR_SSL: {
        tls::TLS::Context& context = m_pTlsData->getTlsCtx();
        String remote;
        // Finding the remote host may throw too; that is swallowed with remote left empty, so the
        // TLS error is still the one reported.
        try {
            remote = getRemoteHost().toString();
        } catch (Exception&) {
        }
        log(LOG_TRACE, "TlsIO", "analyze",
            mode + ": (" + toString(code) + "):" + " stack=" + tls::TLS::getErrors() + " (" + "s=" +
                toString(context.getSessionNumber()) + "," + "c=" + toString(context.getSessionConnect()) + "," +
                "cg=" + toString(context.getSessionConnectGood()) + "," + "a=" +
                toString(context.getSessionAccept()) + "," + "ag=" + toString(context.getSessionAcceptGood()) +
                ") " + remote);
        throw ETlsIO("ETlsIO", __FILE__, __LINE__);
    }
    case SSL_ERROR_WANT_X509_LOOKUP:
        log(LOG_TRACE, "TlsIO", "analyze", mode + ": WANT_X509_LOOKUP: The operation did not complete");
        throw ETlsIOWantX509Lookup("ETlsIOWantX509Lookup", __FILE__, __LINE__);
    case SSL_ERROR_SYSCALL:
        // Only the log line depends on the mode; the exception is thrown either way.
        if (getMode() == IO::TCP) {
            log(LOG_TRACE, "TlsIO", "analyze", mode + ": SYSCALL: Some I/O error occurred");
        }
        throw ETlsIOSyscall("ETlsIOSyscall", __FILE__, __LINE__);
    case SSL_ERROR_ZERO_RETURN:
        log(LOG_TRACE, "TlsIO", "analyze", mode + ": ZERO_RETURN: The TLS/SSL connection has been closed");
        throw ETlsIOZeroReturn("ETlsIOZeroReturn", __FILE__, __LINE__);
    case SSL_ERROR_WANT_CONNECT:
        log(LOG_TRACE, "TlsIO", "analyze", mode + ": WANT_CONNECT: The operation did not complete");
        throw ETlsIOWantConnect("ETlsIOWantConnect", __FILE__, __LINE__);
    case SSL_ERROR_WANT_ACCEPT:
        log(LOG_TRACE, "TlsIO", "analyze", mode + ": WANT_ACCEPT: The operation did not complete");
        throw ETlsIOWantAccept("ETlsIOWantAccept", __FILE__, __LINE__);
    default:
        return;
    }
}

tls::TLS::Cipher TlsIO::getCipher() const
{
    return m_priv->m_tls.getCipher();
}

// Asks the engine on each call, whereas getAttribute uses the certificate stored when the
// handshake ended.
tls::X509Cert TlsIO::getPeerCertificate()
{
    return tls::X509Cert(m_priv->m_tls.getPeerCertificate());
}

tls::X509Cert TlsIO::getPeerCertificate() const
{
    return tls::X509Cert(m_priv->m_tls.getPeerCertificate());
}

// Knows the keys "cn", "o" and "ou", spelled like this. An empty result may mean another key, no
// valid certificate or subject, or an unfinished handshake, and only the last is logged.
String TlsIO::getAttribute(const String& key) const
{
    stopUnless(m_pTlsData != nullptr, "m_pTlsData != nullptr");
    if (!m_priv->m_handshakeDone) {
        log(LOG_ERROR, "TlsIO", "getAttribute", "handshake not completed !");
        return String();
    }
    if (!m_priv->m_peerCertificate.valid()) {
        return String();
    }
    tls::X509Name subject = m_priv->m_peerCertificate.getSubjectName();
    if (!subject.valid()) {
        return String();
    }
    if (key == "cn") {
        return subject.getCN();
    }
    if (key == "o") {
        return subject.getOrganization();
    }
    if (key == "ou") {
        return subject.getOrganizationUnit();
    }
    return String();
}

// False also covers the cases where nothing can be told: verification switched off, no valid TLS
// object, or no valid peer certificate.
bool TlsIO::isOldNuvoraPki() const
{
    stopUnless(m_pTlsData != nullptr, "m_pTlsData != nullptr");
    if (!m_pTlsData->isVerifyCert()) {
        return false;
    }
    if (!m_priv->m_tls.valid()) {
        log(LOG_ERROR, "TlsIO", "isOldNuvoraPki", "tls not valid!");
        return false;
    }
    const tls::X509Cert certificate = getPeerCertificate();
    return certificate.valid() && certificate.isOldNuvoraPki();
}

}  // namespace z2iveroded
