#include "libs/base/tls/tlsio.h"

#include "libs/base/atomic_bool.h"
#include "libs/base/check.h"
#include "libs/base/cosmictick.h"
#include "libs/base/criticalsection.h"
#include "libs/base/log.h"
#include "libs/base/memory.h"
#include "libs/base/mutex.h"
#include "libs/base/net/errors.h"
#include "libs/base/synchronize.h"
#include "libs/base/thread.h"
#include "libs/base/tls/connectpreamble.h"
#include "libs/openssl/bio_s_callback_wrapper.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <utility>

namespace z2iveroded {

namespace {

const int recvUnit = 12288;
const int writeUnit = 13568;
const int sendUnit = 65535;
const unsigned int okAnswerLength = sizeof HTTP_OK_ANSWER - 1;
// A buffer holding this much takes no more until it drains: a peer that
// sends faster than the reader reads waits in the socket, and a 32-bit
// length never wraps.
const unsigned int bufferLimit = 1u << 20;
const unsigned int minimumWait = 100;

enum class NextRead { Read, WouldBlock, Closed, Failed };

// Bytes added at the back and taken from the front of one allocation: the
// front is dropped in place and the rest moves to the start only when the
// back lacks room, so a steady stream costs neither allocations nor
// copies. A large allocation goes once the queue is empty.
class ByteQueue {
public:
    ByteQueue() = default;
    ByteQueue(const ByteQueue&) = delete;
    ByteQueue& operator=(const ByteQueue&) = delete;

    const unsigned char* array() const { return m_bytes.get() + m_begin; }
    unsigned int length() const { return m_end - m_begin; }
    bool empty() const { return m_begin == m_end; }
    // Room for n bytes behind the content; grow(count) makes count of them content.
    unsigned char* room(unsigned int n);
    void grow(unsigned int count) { m_end += count; }
    void append(const unsigned char* data, unsigned int n)
    {
        if (n > 0) {
            std::memcpy(room(n), data, n);
            grow(n);
        }
    }
    void drop(unsigned int n);
    // Moves up to n bytes from the front to buffer; the count.
    unsigned int take(void* buffer, unsigned int n)
    {
        const unsigned int count = std::min(n, length());
        if (count > 0) {
            std::memcpy(buffer, array(), count);
            drop(count);
        }
        return count;
    }
    // The bytes given first, then the content.
    void prepend(const unsigned char* data, unsigned int n)
    {
        ByteQueue joined;
        joined.append(data, n);
        joined.append(array(), length());
        std::swap(m_bytes, joined.m_bytes);
        std::swap(m_capacity, joined.m_capacity);
        std::swap(m_begin, joined.m_begin);
        std::swap(m_end, joined.m_end);
    }

private:
    static const unsigned int keptCapacity = 256u << 10;

    std::unique_ptr<unsigned char[]> m_bytes;
    unsigned int m_capacity = 0;
    unsigned int m_begin = 0;
    unsigned int m_end = 0;
};

unsigned char* ByteQueue::room(unsigned int n)
{
    if (m_capacity - m_end >= n) {
        return m_bytes.get() + m_end;
    }
    const unsigned int size = length();
    if (m_capacity - size >= n && size <= m_capacity / 2) {
        std::memmove(m_bytes.get(), array(), size);
    } else {
        const unsigned int capacity = std::max(2 * m_capacity, size + n);
        std::unique_ptr<unsigned char[]> bytes(new unsigned char[capacity]);
        if (size > 0) {
            std::memcpy(bytes.get(), array(), size);
        }
        m_bytes = std::move(bytes);
        m_capacity = capacity;
    }
    m_begin = 0;
    m_end = size;
    return m_bytes.get() + m_end;
}

void ByteQueue::drop(unsigned int n)
{
    m_begin += n;
    if (m_begin == m_end) {
        m_begin = m_end = 0;
        if (m_capacity > keptCapacity) {
            m_bytes.reset();
            m_capacity = 0;
        }
    }
}

}  // namespace

class TlsIOPriv : public tls::SCallback::Notify {
public:
    explicit TlsIOPriv(TlsIO& owner) : m_owner(owner), m_tick(CosmicTick::getInstance()) {}
    ~TlsIOPriv() override
    {
        if (m_tls.valid()) {
            m_tls.clear();
            m_tls.destroy();
        }
        delete m_callback;
    }
    TlsIOPriv(const TlsIOPriv&) = delete;
    TlsIOPriv& operator=(const TlsIOPriv&) = delete;

