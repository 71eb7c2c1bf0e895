// The TLS layer's pump and its buffers: ciphertext read from the next layer
// waits in one queue until the engine decrypts it, plaintext in another
// until a reader takes it (or straight in a blocking reader's buffer);
// plaintext to send waits until the engine encrypts it (or is read straight
// from the sender's buffer), ciphertext until the next layer takes it.
// What the engine writes while it reads (a renegotiation's records, an
// alert) goes out in the pump that read, receive-only or not, so that no
// handshake waits on a pump that sends. Private to the TLS layer
// (tlsio.cpp, tlsio_handshake.cpp).
//
// Locks, always taken in this order when nested: the pump's (one transmit
// at a time, and the engine), then either plaintext queue's. The readiness
// flags are atomic and read without a lock.
#pragma once

#include "libs/base/atomic_bool.h"
#include "libs/base/bytequeue.h"
#include "libs/base/cosmictick.h"
#include "libs/base/criticalsection.h"
#include "libs/base/mutex.h"
#include "libs/base/synchronize.h"
#include "libs/base/tls/connectpreamble.h"
#include "libs/base/tls/tlsio.h"
#include "libs/openssl/bio_s_callback_wrapper.h"

#include <pthread.h>

namespace z2iveroded {

// How a blocking reader's wait for decrypted bytes ended.
struct PlainWait {
    enum Where {
        InCallersBuffer,  // count bytes, decrypted straight into it
        InQueue,          // in the plaintext queue, which is empty when the connection is over
        TimedOut,         // none within the channel's receive time-out
    };
    Where where;
    unsigned int count;
};

class TlsIOPriv : public tls::SCallback::Notify {
public:
    // A queue holding this much takes no more until it drains: a peer that
    // sends faster than the reader reads waits in the socket, and a 32-bit
    // length never wraps.
    static const unsigned int ms_bufferLimit = 1u << 20;
    // The shortest wait of the next layer in a select or handshake loop.
    static const unsigned int ms_minimumWait = 100;

    explicit TlsIOPriv(TlsIO& owner) : m_owner(owner), m_tick(CosmicTick::getInstance()) {}
    ~TlsIOPriv() override;
    TlsIOPriv(const TlsIOPriv&) = delete;
    TlsIOPriv& operator=(const TlsIOPriv&) = delete;

    // The engine's side (the callback BIO): nothing thrown goes back into it.
    int send(const char* data, int n) override;
    int recv(char* buffer, int n) override;
    void close() override;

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

    // One pump turn: sends what is queued (send), reads what the next layer
    // has for us when a wait said so, and decrypts (receive). Blocks in the
    // next layer as it does.
    void transmit(bool receive, bool send);

    // Readiness of the next layer for reading, as a wait saw it. The reads
    // so far are taken before the wait: when a pump has begun or ended a
    // read of the next layer since, what the wait saw may be gone, and a
    // read could block.
    unsigned long readsSoFar();
    void setBytesAvailable(unsigned long readsBeforeWait);
    // A readiness that the caller knows holds now (its own wait, just done).
    void setBytesAvailable() { setBytesAvailable(readsSoFar()); }

    unsigned long now() const { return m_tick->getTimeMilli(); }
    // The server holds its handshake back until the preamble check decided,
    // so a CONNECT request still arriving is never read as TLS records.
    bool mayHandshake() const { return m_clientMode || m_firstPacketsDone; }
    // Ciphertext read but not decrypted yet, as the last pump left it.
    bool hasUndecrypted() const { return m_undecrypted; }
    // Decrypted bytes that the calling thread can take: those queued, and
    // those in its own buffer while it waits in recv; never those in
    // another reader's buffer.
    bool hasPlain();

