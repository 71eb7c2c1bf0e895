// The socket channel against plain send and recv on the same loopback
// sockets: an echo of 1 KiB messages and a 100 MiB one-way transfer (the
// channel makes the same system calls, so the ratio is its own overhead);
// and the poll selector against the select one, waiting on 1 and on 1,000
// ready descriptors with a time-out of 0.
#include "bench/bench_pair.h"

#include "libs/base/imutex.h"
#include "libs/base/net/select.h"
#include "libs/base/net/selectconfig.h"
#include "libs/base/net/socketio.h"
#include "libs/base/socket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using z2iveroded::Address;
using z2iveroded::IO;
using z2iveroded::Select;
using z2iveroded::SelectConfig;
using z2iveroded::SelectMethod;
using z2iveroded::Socket;
using z2iveroded::SocketIO;
using z2iveroded::String;
using z2iveroded::nomutex;

// The size of the peer's buffers and of one block in the transfer, which makes 1,600 blocks of 100
// MiB with no remainder.
constexpr int chunk = 64 * 1024;

// A client channel connected to a loopback peer thread that runs the given
// loop on its accepted descriptor with plain system calls.
class LoopbackPeer {
public:
    // One thread can do all of this because the system completes a loopback connection from the
    // listener's queue, before accept is called. Port 0 lets the system choose a free port, so the
    // client takes the address from getLocalHost. The thread gets copies of the descriptor and the
    // loop and never touches this object.
    template <class Loop>
    explicit LoopbackPeer(Loop loop)
    {
        m_listener = IO::create(IO::SERVER, IO::TCP);
        m_listener->listen(Address(String("127.0.0.1"), String("0")), true, 4, String());
        m_client = IO::create(IO::CLIENT, IO::TCP);
        m_client->connect(m_listener->getLocalHost(), 2000, nomutex, String());
        m_server = m_listener->accept(2000, nomutex);
        const int fd = m_server->getSocket();
        m_thread = std::thread([fd, loop] { loop(fd); });
    }
    ~LoopbackPeer()
    {
        // The shutdown makes the peer's recv return 0, which ends its loop. Without it the join
        // would wait for ever on a thread blocked in recv. The channels are released only after
        // the join, as members go after this body.
        m_client->shutdown(SHUT_RDWR);
        m_thread.join();
    }

    IO& channel() { return *m_client; }
    int descriptor() { return m_client->getSocket(); }

private:
    z2iveroded::gc::Pointer<IO> m_listener;
    z2iveroded::gc::Pointer<IO> m_client;
    z2iveroded::gc::Pointer<IO> m_server;
    std::thread m_thread;
};

// Sends back each piece as it arrives, whether or not it is a whole message. End of stream, an
// error or a short send ends the loop; MSG_NOSIGNAL turns a closed connection into an error
// instead of a SIGPIPE.
void echo(int fd)
{
    char buffer[chunk];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0 || ::send(fd, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) != n) {
            return;
        }
    }
}

void sink(int fd)
{
    std::vector<char> buffer(chunk);
    while (::recv(fd, buffer.data(), buffer.size(), 0) > 0) {
    }
}

// One call may move fewer bytes than asked for, so it repeats until n are done: if recv brings 600
// of 1024, the next call asks for 424. When receiving, data is overwritten. A closed connection
// while receiving counts as a failure.
void plainAll(int fd, char* data, long n, bool sending)
{
    for (long done = 0; done < n;) {
        const ssize_t count = sending ? ::send(fd, data + done, static_cast<size_t>(n - done), MSG_NOSIGNAL)
                                      : ::recv(fd, data + done, static_cast<size_t>(n - done), 0);
        if (count <= 0) {
            throw std::runtime_error("transfer failed");
        }
        done += count;
    }
}

