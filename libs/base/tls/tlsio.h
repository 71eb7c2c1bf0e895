// The TLS layer of a channel: runs TLS over its next layer (a socket channel
// or a proxy connector) through in-memory ciphertext buffers, so the TLS
// engine never touches the next layer itself. Registered as "ssl" for the
// client side; the TLS server layer wraps each accepted connection in one,
// which then handshakes as a TLS server.
#pragma once

#include "libs/base/nextio.h"
#include "libs/base/tls/tlsdata.h"
#include "libs/openssl/tls_wrapper.h"
#include "libs/openssl/x509_wrapper.h"

namespace z2iveroded {

class ETlsIO : public ENextIO {
public:
    ETlsIO(const String& name, const String& file, int line) : ENextIO(name, file, line) {}
    ETlsIO(int code, const String& name, const String& file, int line) : ENextIO(code, name, file, line) {}
};

class ETlsIOZeroReturn : public ETlsIO {
public:
    ETlsIOZeroReturn(const String& name, const String& file, int line) : ETlsIO(name, file, line) {}
    ETlsIOZeroReturn(int code, const String& name, const String& file, int line) : ETlsIO(code, name, file, line) {}
};

class ETlsIOWantConnect : public ETlsIO {
public:
    ETlsIOWantConnect(const String& name, const String& file, int line) : ETlsIO(name, file, line) {}
    ETlsIOWantConnect(int code, const String& name, const String& file, int line) : ETlsIO(code, name, file, line) {}
};

class ETlsIOWantAccept : public ETlsIO {
public:
    ETlsIOWantAccept(const String& name, const String& file, int line) : ETlsIO(name, file, line) {}
    ETlsIOWantAccept(int code, const String& name, const String& file, int line) : ETlsIO(code, name, file, line) {}
};

class ETlsIOWantX509Lookup : public ETlsIO {
public:
    ETlsIOWantX509Lookup(const String& name, const String& file, int line) : ETlsIO(name, file, line) {}
    ETlsIOWantX509Lookup(int code, const String& name, const String& file, int line)
        : ETlsIO(code, name, file, line)
    {
    }
};

class ETlsIOSyscall : public ETlsIO {
public:
    ETlsIOSyscall(const String& name, const String& file, int line) : ETlsIO(name, file, line) {}
    ETlsIOSyscall(int code, const String& name, const String& file, int line) : ETlsIO(code, name, file, line) {}
};

// The peer's stream ended without its close alert: a FIN, a reset, a record
// cut short, a failure of the connection or of TLS. What arrived before may
// be the front of a longer stream, so unlike the clean end that the alert
// gives (ESocketNullByteRecv), this end is a failure: a reader that takes
// the end of the stream for the end of the data must not take this one.
class ETlsIOTruncated : public ETlsIO {
public:
    ETlsIOTruncated(const String& name, const String& file, int line) : ETlsIO(name, file, line) {}
    ETlsIOTruncated(int code, const String& name, const String& file, int line) : ETlsIO(code, name, file, line) {}
};

class TlsIOPriv;

class TlsIO : public NextIO {
public:
    // Registers the client-side factory under "ssl" until exit.
    class Initializer : public IO::LayerInitializer {
    public:
        static Initializer singleton;
        Initializer() : LayerInitializer("ssl", &TlsIO::factory, IO::CLIENT) {}
    };

    static IO* factory();

    TlsIO();
    ~TlsIO() override;
    TlsIO(const TlsIO&) = delete;
    TlsIO& operator=(const TlsIO&) = delete;

    const char* getClassName() const override { return "TlsIO"; }

    gc::Pointer<const IO> getTlsDataHolder() const override;
    gc::Pointer<IO> getTlsDataHolder() override;
    // True while decrypted bytes wait for the calling thread (as for
    // select), else while neither broken nor shut down.
    bool validForRead() const override;
    bool validForWrite() const override;
    void setNonBlockingMode() override;
    void setBlockingMode() override;
    // Needs setTlsData first (stops the process otherwise).
    void create() override;
    // Connects the next layer, then handshakes as a TLS client within ms
    // and checks the peer certificate; ETlsIO on failure.
    void connect(const Address& address, unsigned int ms, IMutex& lock, const String& text) override;
    void shutdown(int how) override;
    void close() override;
    // Blocking mode waits for data, as long as the channel's receive
    // time-out (the one the plain channel below honours: recvtimeout) at
    // most, then throws ESocketWouldBlock as the plain channel does; the
    // stream stays whole for the next call. Once the connection is over
    // and nothing decrypted is left: ESocketNullByteRecv after the peer's
    // close alert or this side's shutdown, ETlsIOTruncated after any other
    // end (a close from another thread ends the wait at once).
    // ESocketWouldBlock in non-blocking mode when nothing is decrypted yet.
    // A blocking reader lends its buffer to whichever thread pumps while it
    // waits, so bytes may be decrypted straight into it; they are its own,
    // and a stop by force (the wait is a cancellation point) ends the loan.
    int recv(void* buffer, int size, IMutex& lock) override;
    Memory recv(int size, IMutex& lock) override;
    // Returns size. ESocketWouldBlock when the next layer cannot take more:
    // call again later with the same bytes (at least as many); what was
    // queued already is not queued twice. Any other end of the call, a stop
    // by force included, keeps what the engine has not taken of the bytes
    // (sent after them by later calls); ETlsIO, and the connection broken,
    // when there is no memory to keep them.
    int send(const void* data, int size, IMutex& lock) override;
    int send(const String& data, IMutex& lock) override;
    // True when the calling thread can read without waiting: decrypted bytes
    // wait that are not in another blocking reader's buffer. A layer whose
    // handshake has not run becomes a TLS server here. ETlsIO when the
    // connection is over with nothing decrypted (ETlsIOTruncated when it
    // ended without the peer's close alert).
    bool select(unsigned int ms, IMutex& lock) override;
    // The same without waiting, after the caller saw the next layer readable
    // (or not); also true once the connection is broken. The caller's
    // readiness alone never makes the layer read the next one: another
    // thread may have read what the caller saw, and that read would block.
    bool softSelect(bool readable) override;
    // "cn", "o" or "ou" of the peer certificate's subject.
    String getAttribute(const String& key) const override;
    bool isOldNuvoraPki() const override;

    // The caller keeps data alive as long as this layer.
    virtual void setTlsData(TlsData& data);
    virtual bool hasTlsData() const;
    // ETlsIO when none is set.
    virtual TlsData& getTlsData();
    virtual const TlsData& getTlsData() const;
    virtual void createTls();

    void setClientMode();
    // True when the handshake completed within ms.
    bool completeHandcheck(unsigned int ms, IMutex& lock);
    bool testHandshakeCompleted(bool readable);
    void checkCertificat();
    int getErrorCode(int result);
    // Logs and throws for the error codes that end the connection.
    void analyze(int code);
    tls::TLS::Cipher getCipher() const;
    tls::X509Cert getPeerCertificate();
    tls::X509Cert getPeerCertificate() const;

private:
    friend class TlsIOPriv;

    // softSelect after a wait of the next layer that began when the pumps
    // had made readsBeforeWait reads from it: a readiness that a later read
    // may have taken away reads nothing (the read could block).
    bool pumpAfterWait(bool readable, unsigned long readsBeforeWait);
    // Whether the next layer is readable now, asked without waiting; true
    // when asking fails (a read then fails at once too).
    bool nextStillReadable();

    TlsData* m_pTlsData = nullptr;
    TlsIOPriv* m_priv;
};

}  // namespace z2iveroded
