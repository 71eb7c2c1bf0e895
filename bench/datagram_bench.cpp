// The UDP transports against plain system calls on the same loopback
// sockets, in datagrams per second: the client channel's send and recv
// (through its pending buffer) against send and recv on its descriptor; a
// round trip through the server (demultiplexing into a virtual channel's
// queue, its recv, and its reply) against recvfrom and sendto on the
// server's descriptor; and the virtual channel's send alone against sendto
// to an address resolved once.
#include "bench/bench_pair.h"

#include "libs/base/imutex.h"
#include "libs/base/net/socketserverudpio.h"
#include "libs/base/net/socketudpio.h"
#include "libs/base/net/virtualsocketudpio.h"
#include "tests/support/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using z2iveroded::Address;
using z2iveroded::IO;
using z2iveroded::SocketServerUdpIO;
using z2iveroded::String;
using z2iveroded::nomutex;

// A plain UDP socket on 127.0.0.1.
class PlainUdp {
public:
    PlainUdp() : m_fd(z2test::bindLoopback(SOCK_DGRAM, m_port)) {}
    ~PlainUdp() { ::close(m_fd); }
    PlainUdp(const PlainUdp&) = delete;
    PlainUdp& operator=(const PlainUdp&) = delete;

    int fd() const { return m_fd; }
    int port() const { return m_port; }
    void sendTo(int port, const char* data, size_t n) const
    {
        // The address is rebuilt on every call, and this cost falls equally on the two sides of
        // the server round trip.
        const sockaddr_in to = z2test::loopbackAddress(port);
        ::sendto(m_fd, data, n, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }

private:
    int m_port = 0;  // before m_fd, whose initialiser sets it
    int m_fd;
};

// A peer thread that sends back every datagram to its sender until it gets
// an empty one.
class EchoPeer {
public:
    EchoPeer()
        : m_thread([this] {
              // A UDP payload over IPv4 is at most 65,507 bytes, so this buffer takes any datagram
              // whole and the echo has the length of the original.
              char buffer[65536];
              for (;;) {
                  sockaddr_in from{};
                  // recvfrom overwrites the length with the size of the sender's address, so it is
                  // set anew for each datagram.
                  socklen_t length = sizeof from;
                  const ssize_t n =
                      ::recvfrom(m_socket.fd(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
                  // Zero is the empty datagram that the destructor sends. A receive error also
                  // ends the thread.
                  if (n <= 0) {
                      return;
                  }
                  ::sendto(m_socket.fd(), buffer, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), length);
              }
          })
    {
    }
    ~EchoPeer()
    {
        // The thread blocks in recvfrom, so an empty datagram is sent from a temporary socket to
        // wake it. The join must come before the members are destroyed, as the thread uses
        // m_socket until it returns.
        PlainUdp stopper;
        stopper.sendTo(m_socket.port(), "", 0);
        m_thread.join();
    }

    Address address() const { return Address(String("127.0.0.1"), z2iveroded::toString(m_socket.port())); }

private:
    // Declared before m_thread so that the socket is bound before the thread starts to read from
    // it.
    PlainUdp m_socket;
    std::thread m_thread;
};

// Each iteration sends one datagram and waits for its echo, so only one is in flight at a time.
// The echo lands in the buffer that was sent and has the same size.
void clientChannel(benchmark::State& state)
{
    EchoPeer peer;
    z2iveroded::gc::Pointer<IO> client(IO::create(IO::CLIENT, IO::UDP));
    client->create();
    client->connect(peer.address(), 2000, nomutex, String());
    std::vector<char> datagram(static_cast<size_t>(state.range(0)), 'd');
    const int n = static_cast<int>(datagram.size());
    for (auto _ : state) {
        client->send(datagram.data(), n, nomutex);
        client->recv(datagram.data(), n, nomutex);
    }
    state.SetItemsProcessed(state.iterations());
}

// The socket is set up through the same IO calls as in clientChannel, so the two sides differ only
// in what the loop does.
void clientPlain(benchmark::State& state)
{
    EchoPeer peer;
    z2iveroded::gc::Pointer<IO> client(IO::create(IO::CLIENT, IO::UDP));
    client->create();
    client->connect(peer.address(), 2000, nomutex, String());
    const int fd = client->getSocket();
    std::vector<char> datagram(static_cast<size_t>(state.range(0)), 'd');
    for (auto _ : state) {
        ::send(fd, datagram.data(), datagram.size(), 0);
        ::recv(fd, datagram.data(), datagram.size(), 0);
    }
    state.SetItemsProcessed(state.iterations());
}

// A server on 127.0.0.1, a plain client, and the client's virtual channel.
struct ServerRig {
    // The steps depend on each other: the port is known only after listen, and the channel comes
    // from accept once the client's first datagram has arrived.
    ServerRig()
    {
        server.create();
        // Port 0 lets the system pick a free one, which the next line reads back as text.
        server.listen(Address(String("127.0.0.1"), String("0")), true, 5, String());
        port = std::stoi(server.getLocalHost().getPort().str());
        client.sendTo(port, "hello", 5);
        if (!server.select(2000, nomutex)) {
            throw std::runtime_error("no first datagram");
        }
        channel.reset(server.accept(0, nomutex));
        char first[8];
        // Takes the 5 bytes of "hello" off the channel, so that the first recv in a measured loop
        // gets that loop's own datagram.
        channel->recv(first, sizeof first, nomutex);
    }