void echoChannel(benchmark::State& state)
{
    LoopbackPeer peer(echo);
    std::vector<char> message(static_cast<size_t>(state.range(0)), 'm');
    for (auto _ : state) {
        peer.channel().write(message.data(), static_cast<int>(message.size()), nomutex);
        peer.channel().read(message.data(), static_cast<int>(message.size()), nomutex);
    }
    // Counts each message once, although it crosses the connection twice; echoPlain counts the
    // same way.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void echoPlain(benchmark::State& state)
{
    LoopbackPeer peer(echo);
    std::vector<char> message(static_cast<size_t>(state.range(0)), 'm');
    for (auto _ : state) {
        plainAll(peer.descriptor(), message.data(), state.range(0), true);
        plainAll(peer.descriptor(), message.data(), state.range(0), false);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void transferChannel(benchmark::State& state)
{
    LoopbackPeer peer(sink);
    std::vector<char> block(chunk, 't');
    for (auto _ : state) {
        // Sends whole chunks, so a size that is not a multiple of chunk would be rounded up. A
        // pass ends when the last block is written, not when the peer has read it.
        for (long sent = 0; sent < state.range(0); sent += chunk) {
            peer.channel().write(block.data(), chunk, nomutex);
        }
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void transferPlain(benchmark::State& state)
{
    LoopbackPeer peer(sink);
    std::vector<char> block(chunk, 't');
    for (auto _ : state) {
        for (long sent = 0; sent < state.range(0); sent += chunk) {
            plainAll(peer.descriptor(), block.data(), chunk, true);
        }
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Pairs of local sockets, each end with a byte waiting, built under the
// given method (the count is of descriptors).
class ReadySockets {
public:
    // The method is a shared setting, so it is chosen before the sockets are made and left at POLL
    // afterwards, whatever it was before.
    ReadySockets(SelectMethod::Value method, long count)
    {
        SelectConfig::set(method);
        // Sockets come in pairs, so an odd count makes one too many: for a count of 1 there are
        // two, and the resize below drops the second. That has to wait until after the sends,
        // since the byte waiting at the first socket comes from the second.
        for (long i = 0; i < count; i += 2) {
            m_sockets.emplace_back(new Socket);
            m_sockets.emplace_back(new Socket);
            Socket::socketPair(Socket::TCP, *m_sockets[m_sockets.size() - 2], *m_sockets.back());
        }
        for (auto& socket : m_sockets) {
            socket->send("r", 1, nomutex);
        }
        m_sockets.resize(static_cast<size_t>(count));
        SelectConfig::set(SelectMethod::POLL);
    }

    std::vector<std::unique_ptr<Socket>>& sockets() { return m_sockets; }

private:
    std::vector<std::unique_ptr<Socket>> m_sockets;
};

// Each socket gets a select call of its own, so a pass over 1,000 descriptors is 1,000 calls, not
// one call on a large set. The waiting bytes are never read, so every socket stays ready from pass
// to pass.
void selectAll(benchmark::State& state, SelectMethod::Value method)
{
    ReadySockets ready(method, state.range(0));
    for (auto _ : state) {
        for (auto& socket : ready.sockets()) {
            // Made anew for each call, because the result comes back in the same object.
            Select flags;
            flags.read = true;
            socket->select(flags, 0, nomutex);
            benchmark::DoNotOptimize(flags.read);
        }
    }
    for (auto& socket : ready.sockets()) {
        socket->close();
    }
}

const bool registered = [] {
    bench::registerPair("socket_echo", "send_recv", {1024}, echoChannel, echoPlain);
    bench::registerPair("socket_transfer", "send", {100L * 1024 * 1024}, transferChannel, transferPlain);
    // The lambdas capture nothing; they only fix the method, so that both sides fit the benchmark
    // signature.
    bench::registerPair(
        "socket_select_poll", "select", {1, 1000},
        [](benchmark::State& state) { selectAll(state, SelectMethod::POLL); },
        [](benchmark::State& state) { selectAll(state, SelectMethod::SELECT); });
    return true;
}();

}  // namespace
