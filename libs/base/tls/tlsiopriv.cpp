#include "libs/base/tls/tlsiopriv.h"

#include "libs/base/arch/socket_posix.h"
#include "libs/base/log.h"
#include "libs/base/net/errors.h"
#include "libs/base/thread.h"

#include <sys/socket.h>

#include <algorithm>
#include <climits>
#include <exception>
#include <new>
#include <utility>

namespace z2iveroded {

namespace {

const int recvUnit = 12288;
const int writeUnit = 13568;
const int sendUnit = 65535;
const unsigned int okAnswerLength = sizeof HTTP_OK_ANSWER - 1;

}  // namespace

TlsIOPriv::~TlsIOPriv()
{
    if (m_tls.valid()) {
        m_tls.clear();
        m_tls.destroy();
    }
    delete m_callback;
}

int TlsIOPriv::send(const char* data, int n)
{
    try {
        m_cipherOut.append(reinterpret_cast<const unsigned char*>(data), static_cast<unsigned int>(n));
        return n;
    } catch (const std::bad_alloc&) {
        return -1;  // the engine fails the write, and the pump breaks the connection
    }
}

// Empty: a read retry, set here rather than thrown, since the engine asks
// once more than there is at the end of every decrypt step.
int TlsIOPriv::recv(char* buffer, int n)
{
    if (m_cipherIn.empty()) {
        m_callback->setRetryRead();
        return -1;
    }
    return static_cast<int>(m_cipherIn.take(buffer, static_cast<unsigned int>(n)));
}

void TlsIOPriv::close()
{
    try {
        log(LOG_ERROR, "TlsIoPriv", "close", "close");
        m_owner.getNext()->close();
    } catch (const std::bad_alloc&) {
        // Not into the engine's C frames; the toolkit's own exceptions are
        // caught by the callback.
    }
}

unsigned long TlsIOPriv::readsSoFar()
{
    TSynchronize<CriticalSection> guard(m_availableLock);
    return m_reads;
}

void TlsIOPriv::setBytesAvailable(unsigned long readsBeforeWait)
{
    TSynchronize<CriticalSection> guard(m_availableLock);
    if (m_reads == readsBeforeWait) {
        m_bytesAvailable = true;
    }
}

bool TlsIOPriv::takeBytesAvailable()
{
    TSynchronize<CriticalSection> guard(m_availableLock);
    const bool available = m_bytesAvailable;
    m_bytesAvailable = false;
    m_reads += available ? 1 : 0;
    return available;
}

void TlsIOPriv::endRead()
{
    TSynchronize<CriticalSection> guard(m_availableLock);
    ++m_reads;
    m_bytesAvailable = false;
}

bool TlsIOPriv::hasPlain()
{
    TSynchronize<Mutex> guard(m_plainInMutex);
    return !m_plainIn.empty() || (m_direct.count > 0 && pthread_equal(m_direct.reader, pthread_self()));
}

TlsIOPriv::NextRead TlsIOPriv::readNext(const char* function, String& failure)
{
    if (m_cipherIn.length() >= ms_bufferLimit) {
        setBytesAvailable();  // left in the next layer until the engine catches up
        return NextRead::WouldBlock;
    }
    const ReadEnd end(*this);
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

bool TlsIOPriv::endSend(int size, bool refused) noexcept
{
    TSynchronize<Mutex> guard(m_plainOutMutex);
    if (!refused) {
        m_pendingBytes -= size;
    }
    // Cleared before the copy, which may fail: the caller's buffer may be
    // gone once the call returns.
    const Lent rest = std::exchange(m_lent, Lent());
    try {
        m_plainOut.prepend(rest.data, rest.length);
        return true;
    } catch (const std::bad_alloc&) {
        m_broken = true;
        return false;
    }
}

// Progress means bytes moved: a write the engine refuses moves none, so a
// pump whose write keeps being refused while nothing arrives comes to rest.
bool TlsIOPriv::writeStep(bool& receiveNow)
{
    bool progress = false;
    TSynchronize<Mutex> guard(m_plainOutMutex);
    m_writeAwaitsRead = false;
    while ((m_lent.length > 0 || !m_plainOut.empty()) && !m_broken && !m_shutdown &&
           m_cipherOut.length() < ms_bufferLimit) {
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
            m_writeAwaitsRead = true;
            log(LOG_TRACE, "TlsIoPriv", "transmit", "WANTREAD during tls.write()");
        } else if (code == SSL_ERROR_ZERO_RETURN) {
            m_closeAlert = true;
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

// A waiting reader's buffer first, while nothing is queued before it. The
// last bytes of an ended stream go past the limit: they are no more than
// the ciphertext queue's limit, and nothing comes after them.
TlsIOPriv::DecryptRoom TlsIOPriv::decryptRoom(bool toTheEnd)
{
    if (m_plainIn.empty() && m_direct.count < m_direct.size) {
        const unsigned int left = std::min(m_direct.size - m_direct.count, static_cast<unsigned int>(INT_MAX));
        return DecryptRoom{m_direct.buffer + m_direct.count, static_cast<int>(left), true};
    }
    if (m_plainIn.length() >= ms_bufferLimit && !toTheEnd) {
        return DecryptRoom{nullptr, 0, false};  // decrypted again once recv has taken some
    }
    return DecryptRoom{m_plainIn.room(recvUnit), recvUnit, false};
}

// Progress is bytes moved: decrypted, taken by the engine (a handshake's
// records, whose end lets a refused write go), or written by it.
bool TlsIOPriv::decrypt(bool& sendNow, bool toTheEnd)
{
    bool progress = false;
    int count = 0;
    do {
        TSynchronize<Mutex> guard(m_plainInMutex);
        const DecryptRoom room = decryptRoom(toTheEnd);
        if (room.data == nullptr) {
            break;
        }
        const unsigned int cipherIn = m_cipherIn.length();
        const unsigned int cipherOut = m_cipherOut.length();
        const int result = m_tls.read(room.data, room.size);
        const int code = m_owner.getErrorCode(result);
        if (m_cipherOut.length() != cipherOut) {
            sendNow = true;  // a renegotiation's records, an alert: out in this pump
            progress = true;
        }
        progress = progress || m_cipherIn.length() != cipherIn;
        if (code == SSL_ERROR_WANT_WRITE) {
            sendNow = true;
            log(LOG_TRACE, "TlsIoPriv", "transmit", "WANTWRITE during tls.read()");
        } else if (code == SSL_ERROR_ZERO_RETURN) {
            m_closeAlert = true;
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

// A reader's buffer on loan to the pump for one wait, under m_plainInMutex
// at both ends; a reader that finds another's buffer lent borrows nothing.
class TlsIOPriv::ReadLoan {
public:
    ReadLoan(TlsIOPriv& priv, unsigned char* buffer, int size)
        : m_priv(priv), m_lent(priv.m_direct.buffer == nullptr && size > 0)
    {
        if (m_lent) {
            m_priv.m_direct = DirectRead{buffer, static_cast<unsigned int>(size), 0, pthread_self()};
        }
    }
    ~ReadLoan()
    {
        if (m_lent) {
            m_priv.m_direct = DirectRead();
        }
    }
    ReadLoan(const ReadLoan&) = delete;
    ReadLoan& operator=(const ReadLoan&) = delete;

    // The bytes decrypted into the lent buffer.
    unsigned int count() const { return m_lent ? m_priv.m_direct.count : 0; }

private:
    TlsIOPriv& m_priv;
    const bool m_lent;
};

PlainWait TlsIOPriv::waitForPlain(unsigned char* buffer, int size, IMutex& lock)
{
    if (!m_plainIn.empty()) {
        return PlainWait{PlainWait::InQueue, 0};
    }
    const ReadLoan loan(*this, buffer, size);
    const unsigned int timeout = receiveTimeout();
    const sys::Deadline deadline(timeout);
    bool timedOut = false;
    try {
        while (m_plainIn.empty() && loan.count() == 0 && !m_broken && !m_shutdown) {
            if (timeout > 0 && deadline.left() == 0) {
                timedOut = true;
                break;
            }
            TRSynchronize<Mutex> unlocked(m_plainInMutex);
            m_owner.select(ms_minimumWait, lock);
        }
    } catch (const Exception&) {
        // Bytes already decrypted into the buffer are returned, and the end
        // of the connection is reported as such; another failure shows
        // again on the next call.
        if (loan.count() == 0 && !m_broken && !m_shutdown) {
            throw;
        }
    } catch (const std::exception&) {
        if (loan.count() == 0) {
            throw;
        }
    }
    // Not caught: a stop by force (abi::__forced_unwind, since the wait is a
    // cancellation point), which unwinds on, the loan ending on the way.
    const unsigned int count = loan.count();
    if (count > 0) {
        return PlainWait{PlainWait::InCallersBuffer, count};
    }
    return PlainWait{timedOut && m_plainIn.empty() ? PlainWait::TimedOut : PlainWait::InQueue, 0};
}

void TlsIOPriv::raiseEnd() const
{
    if (m_closeAlert || m_shutdown) {
        throw ESocketNullByteRecv("ESocketNullByteRecv", __FILE__, __LINE__);
    }
    throw ETlsIOTruncated("ETlsIOTruncated", __FILE__, __LINE__);
}

// Read from the descriptor, where the plain channel set it: the layers in
// between keep no time-out of their own, and a connection accepted by a
// server gets the server's.
unsigned int TlsIOPriv::receiveTimeout()
{
    const int socket = m_owner.getSocket();
    return socket < 0 ? 0 : sys::getTimeout(socket, SO_RCVTIMEO);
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
        if (m_handshakeDone && (sendNow || m_writeAwaitsRead) && writeStep(receiveNow)) {
            progress = true;
            sendNow = true;
        }
        progress = sendStep(sendNow, send) || progress;
        sendNow = send;
        if (receiveNow && !m_broken) {
            progress = receiveStep(receive, sendNow) || progress;
        }
        if (!progress || m_broken) {
            return;
        }
    }
}

bool TlsIOPriv::receiveStep(bool receive, bool& sendNow)
{
    if (m_writeAwaitsRead && !receive) {
        // A sender alone moves a renegotiation on: the peer's records are
        // read when they are there, never waited for.
        const unsigned long reads = readsSoFar();
        if (m_owner.nextStillReadable()) {
            setBytesAvailable(reads);
        }
    }
    bool progress = false;
    if (takeBytesAvailable()) {
        String failure;
        switch (readNext("transmit", failure)) {
        case NextRead::Read:
            progress = true;
            break;
        case NextRead::WouldBlock:
            break;
        case NextRead::Closed:
            endOfInput(String("connection closed"));
            return true;
        case NextRead::Failed:
            endOfInput("connection failed: " + failure);
            return true;
        }
    }
    if (m_handshakeDone && !m_shutdown && !m_broken && undecrypted()) {
        progress = decrypt(sendNow, false) || progress;
    }
    return progress;
}

void TlsIOPriv::endOfInput(const String& how)
{
    if (m_handshakeDone && !m_shutdown && !m_broken && undecrypted()) {
        bool engineWrote = false;  // nothing more goes out
        decrypt(engineWrote, true);
    }
    if (m_handshakeDone && !m_closeAlert && !m_shutdown) {
        log(LOG_TRACE, "TlsIoPriv", "transmit", how + " without the peer's close alert");
    }
    m_broken = true;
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

}  // namespace z2iveroded
