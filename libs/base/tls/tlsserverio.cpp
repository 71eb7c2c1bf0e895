/*
 * Wraps connections accepted from the channel below in TLS layers. setTlsData stores a pointer,
 * which accept passes to each layer that createClientIo builds. accept loops until a layer is set
 * up or no connection comes.
 */
#include "libs/base/tls/tlsserverio.h"

#include "libs/base/check.h"
#include "libs/base/tls/tlsio.h"

namespace z2iveroded {

IO* TlsServerIO::factory()
{
    return new TlsServerIO;
}

gc::Pointer<const IO> TlsServerIO::getTlsDataHolder() const
{
    return gc::Pointer<const IO>(this);
}

gc::Pointer<IO> TlsServerIO::getTlsDataHolder()
{
    return gc::Pointer<IO>(this);
}

void TlsServerIO::setTlsData(TlsData& data)
{
    m_pTlsData = &data;
}

IO* TlsServerIO::createClientIo()
{
    return new TlsIO;
}

IO* TlsServerIO::accept(unsigned int ms, IMutex& lock)
{
    for (;;) {
        // Each round waits up to the full ms again: with 1000, a connection dropped after 900
        // allows 1000 more.
        IO* accepted = IO::accept(ms, lock);
        if (accepted == nullptr) {
            return nullptr;
        }
        gc::Pointer<IO> connection(accepted);
        IO* layer = createClientIo();
        try {
            layer->setNext(connection);
            stopUnless(m_pTlsData != nullptr, "m_pTlsData != nullptr");
            // The cast is unchecked, so an override of createClientIo must still return a TlsIO.
            static_cast<TlsIO&>(*layer).setTlsData(*m_pTlsData);
            layer->create();
            return layer;
        } catch (IOException&) {
            delete layer;  // closes the connection it holds
        }
    }
}

}  // namespace z2iveroded
