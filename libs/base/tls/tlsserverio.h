// The server side of the TLS channel: sits above a listening channel and
// hands back each accepted connection wrapped in a TLS channel layer that
// handshakes as a TLS server on its first select, recv or send. Registered
// as "ssl" for the server side.
#pragma once

#include "libs/base/nextio.h"
#include "libs/base/tls/tlsdata.h"

namespace z2iveroded {

class ETlsServerIO : public ENextIO {
public:
    ETlsServerIO(const String& name, const String& file, int line) : ENextIO(name, file, line) {}
    ETlsServerIO(int code, const String& name, const String& file, int line) : ENextIO(code, name, file, line) {}
};

class TlsServerIO : public NextIO {
public:
    // Registers the server-side factory under "ssl" until exit.
    class Initializer : public IO::LayerInitializer {
    public:
        static Initializer singleton;
        Initializer() : LayerInitializer("ssl", &TlsServerIO::factory, IO::SERVER) {}
    };

    static IO* factory();

    TlsServerIO() = default;
    TlsServerIO(const TlsServerIO&) = delete;
    TlsServerIO& operator=(const TlsServerIO&) = delete;

    const char* getClassName() const override { return "TlsServerIO"; }
    gc::Pointer<const IO> getTlsDataHolder() const override;
    gc::Pointer<IO> getTlsDataHolder() override;
    // The next accepted connection in a TLS layer that the caller owns, or
    // null when none came within ms. A connection whose set-up fails is
    // dropped and the next one awaited. Needs setTlsData first (stops the
    // process otherwise).
    IO* accept(unsigned int ms, IMutex& lock) override;

    // Every accepted connection shares data, which must outlive them all.
    virtual void setTlsData(TlsData& data);
    virtual IO* createClientIo();

private:
    TlsData* m_pTlsData = nullptr;
};

}  // namespace z2iveroded
