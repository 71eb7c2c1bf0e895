/*
 * Presents one UDP peer of a shared server socket as an IO of its own. Incoming datagrams pass
 * from push through m_queue to recv, and the queue object does the waiting and the splitting;
 * outgoing ones go through the server, which gets this channel as the argument that tells it the
 * peer. The atomic m_server is cleared by whichever side leaves first.
 */
#include "libs/base/net/virtualsocketudpio.h"

#include "libs/base/check.h"
#include "libs/base/net/datagramerrors.h"
#include "libs/base/net/errors.h"
#include "libs/base/net/socketserverudpio.h"

namespace z2iveroded {

VirtualSocketUdpIO::VirtualSocketUdpIO(SocketServerUdpIO* server, const String& firstDatagram,
                                       const Address& remote)
    : m_server(server), m_remote(remote), m_queue(new SocketUdpIoPriv)
{
    // Needs m_queue, which the initialiser list has already made by now.
    push(firstDatagram);
}

VirtualSocketUdpIO::~VirtualSocketUdpIO()
{
    // Null after an earlier close or removeServer, so the server is not asked twice to drop the
    // channel.
    if (SocketServerUdpIO* server = m_server.exchange(nullptr)) {
        server->removeSocket(this);
    }
}

SocketServerUdpIO* VirtualSocketUdpIO::linkedServer() const
{
    SocketServerUdpIO* server = m_server.load();
    if (server == nullptr) {
        throw EVirtualSocketUdpIO("EVirtualSocketUdpIO", __FILE__, __LINE__);
    }
    return server;
}

bool VirtualSocketUdpIO::valid() const
{
    SocketServerUdpIO* server = m_server.load();
    return server != nullptr && server->valid();
}

void VirtualSocketUdpIO::close()
{
    if (SocketServerUdpIO* server = m_server.exchange(nullptr)) {
        server->removeSocket(this);
    }
    // Stands outside the test, so the queue is closed even when the server went first.
    m_queue->close();
}

int VirtualSocketUdpIO::recv(void* buffer, int size, IMutex& lock)
{
    stopUnless(buffer != nullptr && size > 0, "buffer != nullptr && size > 0");
    return static_cast<int>(
        m_queue->recv(static_cast<unsigned char*>(buffer), static_cast<unsigned int>(size), lock));
}

Memory VirtualSocketUdpIO::recv(int size, IMutex& lock)
{
    stopUnless(size > 0, "size > 0");
    Memory block;
    unsigned char* free = block.reserve(static_cast<unsigned int>(size));
    // Cuts the reserved block to the bytes received; an empty datagram gives an empty Memory.
    block.resize(static_cast<unsigned int>(recv(free, size, lock)));
    return block;
}

int VirtualSocketUdpIO::send(const void* data, int size, IMutex& lock)
{
    SocketServerUdpIO* server = linkedServer();
    try {
        return server->sendSocket(data, size, this, lock);
    } catch (const ESocket& error) {
        // The socket's error code is carried over, so a caller can still tell the cause.
        throw EVirtualSocketUdpIO(error.getErrorCode(), "EVirtualSocketUdpIO", __FILE__, __LINE__);
    }
}

int VirtualSocketUdpIO::send(const String& data, IMutex& lock)
{
    if (data.empty()) {
        return 0;
    }
    return send(data.array(), static_cast<int>(data.length()), lock);
}

Address VirtualSocketUdpIO::getLocalHost() const
{
    return linkedServer()->getLocalHost();
}

int VirtualSocketUdpIO::getSocket()
{
    SocketServerUdpIO* server = m_server.load();
    return server == nullptr ? -1 : server->getSocket();
}

}  // namespace z2iveroded
