// The scheme shared by the UDP and ICMP servers: one socket read by
// whichever thread is inside select or accept, each datagram sorted by its
// sender into that sender's virtual channel (Peer), and the channel of a
// new sender handed out by accept. Server supplies, as static members, the
// key address of a sender (peerOf) and what of a datagram its channel gets
// (payloadOf); Error is what the socket's exceptional condition throws.
//
// Any thread may close or shut the server down; accept then returns null.
// The peer map's lock (m_peers.m_mutex) is always taken before a channel's
// own lock; it also guards the channels not yet accepted and the closed
// flag. The server must outlive every call in progress on it and on its
// channels' sends.
#pragma once

#include "libs/base/arch/socket_posix.h"
#include "libs/base/dict.h"
#include "libs/base/io.h"
#include "libs/base/mutex.h"
#include "libs/base/net/errors.h"
#include "libs/base/net/socketudpio_impl.h"
#include "libs/base/socket.h"
#include "libs/base/synchronize.h"

#include <deque>

namespace z2iveroded {
namespace detail {

template <class Server, class Peer, class Error>
class DatagramServer : public IO {
public:
    // A sender's key address text (Address::toString) -> its channel, not
    // owned.
    class Map : public StringDict<Peer*, Mutex> {
    public:
        Map() = default;
        ~Map() = default;
    };

    // Closes the socket, deletes the channels that accept never handed out
    // (nobody else can reach them) and detaches the others, whose queued
    // messages stay readable.
    ~DatagramServer() override;

    bool valid() const override { return m_socket.valid(); }
    // The oldest channel of a new sender, which the caller takes over;
    // runs select(ms) as often as it takes for one. Null once the server
    // is closed or shut down, or when its socket is not open.
    IO* accept(unsigned int ms, IMutex& lock) override;
    // Delivers datagrams for up to about ms in all; true as soon as a new
    // sender's channel waits for accept (at once when one already does).
    // The exceptional condition is traced ("select error" under the class
    // name) and throws Error; socket errors pass through. False at once
    // when the socket is not open.
    bool select(unsigned int ms, IMutex& lock) override;
    bool softSelect(bool ready) override { return ready; }
    void shutdown(int how) override;
    void close() override;
    Address getLocalHost() const override { return m_socket.getsockname(); }
    int getSocket() override { return m_socket.getHandle(); }

    // For the channels. The message to the peer's address, looked up on
    // every call; 0 when the socket is not open.
    int sendSocket(const void* data, int size, Peer* peer, IMutex& lock);
    // Forgets the peer, so that its next datagram makes a new channel.
    void removeSocket(Peer* peer);

protected:
    DatagramServer() = default;

    Socket m_socket;

private:
    bool closed() const;
    bool hasUnclaimed() const;
    // True when the datagram made a new channel.
    bool deliver(const String& datagram, const Address& sender);

    mutable Map m_peers;
    std::deque<Peer*> m_unclaimed;
    bool m_closed = false;
    DatagramReceiver m_receiver;
};

template <class Server, class Peer, class Error>
DatagramServer<Server, Peer, Error>::~DatagramServer()
{
    m_socket.close();
    std::deque<Peer*> unclaimed;
    {
        TSynchronize<Mutex> guard(m_peers.m_mutex);
        unclaimed.swap(m_unclaimed);
        Map linked(m_peers);
        for (typename Map::Iterator entry = linked.begin(); entry != linked.end(); ++entry) {
            entry->value->removeServer();
        }
    }
    for (Peer* peer : unclaimed) {
        delete peer;
    }
}

template <class Server, class Peer, class Error>
bool DatagramServer<Server, Peer, Error>::closed() const
{
    TSynchronize<Mutex> guard(m_peers.m_mutex);
    return m_closed;
}

template <class Server, class Peer, class Error>
bool DatagramServer<Server, Peer, Error>::hasUnclaimed() const
{
    TSynchronize<Mutex> guard(m_peers.m_mutex);
    return !m_unclaimed.empty();
}

template <class Server, class Peer, class Error>
void DatagramServer<Server, Peer, Error>::shutdown(int how)
{
    {
        TSynchronize<Mutex> guard(m_peers.m_mutex);
        m_closed = true;
    }
    m_socket.shutdown(how);
}

template <class Server, class Peer, class Error>
void DatagramServer<Server, Peer, Error>::close()
{
    {
        TSynchronize<Mutex> guard(m_peers.m_mutex);
        m_closed = true;
    }
    m_socket.close();
}

template <class Server, class Peer, class Error>
bool DatagramServer<Server, Peer, Error>::deliver(const String& datagram, const Address& sender)
{
    // A socket shut down reads as an empty datagram of nobody.
    if (sender.getType() == Address::UNSET) {
        return false;
    }
    const Address key = Server::peerOf(sender);
    const String payload = Server::payloadOf(datagram);
    TSynchronize<Mutex> guard(m_peers.m_mutex);
    if (m_closed) {
        return false;
    }
    typename Map::Iterator known = m_peers.find(key.toString());
    if (known != m_peers.end()) {
        known->value->push(payload);
        return false;
    }
    Peer* peer = new Peer(static_cast<Server*>(this), payload, key);
    m_unclaimed.push_back(peer);
    m_peers.insert(key.toString(), peer);
    return true;
}

template <class Server, class Peer, class Error>
bool DatagramServer<Server, Peer, Error>::select(unsigned int ms, IMutex& lock)
{
    if (hasUnclaimed()) {
        return true;
    }
    const sys::Deadline deadline(ms);
    while (m_socket.valid()) {
        if (!waitReadable<Error>(m_socket, deadline.left(), lock, getClassName())) {
            return false;
        }
        Address sender;
        const String datagram = m_receiver.receive(m_socket, sender, lock);
        if (deliver(datagram, sender)) {
            return true;
        }
        if (deadline.left() == 0 || closed()) {
            return false;
        }
    }
    return false;
}

template <class Server, class Peer, class Error>
IO* DatagramServer<Server, Peer, Error>::accept(unsigned int ms, IMutex& lock)
{
    for (;;) {
        {
            TSynchronize<Mutex> guard(m_peers.m_mutex);
            if (m_closed) {
                return nullptr;
            }
            if (!m_unclaimed.empty()) {
                Peer* peer = m_unclaimed.front();
                m_unclaimed.pop_front();
                return peer;
            }
        }
        // select would answer false at once, again and again.
        if (!m_socket.valid()) {
            return nullptr;
        }
        try {
            select(ms, lock);
        } catch (const ESocket&) {
            // The socket closed under the wait.
            if (closed()) {
                return nullptr;
            }
            throw;
        }
    }
}

template <class Server, class Peer, class Error>
int DatagramServer<Server, Peer, Error>::sendSocket(const void* data, int size, Peer* peer, IMutex& lock)
{
    if (!m_socket.valid()) {
        return 0;
    }
    return m_socket.sendto(data, size, peer->getRemoteHost(), lock);
}

template <class Server, class Peer, class Error>
void DatagramServer<Server, Peer, Error>::removeSocket(Peer* peer)
{
    TSynchronize<Mutex> guard(m_peers.m_mutex);
    typename Map::Iterator entry = m_peers.find(peer->getRemoteHost().toString());
    // A later channel of the same address is not this one's to remove.
    if (entry != m_peers.end() && entry->value == peer) {
        m_peers.erase(entry);
    }
}

}  // namespace detail
}  // namespace z2iveroded