    // With m_plainInMutex held: waits for decrypted bytes, lending buffer
    // to the pump while nothing is queued and no other reader lends one,
    // as long as the channel's receive time-out at most. The loan ends
    // however the wait ends (a stop by force included). A failure of the
    // wait once the connection is over is its end: the caller reports it.
    PlainWait waitForPlain(unsigned char* buffer, int size, IMutex& lock);
    // The end of the stream, once nothing decrypted is left: clean after
    // the peer's close alert or this side's shutdown.
    [[noreturn]] void raiseEnd() const;

    // With m_plainOutMutex held: the caller's bytes go straight to the
    // engine while nothing else is queued; endSend copies what the engine
    // did not take.
    void queueOrLend(const unsigned char* data, unsigned int n);
    // Ends a send call of size bytes however it ends: the loan is cleared
    // before anything can fail, the rest is queued, and unless the next
    // layer refused (the caller retries with the same bytes) the call's
    // bytes stop counting as queued ahead of it. False when the rest could
    // not be kept (out of memory): the stream has a hole, the connection
    // is broken.
    bool endSend(int size, bool refused) noexcept;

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
    // The peer's close alert came: the clean end of its stream. Never
    // cleared; m_broken is set with it.
    AtomicBoolean m_closeAlert;
    AtomicBoolean m_shutdown;
    gc::Pointer<CosmicTick> m_tick;
    bool m_clientMode = false;
    AtomicBoolean m_handshakeDone;
    // Bytes of the send call in progress already queued by calls that the
    // next layer refused (under m_plainOutMutex).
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
        pthread_t reader = pthread_t();
    };
    class ReadLoan;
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
    enum class NextRead { Read, WouldBlock, Closed, Failed };

    // Under the pump's lock: whether a read was asked for, counting it.
    bool takeBytesAvailable();
    // Under the pump's lock, when a read of the next layer ends however it
    // ends: a wait that saw the next layer readable while the read was on
    // may have seen the bytes that it took, so its readiness no longer holds.
    void endRead();
    class ReadEnd {
    public:
        explicit ReadEnd(TlsIOPriv& priv) : m_priv(priv) {}
        ~ReadEnd() { m_priv.endRead(); }
        ReadEnd(const ReadEnd&) = delete;
        ReadEnd& operator=(const ReadEnd&) = delete;

    private:
        TlsIOPriv& m_priv;
    };
    // Under the pump's lock.
    bool undecrypted() { return !m_cipherIn.empty() || (m_tls.valid() && m_tls.pending() > 0); }
    bool treatFirstPackets(bool* sendNow);
    // Where the next decrypt turn writes; past the queue's limit too when
    // toTheEnd (the last bytes of a stream that has ended).
    DecryptRoom decryptRoom(bool toTheEnd);
    NextRead readNext(const char* function, String& failure);
    // The channel's receive time-out in ms, as set on the socket below; 0
    // for none.
    unsigned int receiveTimeout();
    // Offers the queued plaintext to the engine: true when it took some.
    bool writeStep(bool& receiveNow);
    bool sendStep(bool sendNow, bool send);
    // Reads the next layer when a wait said so, or when a write waits for
    // the peer's records, and decrypts: true when bytes moved. Sets
    // sendNow when the engine wrote while reading (a renegotiation, an
    // alert), so that it goes out in this pump.
    bool receiveStep(bool receive, bool& sendNow);
    bool decrypt(bool& sendNow, bool toTheEnd);
    // The next layer ended (or failed): what it gave is decrypted whole,
    // the peer's close alert among it or not, and the connection is over.
    void endOfInput(const String& how);

    CriticalSection m_availableLock;
    // Under m_availableLock: a wait saw the next layer readable, and the
    // reads from it that pumps began and ended (counted at both ends).
    bool m_bytesAvailable = false;
    unsigned long m_reads = 0;
    AtomicBoolean m_undecrypted;
    // Under the pump's lock: the engine refused the queued plaintext until
    // the peer's records come (a renegotiation); every pump offers it
    // again, so it goes out with the pump that brings them.
    bool m_writeAwaitsRead = false;
    DirectRead m_direct;
    Lent m_lent;
};

}  // namespace z2iveroded