    SocketServerUdpIO server;
    PlainUdp client;
    int port = 0;
    // Declared last and so destroyed first, while the server that it came from still exists.
    std::unique_ptr<IO> channel;
};

void serverChannel(benchmark::State& state)
{
    ServerRig rig;
    std::vector<char> datagram(static_cast<size_t>(state.range(0)), 'd');
    const int n = static_cast<int>(datagram.size());
    for (auto _ : state) {
        rig.client.sendTo(rig.port, datagram.data(), datagram.size());
        // The client's datagram arrives on the server's socket. This call comes before the
        // channel's recv so that the server can pass it on to the channel's queue.
        rig.server.select(0, nomutex);
        rig.channel->recv(datagram.data(), n, nomutex);
        rig.channel->send(datagram.data(), n, nomutex);
        ::recv(rig.client.fd(), datagram.data(), datagram.size(), 0);
    }
    state.SetItemsProcessed(state.iterations());
}

void serverPlain(benchmark::State& state)
{
    ServerRig rig;
    // Reading straight from the server's descriptor takes the datagrams before the server object
    // sees them. The rig's channel stays idle here.
    const int fd = rig.server.getSocket();
    std::vector<char> datagram(static_cast<size_t>(state.range(0)), 'd');
    for (auto _ : state) {
        rig.client.sendTo(rig.port, datagram.data(), datagram.size());
        sockaddr_storage from{};
        socklen_t length = sizeof from;
        // The number received sets the length of the reply, and the recorded sender address is its
        // destination.
        const ssize_t got =
            ::recvfrom(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
        ::sendto(fd, datagram.data(), static_cast<size_t>(got), 0, reinterpret_cast<sockaddr*>(&from), length);
        ::recv(rig.client.fd(), datagram.data(), datagram.size(), 0);
    }
    state.SetItemsProcessed(state.iterations());
}

// Only the send path differs from resolvedSend. The client's recv empties its socket after each
// datagram, and both sides pay for it.
void channelSend(benchmark::State& state)
{
    ServerRig rig;
    std::vector<char> datagram(static_cast<size_t>(state.range(0)), 'd');
    const int n = static_cast<int>(datagram.size());
    for (auto _ : state) {
        rig.channel->send(datagram.data(), n, nomutex);
        ::recv(rig.client.fd(), datagram.data(), datagram.size(), 0);
    }
    state.SetItemsProcessed(state.iterations());
}

void resolvedSend(benchmark::State& state)
{
    ServerRig rig;
    const int fd = rig.server.getSocket();
    // Built once outside the loop, so the timed part has no address work of its own.
    const sockaddr_in to = z2test::loopbackAddress(rig.client.port());
    std::vector<char> datagram(static_cast<size_t>(state.range(0)), 'd');
    for (auto _ : state) {
        ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        ::recv(rig.client.fd(), datagram.data(), datagram.size(), 0);
    }
    state.SetItemsProcessed(state.iterations());
}

// The arguments are datagram sizes in bytes.
const bool registered = [] {
    bench::registerPair("udp_client_roundtrip", "send_recv", {64, 1400}, clientChannel, clientPlain);
    bench::registerPair("udp_server_roundtrip", "recvfrom_sendto", {64, 1400}, serverChannel, serverPlain);
    bench::registerPair("udp_virtual_send", "sendto_resolved_once", {64}, channelSend, resolvedSend);
    return true;
}();

}  // namespace
