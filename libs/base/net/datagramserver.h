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
#include <optional>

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

    // For the channels. The message to the peer's address, looked up once
    // for the last peer that sent (again after a failed lookup); 0 when the
    // socket is not open.
    int sendSocket(const void* data, int size, Peer* peer, IMutex& lock);
    // Forgets the peer, so that its next datagram makes a new channel.
    void removeSocket(Peer* peer);

protected:
    DatagramServer() = default;

    Socket m_socket;

private:
    enum class Delivery { Known, NewPeer, Closed };

    bool closed() const;
    bool hasUnclaimed() const;
    // A datagram already waiting, taken without a wait; false when none is.
    // Throws as the wait would for the exceptional condition.
    bool receiveWaiting(sockaddr_storage& sender, String& datagram);
    Delivery deliver(const String& datagram, const sockaddr_storage& sender);
    // Under the map lock: the sender's channel, the last one found first;
    // on any other sender, key is set to its key address.
    Peer* findPeer(const sockaddr_storage& sender, Address& key);
    // The peer's address as sendto needs it.
    LookupInfo destinationOf(Peer* peer);

    mutable Map m_peers;
    std::deque<Peer*> m_unclaimed;
    bool m_closed = false;
    // The last sender found and its channel (under the map lock): a stream
    // of datagrams from one sender skips the key's text and the map.
    sockaddr_storage m_lastSender{};
    Peer* m_lastPeer = nullptr;
    DatagramReceiver m_receiver;
    // The last channel in the map that sent and its looked-up address
    // (under the map lock).
    Peer* m_destinationPeer = nullptr;
    LookupInfo m_destination;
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
Peer* DatagramServer<Server, Peer, Error>::findPeer(const sockaddr_storage& sender, Address& key)
{
    if (m_lastPeer != nullptr && sameSender(sender, m_lastSender)) {
        return m_lastPeer;
    }
    key = Server::peerOf(Socket::sockaddrtoaddress(sender));
    typename Map::Iterator known = m_peers.find(key.toString());
    if (known == m_peers.end()) {
        return nullptr;
    }
    m_lastSender = sender;
    m_lastPeer = known->value;
    return m_lastPeer;
}

template <class Server, class Peer, class Error>
typename DatagramServer<Server, Peer, Error>::Delivery DatagramServer<Server, Peer, Error>::deliver(
    const String& datagram, const sockaddr_storage& sender)
{
    // A socket shut down reads as an empty datagram of nobody.
    if (sender.ss_family != AF_INET && sender.ss_family != AF_INET6) {
        return closed() ? Delivery::Closed : Delivery::Known;
    }
    const String payload = Server::payloadOf(datagram);
    TSynchronize<Mutex> guard(m_peers.m_mutex);
    if (m_closed) {
        return Delivery::Closed;
    }
    Address key;
    if (Peer* known = findPeer(sender, key)) {
        known->push(payload);
        return Delivery::Known;
    }
    Peer* peer = new Peer(static_cast<Server*>(this), payload, key);
    m_unclaimed.push_back(peer);
    m_peers.insert(key.toString(), peer);
    return Delivery::NewPeer;
}

template <class Server, class Peer, class Error>
bool DatagramServer<Server, Peer, Error>::receiveWaiting(sockaddr_storage& sender, String& datagram)
{
    bool exceptional = false;
    if (m_receiver.receiveReady(m_socket, sender, datagram, exceptional)) {
        return true;
    }
    if (exceptional) {
        raiseSelectError<Error>(getClassName());
    }
    return false;
}

template <class Server, class Peer, class Error>
bool DatagramServer<Server, Peer, Error>::select(unsigned int ms, IMutex& lock)
{
    if (hasUnclaimed()) {
        return true;
    }
    // A call of 0 ms makes one pass and needs no clock.
    std::optional<sys::Deadline> deadline;
    if (ms != 0) {
        deadline.emplace(ms);
    }
    // On a UDP socket the first pass takes a datagram that already waits
    // without a wait of its own; the other passes wait, then receive. A
    // pending error of an unconnected UDP socket exists only beside an entry
    // of its error queue (IP_RECVERR), which keeps the condition showing to
    // later waits once the receive took the error; a raw socket's would not.
    const bool receiveFirst = m_socket.getMode() == Socket::UDP;
    for (unsigned int left = ms, pass = 0; m_socket.valid(); ++pass) {
        sockaddr_storage sender;
        String datagram;
        const bool first = pass == 0 && receiveFirst;
        if (!(first && receiveWaiting(sender, datagram))) {
            if (first && ms == 0) {
                return false;
            }
            if (!waitReadable<Error>(m_socket, left, lock, getClassName())) {
                return false;
            }
            datagram = m_receiver.receive(m_socket, sender, lock);
        }
        const Delivery delivery = deliver(datagram, sender);
        if (delivery != Delivery::Known) {
            return delivery == Delivery::NewPeer;
        }
        left = deadline ? deadline->left() : 0;
        if (left == 0) {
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
    return m_socket.sendto(data, size, destinationOf(peer), lock);
}

template <class Server, class Peer, class Error>
LookupInfo DatagramServer<Server, Peer, Error>::destinationOf(Peer* peer)
{
    {
        TSynchronize<Mutex> guard(m_peers.m_mutex);
        if (peer == m_destinationPeer) {
            return m_destination;
        }
    }
    const Address remote = peer->getRemoteHost();
    LookupInfo destination;
    m_socket.resolve(remote, destination);
    TSynchronize<Mutex> guard(m_peers.m_mutex);
    // Only a channel still in the map: removeSocket forgets it, so a later
    // channel made at the same place in memory never gets its address.
    typename Map::Iterator entry = m_peers.find(remote.toString());
    if (entry != m_peers.end() && entry->value == peer) {
        m_destinationPeer = peer;
        m_destination = destination;
    }
    return destination;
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
    if (m_lastPeer == peer) {
        m_lastPeer = nullptr;
    }
    if (m_destinationPeer == peer) {
        m_destinationPeer = nullptr;
    }
}

}  // namespace detail
}  // namespace z2iveroded
