/*
 * Runs TCP channels, each on a Socket of its own. A listening channel binds, applies the
 * process-wide options and listens; accept then returns new channels with the same options,
 * whereas connect applies none of them. New channels that may still fail are held by a
 * SocketIOAutoDelete until release passes them to the caller.
 */
#include "libs/base/net/socketio.h"

#include "libs/base/net/errors.h"
#include "libs/base/net/select.h"

namespace z2iveroded {

SocketIO::Initializer::Initializer()
{
    IO::terminal(&SocketIO::factory, IO::SERVER, IO::TCP);
    IO::terminal(&SocketIO::factory, IO::CLIENT, IO::TCP);
}

SocketIO::~SocketIO()
{
    // Closed here, so that the socket's destructor has nothing to report.
    m_socket.close();
}

IO* SocketIO::factory()
{
    return new SocketIO;
}

void SocketIO::getSocketIoPair(gc::Pointer<IO>& a, gc::Pointer<IO>& b)
{
    SocketIOAutoDelete first(new SocketIO);
    SocketIOAutoDelete second(new SocketIO);
    Socket::socketPair(Socket::TCP, first.get()->m_socket, second.get()->m_socket);
    a = first.release();
    b = second.release();
}

void SocketIO::create()
{
    if (!m_socket.valid()) {
        m_socket.create(Socket::TCP);
    }
}

void SocketIO::applyServerOptions()
{
    m_socket.recvtimeout(static_cast<int>(ms_data.getRecvTimeout()));
    m_socket.sendtimeout(static_cast<int>(ms_data.getSendTimeout()));
    m_socket.tcpnodelay(ms_data.getTcpNoDelay());
}

IO* SocketIO::accept(unsigned int ms, IMutex& lock)
{
    SocketIOAutoDelete accepted(new SocketIO);
    m_socket.accept(accepted.get()->m_socket, ms, lock);
    // No connection came within ms, so the new socket was never opened; the holder deletes the
    // unused channel.
    if (!accepted.get()->valid()) {
        return nullptr;
    }
    accepted.get()->applyServerOptions();
    return accepted.release();
}

void SocketIO::connect(const Address& address, unsigned int ms, IMutex& lock, const String& text)
{
    m_socket.connect(address, ms, lock, text);
}

void SocketIO::listen(const Address& address, bool reuse, int backlog, const String& text)
{
    m_socket.bind(address, text, reuse);
    // Follows bind because bind opens the descriptor, replacing any earlier one.
    applyServerOptions();
    m_socket.listen(backlog);
}

Memory SocketIO::recv(int size, IMutex& lock)
{
    Memory block;
    unsigned char* free = block.reserve(static_cast<unsigned int>(size));
    const int received = m_socket.recv(free, size, lock);
    block.resize(static_cast<unsigned int>(received));
    return block;
}

int SocketIO::send(const String& data, IMutex& lock)
{
    if (data.empty()) {
        return 0;
    }
    return send(data.array(), static_cast<int>(data.length()), lock);
}

bool SocketIO::select(unsigned int ms, IMutex& lock)
{
    Select flags;
    flags.read = true;
    flags.error = true;
    m_socket.select(flags, ms, lock);
    // Readability is tested first, so data still waiting can be received before an error condition
    // is raised.
    if (flags.read) {
        return true;
    }
    if (flags.error) {
        throw ESocketIO("ESocketIO", __FILE__, __LINE__);
    }
    return false;
}

SocketIOAutoDelete::~SocketIOAutoDelete()
{
    if (m_channel == nullptr) {
        return;
    }
    if (m_channel->valid()) {
        m_channel->close();
    }
    delete m_channel;
}

SocketIO* SocketIOAutoDelete::release()
{
    SocketIO* channel = m_channel;
    // Cleared so that the destructor finds null and leaves the channel to its new owner.
    m_channel = nullptr;
    return channel;
}

}  // namespace z2iveroded
