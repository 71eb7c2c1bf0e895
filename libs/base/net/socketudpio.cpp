/*
 * Serves a byte-oriented channel from one connected UDP socket. Both recv forms release the
 * caller's lock and go through take, which receives a whole datagram into a buffer and hands it
 * out in pieces. select looks at the same unread count before it asks the socket, and m_lock
 * guards this shared state.
 */
#include "libs/base/net/socketudpio.h"

#include "libs/base/check.h"
#include "libs/base/net/datagramerrors.h"
#include "libs/base/net/select.h"
#include "libs/base/synchronize.h"

#include <algorithm>

namespace z2iveroded {

SocketUdpIO::Initializer::Initializer()
{
    IO::terminal(&SocketUdpIO::factory, IO::CLIENT, IO::UDP);
}

SocketUdpIO::~SocketUdpIO()
{
    // Closed here, so that the socket's destructor has nothing to report.
    m_socket.close();
}

IO* SocketUdpIO::factory()
{
    return new SocketUdpIO;
}

void SocketUdpIO::create()
{
    if (!m_socket.valid()) {
        m_socket.create(Socket::UDP);
    }
}

void SocketUdpIO::connect(const Address& address, unsigned int ms, IMutex& lock, const String& text)
{
    create();
    m_socket.connect(address, ms, lock, text);
}

unsigned int SocketUdpIO::take(unsigned char* buffer, unsigned int size)
{
    TSynchronize<Mutex> own(m_lock);
    // A 10-byte datagram read with size 4 gives 4, 4 and 2 bytes; only the fourth call receives
    // again.
    if (m_left == 0) {
        if (!m_pending) {
            m_pending.reset(new unsigned char[ms_datagramSize]);
        }
        m_offset = 0;
        // The caller's lock is already released, hence nomutex. If this throws, m_left is still 0
        // and the next call receives afresh.
        m_left = static_cast<unsigned int>(m_socket.recv(m_pending.get(), ms_datagramSize, nomutex));
    }
    const unsigned int count = std::min(size, m_left);
    std::copy(m_pending.get() + m_offset, m_pending.get() + m_offset + count, buffer);
    m_offset += count;
    m_left -= count;
    return count;
}

int SocketUdpIO::recv(void* buffer, int size, IMutex& lock)
{
    stopUnless(buffer != nullptr && size > 0, "buffer != nullptr && size > 0");
    TRSynchronize<IMutex> unlocked(lock);
    return static_cast<int>(take(static_cast<unsigned char*>(buffer), static_cast<unsigned int>(size)));
}

Memory SocketUdpIO::recv(int size, IMutex& lock)
{
    stopUnless(size > 0, "size > 0");
    Memory block;
    unsigned char* free = block.reserve(static_cast<unsigned int>(size));
    unsigned int count;
    {
        // The inner scope takes the caller's lock back before the block is trimmed.
        TRSynchronize<IMutex> unlocked(lock);
        count = take(free, static_cast<unsigned int>(size));
    }
    // Cuts the reserved size down to the bytes delivered, 0 for an empty datagram.
    block.resize(count);
    return block;
}

int SocketUdpIO::send(const String& data, IMutex& lock)
{
    if (data.empty()) {
        return 0;
    }
    return send(data.array(), static_cast<int>(data.length()), lock);
}

bool SocketUdpIO::select(unsigned int ms, IMutex& lock)
{
    TRSynchronize<IMutex> unlocked(lock);
    TSynchronize<Mutex> own(m_lock);
    if (m_left > 0) {
        return true;
    }
    Select flags;
    flags.read = true;
    flags.error = true;
    m_socket.select(flags, ms, nomutex);
    // Tested before the error flag, so data that can be read wins when both are set.
    if (flags.read) {
        return true;
    }
    if (flags.error) {
        throw ESocketUdpIO("ESocketUdpIO", __FILE__, __LINE__);
    }
    return false;
}

}  // namespace z2iveroded