    int send(const char* data, int n) override
    {
        m_cipherOut.append(reinterpret_cast<const unsigned char*>(data), static_cast<unsigned int>(n));
        return n;
    }
    // Empty: a read retry, set here rather than thrown, since the engine
    // asks once more than there is at the end of every decrypt step.
    int recv(char* buffer, int n) override
    {
        if (m_cipherIn.empty()) {
            m_callback->setRetryRead();
            return -1;
        }
        return static_cast<int>(m_cipherIn.take(buffer, static_cast<unsigned int>(n)));
    }
    void close() override
    {
        log(LOG_ERROR, "TlsIoPriv", "close", "close");
        m_owner.getNext()->close();
    }

    // Holds the pump's lock; on leaving, records for the readiness calls,
    // which read it without the lock, whether ciphertext waits.
    class PumpLock {
    public:
        explicit PumpLock(TlsIOPriv& priv) : m_priv(priv), m_guard(priv.m_pumpMutex) {}
        ~PumpLock() { m_priv.m_undecrypted = m_priv.undecrypted(); }
        PumpLock(const PumpLock&) = delete;
        PumpLock& operator=(const PumpLock&) = delete;

    private:
        TlsIOPriv& m_priv;
        TSynchronize<Mutex> m_guard;
    };

    void transmit(bool receive, bool send);
    bool treatFirstPackets(bool* sendNow);
    void setBytesAvailable()
    {
        TSynchronize<CriticalSection> guard(m_availableLock);
        m_bytesAvailable = true;
    }
    unsigned long now() const { return m_tick->getTimeMilli(); }
    // The server holds its handshake back until the preamble check decided,
    // so a CONNECT request still arriving is never read as TLS records.
    bool mayHandshake() const { return m_clientMode || m_firstPacketsDone; }
    // Ciphertext read but not decrypted yet, as the last pump left it.
    bool hasUndecrypted() const { return m_undecrypted; }
    bool hasPlain()
    {
        TSynchronize<Mutex> guard(m_plainInMutex);
        return !m_plainIn.empty() || m_direct.count > 0;
    }
    // With m_plainInMutex held: waits for decrypted bytes and returns how
    // many went straight into buffer (0 when they are in m_plainIn).
    unsigned int waitForPlain(unsigned char* buffer, int size, IMutex& lock);
    // The caller's bytes go straight to the engine while nothing else is
    // queued; what it did not take is queued when the call ends.
    void queueOrLend(const unsigned char* data, unsigned int n);
    void keepLentRest();

    AtomicBoolean m_firstPacketsDone;
    TlsIO& m_owner;
    tls::SCallback* m_callback = nullptr;
    Mutex m_pumpMutex;
    ByteQueue m_cipherIn;
    ConnectPreambleScan m_preamble;
    ByteQueue m_cipherOut;
    Mutex m_plainInMutex;
    ByteQueue m_plainIn;
    Mutex m_plainOutMutex;
    ByteQueue m_plainOut;
    AtomicBoolean m_broken;
    AtomicBoolean m_shutdown;
    gc::Pointer<CosmicTick> m_tick;
    bool m_clientMode = false;
    AtomicBoolean m_handshakeDone;
    CriticalSection m_availableLock;
    AtomicBoolean m_bytesAvailable;
    AtomicCounter m_pendingBytes;
    bool m_blocking = true;
    tls::TLS m_tls;
    tls::X509Cert m_peerCertificate;

private:
    // A blocking reader's buffer while it waits with nothing decrypted
    // (under m_plainInMutex); the pump decrypts into it before m_plainIn.
    struct DirectRead {
        unsigned char* buffer = nullptr;
        unsigned int size = 0;
        unsigned int count = 0;
    };
    // Where the next decrypt turn writes: null when m_plainIn is full.
    struct DecryptRoom {
        unsigned char* data;
        int size;
        bool direct;
    };
    // The bytes of a send in progress that the engine has not taken yet
    // (under m_plainOutMutex); they come before m_plainOut.
    struct Lent {
        const unsigned char* data = nullptr;
        unsigned int length = 0;
    };

