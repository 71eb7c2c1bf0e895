// The TLS layer's channel operations; the handshake and the certificate
// checks are in tlsio_handshake.cpp, the pump and its buffers in
// tlsiopriv.cpp.
#include "libs/base/tls/tlsio.h"

#include "libs/base/check.h"
#include "libs/base/log.h"
#include "libs/base/net/errors.h"
#include "libs/base/tls/tlsiopriv.h"

#include <algorithm>

namespace z2iveroded {

namespace {

// A send call's end however it leaves, a stop by force included: see
// TlsIOPriv::endSend.
class SendCall {
public:
    SendCall(TlsIOPriv& priv, int size) : m_priv(priv), m_size(size) {}
    ~SendCall()
    {
        // Reached without end() when an exception or a forced stop leaves the send; m_refused then
        // tells endSend whether the caller will retry the same bytes.
        if (!m_ended) {
            m_priv.endSend(m_size, m_refused);
        }
    }
    SendCall(const SendCall&) = delete;
    SendCall& operator=(const SendCall&) = delete;

    // The next layer refused: the caller retries with the same bytes.
    void refused() { m_refused = true; }
    // The call's own end; false when the bytes could not be kept.
    bool end()
    {
        // Set before the call, so the destructor does not end the send a second time, even if
        // endSend throws.
        m_ended = true;
        return m_priv.endSend(m_size, false);
    }

private:
    TlsIOPriv& m_priv;
    const int m_size;
    bool m_refused = false;
    bool m_ended = false;
};

}  // namespace

IO* TlsIO::factory()
{
    return new TlsIO;
}

TlsIO::TlsIO() : m_priv(new TlsIOPriv(*this)) {}

// close() still uses m_priv, so the delete comes last. The exception is caught because one that
// escapes a destructor ends the process.
TlsIO::~TlsIO()
{
    try {
        close();
    } catch (Exception& e) {
        log(LOG_ERROR, "TlsIO", "TlsIO", "exception when closing:" + e.toString());
    }
    delete m_priv;
}

gc::Pointer<const IO> TlsIO::getTlsDataHolder() const
{
    return gc::Pointer<const IO>(this);
}

gc::Pointer<IO> TlsIO::getTlsDataHolder()
{
    return gc::Pointer<IO>(this);
}

bool TlsIO::validForRead() const
{
    if (m_priv->hasPlain()) {
        return true;
    }
    return !m_priv->m_broken && !m_priv->m_shutdown;
}

bool TlsIO::validForWrite() const
{
    return !m_priv->m_broken && !m_priv->m_shutdown;
}

// Both layers must agree: recv decides by m_blocking whether to wait, while reads from the next
// layer follow that layer's own mode.
void TlsIO::setNonBlockingMode()
{
    m_priv->m_blocking = false;
    getNext()->setNonBlockingMode();
}

void TlsIO::setBlockingMode()
{
    m_priv->m_blocking = true;
    getNext()->setBlockingMode();
}

// Takes effect at createTls: an engine that already exists stays on the context it was made from.
void TlsIO::setTlsData(TlsData& data)
{
    m_pTlsData = &data;
}

bool TlsIO::hasTlsData() const
{
    return m_pTlsData != nullptr;
}

TlsData& TlsIO::getTlsData()
{
    if (m_pTlsData == nullptr) {
        throw ETlsIO("ETlsIO", __FILE__, __LINE__);
    }
    return *m_pTlsData;
}

const TlsData& TlsIO::getTlsData() const
{
    if (m_pTlsData == nullptr) {
        throw ETlsIO("ETlsIO", __FILE__, __LINE__);
    }
    return *m_pTlsData;
}

// Dereferences m_pTlsData unchecked; create() tests it just before calling.
void TlsIO::createTls()
{
    m_priv->m_tls = tls::TLS(m_pTlsData->getTlsCtx());
}

void TlsIO::create()
{
    IO::create();
    stopUnless(m_pTlsData != nullptr, "m_pTlsData != nullptr");
    createTls();
    m_priv->m_callback = new tls::SCallback;
    m_priv->m_callback->setNotify(*m_priv);
    m_priv->m_tls.setIO(*m_priv->m_callback, *m_priv->m_callback);
}

// Pumps of other threads use the same engine, so its role and m_clientMode change together under
// the pump mutex.
void TlsIO::setClientMode()
{
    TSynchronize<Mutex> guard(m_priv->m_pumpMutex);
    m_priv->m_tls.setClientMode();
    m_priv->m_clientMode = true;
}

// The connection and the handshake each get the full ms, so a call with 5000 can take about 10000.
// The certificate is checked last because the handshake delivers it.
void TlsIO::connect(const Address& address, unsigned int ms, IMutex& lock, const String& text)
{
    getNext()->connect(address, ms, lock, text);
    if (!m_priv->m_tls.valid()) {
        throw ETlsIO("ETlsIO", __FILE__, __LINE__);
    }
    setClientMode();
    m_priv->m_tls.setServerName(address.getIp().str());
    if (!completeHandcheck(ms, lock)) {
        throw ETlsIO("ETlsIO", __FILE__, __LINE__);
    }
    checkCertificat();
}

bool TlsIO::softSelect(bool readable)
{
    // The caller's wait began before any count taken here, and a pump of
    // another thread may have read what it saw since. So the readiness is
    // taken again by a wait of this layer's own that does not wait, and the
    // reads are counted before it, as for every wait.
    const unsigned long reads = m_priv->readsSoFar();
    return pumpAfterWait(readable && nextStillReadable(), reads);
}

bool TlsIO::nextStillReadable()
{
    try {
        return getNext()->select(0, nomutex);
    } catch (const Exception&) {
        return true;  // the pump's read reports the failure without blocking
    }
}

// Moves the handshake on while it is unfinished, and pumps once it is done. Held-back ciphertext
// is a reason to pump even when the next layer has nothing to read. A broken connection gives
// true, so that the caller goes on to read and meets the error there.
bool TlsIO::pumpAfterWait(bool readable, unsigned long readsBeforeWait)
{
    TlsIOPriv& priv = *m_priv;
    if (priv.m_handshakeDone) {
        if (readable) {
            priv.setBytesAvailable(readsBeforeWait);
        }
        if (readable || priv.hasUndecrypted()) {
            priv.transmit(true, false);
        }
    } else if (!testHandshakeCompleted(readable)) {
        return false;
    }
    return priv.hasPlain() || priv.m_broken;
}

bool TlsIO::select(unsigned int ms, IMutex& lock)
{
    TlsIOPriv& priv = *m_priv;
    if (!priv.m_tls.valid() || priv.m_shutdown) {
        throw ETlsIO("ETlsIO", __FILE__, __LINE__);
    }
    // Taken before the handshake, whose time therefore counts against ms in the loop below.
    const unsigned long start = priv.now();
    if (!priv.m_handshakeDone) {
        {
            TSynchronize<Mutex> guard(priv.m_pumpMutex);
            priv.m_clientMode = false;
            priv.m_tls.setServerMode();
        }
        if (!completeHandcheck(ms, lock)) {
            throw ETlsIO("ETlsIO", __FILE__, __LINE__);
        }
    }
    if (!priv.hasPlain() && priv.hasUndecrypted()) {
        priv.transmit(true, false);  // what a full buffer held back earlier
    }
    if (priv.hasPlain()) {
        return true;
    }
    if (priv.m_broken && priv.m_closeAlert) {
        throw ETlsIO("ETlsIO", __FILE__, __LINE__);
    }
    if (priv.m_broken) {
        throw ETlsIOTruncated("ETlsIOTruncated", __FILE__, __LINE__);
    }
    const unsigned long deadline = start + ms;
    for (;;) {
        // An end that another thread caused during the wait gives false here; the next call
        // reports it from the checks above.
        if (priv.m_shutdown || priv.m_broken) {
            return false;
        }
        const unsigned long now = priv.now();
        if (now > deadline) {
            return false;
        }
        // With start 1000 and ms 200, a pass at exactly 1200 is still allowed; the remaining time
        // of 0 is raised to ms_minimumWait, so the call can overrun its deadline by that much.
        const unsigned long wait = std::max<unsigned long>(deadline - now, TlsIOPriv::ms_minimumWait);
        const unsigned long reads = priv.readsSoFar();
        if (pumpAfterWait(getNext()->select(static_cast<unsigned int>(wait), lock), reads)) {
            return true;
        }
    }
}

int TlsIO::recv(void* buffer, int size, IMutex& lock)
{
    TlsIOPriv& priv = *m_priv;
    TSynchronize<Mutex> guard(priv.m_plainInMutex);
    bool timedOut = false;
    if (priv.m_blocking) {
        const PlainWait wait = priv.waitForPlain(static_cast<unsigned char*>(buffer), size, lock);
        if (wait.where == PlainWait::InCallersBuffer) {
            return static_cast<int>(wait.count);
        }
        timedOut = wait.where == PlainWait::TimedOut;
    }
    // Looked at before any error, so decrypted bytes are handed out even after a time-out or the
    // end of the connection.
    if (!priv.m_plainIn.empty()) {
        // A negative size becomes 0; converted directly to unsigned, -1 would be a request for
        // 4294967295 bytes.
        return static_cast<int>(priv.m_plainIn.take(buffer, static_cast<unsigned int>(std::max(size, 0))));
    }
    if ((timedOut || !priv.m_blocking) && !priv.m_broken && !priv.m_shutdown) {
        throw ESocketWouldBlock("ESocketWouldBlock", __FILE__, __LINE__);
    }
    // Must throw in every case, as the function has no value to return after it.
    priv.raiseEnd();
}

Memory TlsIO::recv(int size, IMutex& lock)
{
    Memory memory;
    unsigned char* room = memory.reserve(static_cast<unsigned int>(std::max(size, 0)));
    const int count = recv(room, size, lock);
    if (count <= 0) {
        return Memory::null;
    }
    memory.resize(static_cast<unsigned int>(count));
    return memory;
}

int TlsIO::send(const void* data, int size, IMutex& lock)
{
    TlsIOPriv& priv = *m_priv;
    if (!priv.m_tls.valid()) {
        throw ETlsIO("ETlsIO", __FILE__, __LINE__);
    }
    if (priv.m_broken || priv.m_shutdown) {
        throw ESocketNullByteSent("ESocketNullByteSent", __FILE__, __LINE__);
    }
    // A first send on a fresh layer runs the handshake itself, for up to 10000 ms and without
    // passing on the caller's lock.
    if (!priv.m_handshakeDone && !completeHandcheck(10000, nomutex)) {
        throw ETlsIO("ETlsIO", __FILE__, __LINE__);
    }
    {
        TSynchronize<Mutex> guard(priv.m_plainOutMutex);
        // Counts the bytes of a refused call that are queued already. With 100 pending, a retry
        // with 100 queues nothing, and one with 150 queues the 50 bytes from offset 100.
        const long pending = priv.m_pendingBytes;
        if (pending < size) {
            if (priv.m_plainOut.length() >= TlsIOPriv::ms_bufferLimit) {
                // Nothing of this call is queued: the retry queues it all.
                throw ESocketWouldBlock("ESocketWouldBlock", __FILE__, __LINE__);
            }
            const long queued = size - pending;
            priv.queueOrLend(static_cast<const unsigned char*>(data) + pending, static_cast<unsigned int>(queued));
            priv.m_pendingBytes += queued;
        }
    }
    // Declared outside the try block so that it outlives the catch: refused() is noted first, and
    // the destructor then ends the call as the exception leaves. It comes after the queueing, so a
    // call turned away at the limit ends nothing.
    SendCall call(priv, size);
    try {
        TRSynchronize<IMutex> unlocked(lock);
        priv.transmit(false, true);
    } catch (const ESocketWouldBlock&) {
        call.refused();
        throw;
    }
    if (!call.end()) {
        throw ETlsIO("ETlsIO", __FILE__, __LINE__);
    }
    return size;
}

int TlsIO::send(const String& data, IMutex& lock)
{
    return send(data.array(), static_cast<int>(data.length()), lock);
}

void TlsIO::shutdown(int how)
{
    TlsIOPriv& priv = *m_priv;
    if (priv.m_shutdown || priv.m_broken) {
        return;
    }
    // Set first, so a repeated call returns early and new sends are refused. Before a finished
    // handshake there is no close alert to send, and the method stops here.
    priv.m_shutdown = true;
    if (!priv.m_handshakeDone) {
        return;
    }
    {
        TlsIOPriv::PumpLock guard(priv);
        priv.m_tls.shutdown();
    }
    try {
        // The engine has only put its alert into the memory buffer; this carries it to the next
        // layer, which therefore has to be shut down afterwards.
        priv.transmit(true, true);
    } catch (ESocketWouldBlock&) {
        log(LOG_TRACE, "TlsIO", "shutdown", "close alert not sent: EWOULDBLOCK");
    }
    getNext()->shutdown(how);
}

// The destructor calls this again after an explicit close: shutdown then returns at once, but
// IO::close is reached a second time.
void TlsIO::close()
{
    shutdown(2);
    IO::close();
}

}  // namespace z2iveroded
