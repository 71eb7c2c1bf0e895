/*
 * Gives one remote host its own IO on top of a server's shared raw socket. The server hands
 * messages in through push, select moves one from the queue into m_pending, and recv gives that
 * out piece by piece, while sends go straight back through the server. m_server links the two
 * sides and is atomic, because close, the destructor and the server's own removeServer may clear
 * it while another thread uses the channel.
 */
#include "libs/base/net/virtualsocketicmpio.h"

#include "libs/base/check.h"
#include "libs/base/log.h"
#include "libs/base/net/datagramerrors.h"
#include "libs/base/net/errors.h"
#include "libs/base/net/socketservericmpio.h"
#include "libs/base/net/socketudpio_impl.h"

namespace z2iveroded {

VirtualSocketIcmpIO::VirtualSocketIcmpIO(SocketServerIcmpIO* server, const String& firstMessage,
                                         const Address& remote)
    : m_server(server), m_queue(ms_queueLimit), m_remote(remote)
{
    push(firstMessage);
}

VirtualSocketIcmpIO::~VirtualSocketIcmpIO()
{
    // The exchange hands the pointer to one caller alone, so after a close the destructor finds
    // null and does not call removeSocket again.
    if (SocketServerIcmpIO* server = m_server.exchange(nullptr)) {
        server->removeSocket(this);
    }
}

SocketServerIcmpIO* VirtualSocketIcmpIO::linkedServer() const
{
    SocketServerIcmpIO* server = m_server.load();
    if (server == nullptr) {
        throw EVirtualSocketIcmpIO("EVirtualSocketIcmpIO", __FILE__, __LINE__);
    }
    return server;
}

bool VirtualSocketIcmpIO::valid() const
{
    // One load serves both tests, so a detach between them cannot turn the second into a call
    // through null.
    SocketServerIcmpIO* server = m_server.load();
    return server != nullptr && server->valid();
}

void VirtualSocketIcmpIO::close()
{
    if (SocketServerIcmpIO* server = m_server.exchange(nullptr)) {
        server->removeSocket(this);
    }
}

void VirtualSocketIcmpIO::push(const String& message)
{
    // The pusher is alone, and pops only make room: the push below never
    // waits. A full queue drops the message instead of holding the server.
    if (message.empty() || m_queue.size() >= ms_queueLimit) {
        return;
    }
    m_queue.push(Memory(message), nomutex);
}

bool VirtualSocketIcmpIO::select(unsigned int ms, IMutex& lock)
{
    Memory message;
    // The pop goes into a local first: on a timeout m_pending is untouched, and unread bytes
    // survive a failed select.
    if (!m_queue.pop(message, ms, lock)) {
        return false;
    }
    if (!m_pending.empty()) {
        log(LOG_TRACE, "VirtualSocketIcmpIO", "select", "buffer not empty");
    }
    m_pending = String(message);
    return true;
}

int VirtualSocketIcmpIO::recv(void* buffer, int size, IMutex& lock)
{
    stopUnless(buffer != nullptr && size > 0, "buffer != nullptr && size > 0");
    if (m_pending.empty()) {
        // The result needs no check, since after a timeout m_pending is still empty and the read
        // below yields 0.
        select(ms_receiveTimeout, lock);
    }
    // With 100 bytes pending and a size of 60, this call returns 60 and the next one 40, without a
    // wait between.
    return static_cast<int>(
        detail::takeFront(m_pending, static_cast<unsigned char*>(buffer), static_cast<unsigned int>(size)));
}

Memory VirtualSocketIcmpIO::recv(int size, IMutex& lock)
{
    stopUnless(size > 0, "size > 0");
    Memory block;
    unsigned char* free = block.reserve(static_cast<unsigned int>(size));
    block.resize(static_cast<unsigned int>(recv(free, size, lock)));
    return block;
}

int VirtualSocketIcmpIO::send(const void* data, int size, IMutex& lock)
{
    SocketServerIcmpIO* server = linkedServer();
    try {
        return server->sendSocket(data, size, this, lock);
    } catch (const ESocket& error) {
        throw EVirtualSocketIcmpIO(error.getErrorCode(), "EVirtualSocketIcmpIO", __FILE__, __LINE__);
    }
}

int VirtualSocketIcmpIO::send(const String& data, IMutex& lock)
{
    // Decided before the link is looked up, so a detached channel returns 0 here instead of
    // throwing.
    if (data.empty()) {
        return 0;
    }
    return send(data.array(), static_cast<int>(data.length()), lock);
}

Address VirtualSocketIcmpIO::getLocalHost() const
{
    return linkedServer()->getLocalHost();
}

int VirtualSocketIcmpIO::getSocket()
{
    SocketServerIcmpIO* server = m_server.load();
    return server == nullptr ? -1 : server->getSocket();
}

}  // namespace z2iveroded