    bool takeBytesAvailable()
    {
        TSynchronize<CriticalSection> guard(m_availableLock);
        const bool available = m_bytesAvailable;
        m_bytesAvailable = false;
        return available;
    }
    // Under the pump's lock.
    bool undecrypted() { return !m_cipherIn.empty() || (m_tls.valid() && m_tls.pending() > 0); }
    DecryptRoom decryptRoom();
    NextRead readNext(const char* function, String& failure);
    bool writeStep(bool sendNow, bool& receiveNow);
    bool sendStep(bool sendNow, bool send);
    bool decrypt(bool& sendNow);

    AtomicBoolean m_undecrypted;
    DirectRead m_direct;
    Lent m_lent;
};

NextRead TlsIOPriv::readNext(const char* function, String& failure)
{
    if (m_cipherIn.length() >= bufferLimit) {
        setBytesAvailable();  // left in the socket until the engine catches up
        return NextRead::WouldBlock;
    }
    try {
        const int count = m_owner.getNext()->recv(m_cipherIn.room(recvUnit), recvUnit, nomutex);
        m_cipherIn.grow(static_cast<unsigned int>(std::max(count, 0)));
        return NextRead::Read;
    } catch (ESocketWouldBlock&) {
        log(LOG_TRACE, "TlsPriv", function, "EWOULDBLOCK during recv()");
        return NextRead::WouldBlock;
    } catch (ESocketNullByteRecv&) {
        return NextRead::Closed;
    } catch (Exception& e) {
        failure = e.toString();
        return NextRead::Failed;
    }
}

void TlsIOPriv::queueOrLend(const unsigned char* data, unsigned int n)
{
    if (m_plainOut.empty() && m_lent.length == 0) {
        m_lent = Lent{data, n};
    } else {
        m_plainOut.append(data, n);
    }
}

void TlsIOPriv::keepLentRest()
{
    TSynchronize<Mutex> guard(m_plainOutMutex);
    if (m_lent.length > 0) {
        m_plainOut.prepend(m_lent.data, m_lent.length);
    }
    m_lent = Lent();
}

// Progress means bytes moved: a write the engine refuses moves none, so a
// pump whose write keeps being refused while nothing arrives comes to rest.
bool TlsIOPriv::writeStep(bool sendNow, bool& receiveNow)
{
    bool progress = false;
    TSynchronize<Mutex> guard(m_plainOutMutex);
    while (sendNow && (m_lent.length > 0 || !m_plainOut.empty()) && !m_broken && !m_shutdown &&
           m_cipherOut.length() < bufferLimit) {
        const bool lent = m_lent.length > 0;
        const unsigned int queued = lent ? m_lent.length : m_plainOut.length();
        const int n = static_cast<int>(std::min(queued, static_cast<unsigned int>(writeUnit)));
        const int result = m_tls.write(lent ? m_lent.data : m_plainOut.array(), n);
        const int code = m_owner.getErrorCode(result);
        if (code == SSL_ERROR_NONE) {
            if (lent) {
                m_lent.data += result;
                m_lent.length -= static_cast<unsigned int>(result);
            } else {
                m_plainOut.drop(static_cast<unsigned int>(result));
            }
            progress = true;
            continue;
        }
        if (code == SSL_ERROR_WANT_READ) {
            receiveNow = true;  // the peer's records come in before the write is offered again
            log(LOG_TRACE, "TlsIoPriv", "transmit", "WANTREAD during tls.write()");
        } else if (code == SSL_ERROR_ZERO_RETURN) {
            m_tls.shutdown();
            m_broken = true;
        } else if (code != SSL_ERROR_WANT_WRITE) {
            log(LOG_TRACE, "TlsIoPriv", "transmit",
                "error " + toString(code) + " during tls.write(), errorStack=" + tls::TLS::getErrors());
            m_broken = true;
        }
        break;
    }
    return progress;
}

bool TlsIOPriv::sendStep(bool sendNow, bool send)
{
    bool progress = false;
    while (sendNow && !m_cipherOut.empty() && !m_broken) {
        const int n = static_cast<int>(std::min(m_cipherOut.length(), static_cast<unsigned int>(sendUnit)));
        try {
            const int sent = m_owner.getNext()->send(m_cipherOut.array(), n, nomutex);
            m_cipherOut.drop(static_cast<unsigned int>(std::max(0, std::min(sent, n))));
        } catch (ESocketWouldBlock&) {
            if (send) {
                throw;
            }
            log(LOG_TRACE, "TlsIoPriv", "transmit", "sleeping because of EWouldBlock");
            Thread::wait(50, nomutex);
        } catch (Exception&) {
            m_broken = true;
        }
        progress = true;
    }
    return progress;
}

// A waiting reader's buffer first, while nothing is queued before it.
TlsIOPriv::DecryptRoom TlsIOPriv::decryptRoom()
{
    if (m_plainIn.empty() && m_direct.count < m_direct.size) {
        const unsigned int left = std::min(m_direct.size - m_direct.count, static_cast<unsigned int>(INT_MAX));
        return DecryptRoom{m_direct.buffer + m_direct.count, static_cast<int>(left), true};
    }
    if (m_plainIn.length() >= bufferLimit) {
        return DecryptRoom{nullptr, 0, false};  // decrypted again once recv has taken some
    }
    return DecryptRoom{m_plainIn.room(recvUnit), recvUnit, false};
}

bool TlsIOPriv::decrypt(bool& sendNow)
{
    bool progress = false;
    int count = 0;
    do {
        TSynchronize<Mutex> guard(m_plainInMutex);
        const DecryptRoom room = decryptRoom();
        if (room.data == nullptr) {
            break;
        }
        const int result = m_tls.read(room.data, room.size);
        const int code = m_owner.getErrorCode(result);
        if (code == SSL_ERROR_WANT_WRITE) {
            sendNow = true;
            log(LOG_TRACE, "TlsIoPriv", "transmit", "WANTWRITE during tls.read()");
        } else if (code == SSL_ERROR_ZERO_RETURN) {
            m_tls.shutdown();
            m_broken = true;
        } else if (code != SSL_ERROR_NONE && code != SSL_ERROR_WANT_READ) {
            m_broken = true;
            log(LOG_TRACE, "TlsIoPriv", "transmit",
                "error " + toString(code) + " during tls.read(), errorStack=" + tls::TLS::getErrors());
        }
        count = std::max(result, 0);
        if (room.direct) {
            m_direct.count += static_cast<unsigned int>(count);
        } else {
            m_plainIn.grow(static_cast<unsigned int>(count));
        }
        progress = progress || count > 0;
    } while (count > 0);
    return progress;
}

unsigned int TlsIOPriv::waitForPlain(unsigned char* buffer, int size, IMutex& lock)
{
    if (!m_plainIn.empty()) {
        return 0;
    }
    // Another reader's buffer may be lent already: this one then waits
    // for m_plainIn.
    const bool direct = m_direct.buffer == nullptr && size > 0;
    if (direct) {
        m_direct = DirectRead{buffer, static_cast<unsigned int>(size), 0};
    }
    try {
        while (m_plainIn.empty() && !(direct && m_direct.count > 0) && !m_broken && !m_shutdown) {
            TRSynchronize<Mutex> unlocked(m_plainInMutex);
            m_owner.select(100, lock);
        }
    } catch (...) {
        // Bytes already decrypted into the buffer are returned; the failure
        // shows again on the next call.
        if (!direct || m_direct.count == 0) {
            if (direct) {
                m_direct = DirectRead();
            }
            throw;
        }
    }
    const unsigned int count = direct ? m_direct.count : 0;
    if (direct) {
        m_direct = DirectRead();
    }
    return count;
}

void TlsIOPriv::transmit(bool receive, bool send)
{
    PumpLock guard(*this);
    bool sendNow = send;
    if (!m_clientMode && !m_firstPacketsDone && receive && !treatFirstPackets(&sendNow)) {
        return;
    }
    for (;;) {
        bool receiveNow = receive;
        bool progress = false;
        if (m_handshakeDone) {
            progress = writeStep(sendNow, receiveNow);
        }
        progress = sendStep(sendNow, send) || progress;
        sendNow = send;
        if (receiveNow && !m_broken) {
            if (takeBytesAvailable()) {
                String failure;
                const NextRead read = readNext("transmit", failure);
                if (read == NextRead::Closed) {
                    m_broken = true;
                    return;
                }
                m_broken = m_broken || read == NextRead::Failed;
                progress = progress || read == NextRead::Read;
            }
            if (m_handshakeDone && !m_shutdown && !m_broken && undecrypted()) {
                progress = decrypt(sendNow) || progress;
            }
        }
        if (!progress) {
            return;
        }
    }
}

bool TlsIOPriv::treatFirstPackets(bool* sendNow)
{
    if (takeBytesAvailable()) {
        String failure;
        const NextRead read = readNext("treatFirstPackets", failure);
        if (read == NextRead::Closed) {
            log(LOG_TRACE, "TlsPriv", "treatFirstPackets", "connection closed");
            m_broken = true;
            return false;
        }
        if (read == NextRead::Failed) {
            log(LOG_TRACE, "TlsPriv", "treatFirstPackets", "exception " + failure);
            m_broken = true;
            return false;
        }
    }
    const ConnectPreambleCheck check = m_preamble.check(m_cipherIn.array(), m_cipherIn.length());
    switch (check.result) {
    case ConnectPreamble::Undecided:
        return false;
    case ConnectPreamble::TooLong:
        log(LOG_TRACE, "TlsPriv", "treatFirstPackets", "CONNECT request too long");
        m_broken = true;
        return false;
    case ConnectPreamble::Complete:
        m_cipherIn.drop(check.length);
        m_cipherOut.append(reinterpret_cast<const unsigned char*>(HTTP_OK_ANSWER), okAnswerLength);
        *sendNow = true;
        break;
    case ConnectPreamble::None:
        break;
    }
    m_firstPacketsDone = true;
    return true;
}

IO* TlsIO::factory()
{
    return new TlsIO;
}

TlsIO::TlsIO() : m_priv(new TlsIOPriv(*this)) {}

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

void TlsIO::setClientMode()
{
    TSynchronize<Mutex> guard(m_priv->m_pumpMutex);
    m_priv->m_tls.setClientMode();
    m_priv->m_clientMode = true;
}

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

namespace {

// The engine call of one handshake step, under the pump's lock so that it
// never overlaps a pump on another thread.
int handshakeStep(TlsIOPriv& priv, TlsIO& owner, int& code)
{
    TlsIOPriv::PumpLock guard(priv);
    if (!priv.mayHandshake()) {
        code = SSL_ERROR_WANT_READ;
        return -1;
    }
    const int result = priv.m_clientMode ? priv.m_tls.connect() : priv.m_tls.accept();
    code = owner.getErrorCode(result);
    return result;
}

}  // namespace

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
        priv.transmit(false, true);
        if (priv.m_broken) {
            throw ESocketNullByteRecv("ESocketNullByteRecv", __FILE__, __LINE__);
        }
        if (result > 0) {
            priv.m_peerCertificate = tls::X509Cert(priv.m_tls.getPeerCertificate());
            priv.m_handshakeDone = true;
            if (!priv.m_clientMode) {
                priv.transmit(true, false);
            }
            return true;
        }
        if (code != SSL_ERROR_WANT_READ && code != SSL_ERROR_WANT_WRITE) {
            analyze(code);
            throw ETlsIO("ETlsIO", __FILE__, __LINE__);
        }
        const unsigned long now = priv.now();
        const unsigned long wait = now >= deadline ? minimumWait : std::max<unsigned long>(deadline - now, minimumWait);
        if (getNext()->select(static_cast<unsigned int>(wait), lock)) {
            priv.setBytesAvailable();
            priv.transmit(true, false);
        }
        if (priv.now() >= deadline) {
            return priv.m_handshakeDone;
        }
    }
}

