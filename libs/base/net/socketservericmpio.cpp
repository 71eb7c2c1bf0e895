/*
 * Supplies the ICMP steps of the shared datagram server: the explicit instantiation its header
 * declares extern, the factory registered by the Initializer, and a listen that sets the mode
 * through create before it binds.
 */
#include "libs/base/net/socketservericmpio.h"

#include "libs/base/net/virtualsocketicmpio.h"

namespace z2iveroded {

template class detail::DatagramServer<SocketServerIcmpIO, VirtualSocketIcmpIO, ESocketServerIcmpIO>;

SocketServerIcmpIO::Initializer::Initializer()
{
    IO::terminal(&SocketServerIcmpIO::factory, IO::SERVER, IO::ICMP);
}

IO* SocketServerIcmpIO::factory()
{
    return new SocketServerIcmpIO;
}

void SocketServerIcmpIO::create()
{
    if (!m_socket.valid()) {
        m_socket.create(Socket::ICMP);
    }
}

void SocketServerIcmpIO::listen(const Address& address, bool, int, const String& text)
{
    create();
    m_socket.bind(address, text, false);
}

}  // namespace z2iveroded
