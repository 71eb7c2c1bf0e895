/*
 * Supplies the UDP steps of the shared datagram server: its template instantiation, the registered
 * factory, and listen. There create only sets the mode and opens nothing, so broadcast is switched
 * on after bind.
 */
#include "libs/base/net/socketserverudpio.h"

#include "libs/base/net/virtualsocketudpio.h"

namespace z2iveroded {

template class detail::DatagramServer<SocketServerUdpIO, VirtualSocketUdpIO, ESocketServerUdpIO>;

SocketServerUdpIO::Initializer::Initializer()
{
    IO::terminal(&SocketServerUdpIO::factory, IO::SERVER, IO::UDP);
}

IO* SocketServerUdpIO::factory()
{
    return new SocketServerUdpIO;
}

void SocketServerUdpIO::create()
{
    if (!m_socket.valid()) {
        m_socket.create(Socket::UDP);
    }
}

void SocketServerUdpIO::listen(const Address& address, bool reuse, int, const String& text)
{
    create();
    m_socket.bind(address, text, reuse);
    m_socket.broadcast(true);
}

}  // namespace z2iveroded