bool TlsIO::testHandshakeCompleted(bool readable)
{
    TlsIOPriv& priv = *m_priv;
    if (priv.m_handshakeDone) {
        return true;
    }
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
    priv.transmit(true, true);
    if (result < 1) {
        return false;
    }
    priv.m_peerCertificate = tls::X509Cert(priv.m_tls.getPeerCertificate());
    priv.m_handshakeDone = true;
    return true;
}

void TlsIO::checkCertificat()
{
    stopUnless(m_pTlsData != nullptr, "m_pTlsData != nullptr");
    if (!m_pTlsData->isVerifyCert()) {
        return;
    }
    if (!m_priv->m_tls.valid() || !m_priv->m_handshakeDone || m_priv->m_tls.getVerifyResult() != X509_V_OK) {
        throw ETlsIO("ETlsIO", __FILE__, __LINE__);
    }
    const List<String> names = m_pTlsData->getPeerNames();
    if (!m_pTlsData->isVerifyCertHostNameMatch() || names.empty()) {
        return;
    }
    const tls::X509Cert certificate = getPeerCertificate();
    if (!certificate.valid()) {
        throw ETlsIO("ETlsIO", __FILE__, __LINE__);
    }
    const String commonName = certificate.getSubjectName().getCN();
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

void TlsIO::analyze(int code)
{
    const String mode = getModeString();
    switch (code) {
    case SSL_ERROR_SSL: {
        tls::TLS::Context& context = m_pTlsData->getTlsCtx();
        String remote;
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

bool TlsIO::softSelect(bool readable)
{
    TlsIOPriv& priv = *m_priv;
    if (priv.m_handshakeDone) {
        if (readable) {
            priv.setBytesAvailable();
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
    if (priv.m_broken) {
        throw ETlsIO("ETlsIO", __FILE__, __LINE__);
    }
    const unsigned long deadline = start + ms;
    for (;;) {
        if (priv.m_shutdown || priv.m_broken) {
            return false;
        }
        const unsigned long now = priv.now();
        if (now > deadline) {
            return false;
        }
        const unsigned long wait = std::max<unsigned long>(deadline - now, minimumWait);
        if (softSelect(getNext()->select(static_cast<unsigned int>(wait), lock))) {
            return true;
        }
    }
}

int TlsIO::recv(void* buffer, int size, IMutex& lock)
{
    TlsIOPriv& priv = *m_priv;
    TSynchronize<Mutex> guard(priv.m_plainInMutex);
    if (priv.m_blocking) {
        const unsigned int direct = priv.waitForPlain(static_cast<unsigned char*>(buffer), size, lock);
        if (direct > 0) {
            return static_cast<int>(direct);
        }
    }
    if (!priv.m_plainIn.empty()) {
        return static_cast<int>(priv.m_plainIn.take(buffer, static_cast<unsigned int>(std::max(size, 0))));
    }
    if (!priv.m_blocking && !priv.m_broken && !priv.m_shutdown) {
        throw ESocketWouldBlock("ESocketWouldBlock", __FILE__, __LINE__);
    }
    throw ESocketNullByteRecv("ESocketNullByteRecv", __FILE__, __LINE__);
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
    if (!priv.m_handshakeDone && !completeHandcheck(10000, nomutex)) {
        throw ETlsIO("ETlsIO", __FILE__, __LINE__);
    }
    {
        TSynchronize<Mutex> guard(priv.m_plainOutMutex);
        const long pending = priv.m_pendingBytes;
        if (pending < size) {
            if (priv.m_plainOut.length() >= bufferLimit) {
                // Nothing of this call is queued: the retry queues it all.
                throw ESocketWouldBlock("ESocketWouldBlock", __FILE__, __LINE__);
            }
            const long queued = size - pending;
            priv.queueOrLend(static_cast<const unsigned char*>(data) + pending, static_cast<unsigned int>(queued));
            priv.m_pendingBytes += queued;
        }
    }
    try {
        TRSynchronize<IMutex> unlocked(lock);
        priv.transmit(false, true);
    } catch (...) {
        priv.keepLentRest();
        throw;
    }
    priv.keepLentRest();
    TSynchronize<Mutex> guard(priv.m_plainOutMutex);
    priv.m_pendingBytes -= size;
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
    priv.m_shutdown = true;
    if (!priv.m_handshakeDone) {
        return;
    }
    {
        TlsIOPriv::PumpLock guard(priv);
        priv.m_tls.shutdown();
    }
    try {
        priv.transmit(true, true);
    } catch (ESocketWouldBlock&) {
        log(LOG_TRACE, "TlsIO", "shutdown", "close alert not sent: EWOULDBLOCK");
    }
    getNext()->shutdown(how);
}

void TlsIO::close()
{
    shutdown(2);
    IO::close();
}

tls::TLS::Cipher TlsIO::getCipher() const
{
    return m_priv->m_tls.getCipher();
}

tls::X509Cert TlsIO::getPeerCertificate()
{
    return tls::X509Cert(m_priv->m_tls.getPeerCertificate());
}

tls::X509Cert TlsIO::getPeerCertificate() const
{
    return tls::X509Cert(m_priv->m_tls.getPeerCertificate());
}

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
