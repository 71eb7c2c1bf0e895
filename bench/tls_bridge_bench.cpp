// TLS in memory through the callback BIO bridge (the TLS channel's path:
// every record goes through SCallback into buffers of ours) against
// OpenSSL's own BIO pair, with the same contexts: a whole handshake, and a
// transfer over an established connection.
#include "bench/bench_pair.h"

#include "libs/openssl/tls_wrapper.h"
#include "tests/openssl/tls_link.h"
#include "tests/support/selfsignedidentity.h"

#include <string>

namespace {

using z2iveroded::String;
using z2iveroded::tls::TLS;

// One key and self-signed certificate for every server context.
const z2test::SelfSignedIdentity& identity()
{
    // Created on the first call and then shared, so the slow RSA key generation happens once,
    // while a benchmark sets up its contexts and before its timed loop.
    static const z2test::SelfSignedIdentity shared(EVP_RSA_gen(2048), "bench");
    return shared;
}

// A client and a server context, freed with the pair.
struct Contexts {
    Contexts() : client(String("tls1.2")), server(String("tls1.2"))
    {
        identity().serveWith(server.handle());
    }
    ~Contexts()
    {
        client.destroy();
        server.destroy();
    }
    // A copy would hold the same two contexts, and both destructors would destroy them.
    Contexts(const Contexts&) = delete;
    Contexts& operator=(const Contexts&) = delete;

    TLS::Context client;
    TLS::Context server;
};

// Two connections over OpenSSL's BIO pair, large enough for any transfer here.
struct PairLink {
    explicit PairLink(Contexts& contexts)
        : client(SSL_new(contexts.client.handle())), server(SSL_new(contexts.server.handle()))
    {
        BIO* clientBio = nullptr;
        BIO* serverBio = nullptr;
        // Each direction gets a 4 MiB buffer. The largest transfer, 1 MiB plus the overhead of its
        // TLS records, fits whole, so transfer() can write everything before anyone reads.
        BIO_new_bio_pair(&clientBio, 4 << 20, &serverBio, 4 << 20);
        // With the same BIO for reading and writing, the SSL object takes over the single
        // reference, so SSL_free in the destructor releases the BIO too.
        SSL_set_bio(client, clientBio, clientBio);
        SSL_set_bio(server, serverBio, serverBio);
        // SSL_do_handshake needs the role of each side set beforehand.
        SSL_set_connect_state(client);
        SSL_set_accept_state(server);
    }
    ~PairLink()
    {
        SSL_free(client);
        SSL_free(server);
    }
    PairLink(const PairLink&) = delete;
    PairLink& operator=(const PairLink&) = delete;

    bool handshake()
    {
        bool clientDone = false;
        bool serverDone = false;
        // Nothing blocks in memory: a side that lacks input returns at once and gets its next turn
        // after the other has written. The client goes first because its hello opens the
        // handshake. A finished side isn't called again, and the limit of 20 rounds ends a
        // handshake that can't complete.
        for (int round = 0; round < 20 && !(clientDone && serverDone); ++round) {
            clientDone = clientDone || SSL_do_handshake(client) == 1;
            serverDone = serverDone || SSL_do_handshake(server) == 1;
        }
        return clientDone && serverDone;
    }

    std::string transfer(const std::string& data)
    {
        SSL_write(server, data.data(), static_cast<int>(data.size()));
        std::string received;
        char buffer[4096];
        // The loop ends when the BIO has been drained, not when the connection closes, so the link
        // can be used for the next transfer. A full record of 16384 bytes takes four reads of
        // 4096.
        for (int n = SSL_read(client, buffer, sizeof buffer); n > 0; n = SSL_read(client, buffer, sizeof buffer)) {
            received.append(buffer, static_cast<size_t>(n));
        }
        return received;
    }

    SSL* client;
    SSL* server;
};

void handshakeOurs(benchmark::State& state)
{
    Contexts contexts;
    for (auto _ : state) {
        // The link is made inside the loop, so each iteration also pays for creating and freeing
        // both connections.
        z2test::TlsLink link(contexts.client, contexts.server);
        if (!link.handshake()) {
            // SkipWithError only marks the run as failed; the return is what leaves the loop.
            state.SkipWithError("handshake failed");
            return;
        }
    }
}

void handshakePeer(benchmark::State& state)
{
    Contexts contexts;
    for (auto _ : state) {
        // No session is carried over from an earlier link, so each iteration does a full
        // handshake.
        PairLink link(contexts);
        if (!link.handshake()) {
            state.SkipWithError("handshake failed");
            return;
        }
    }
}

void transferOurs(benchmark::State& state)
{
    Contexts contexts;
    z2test::TlsLink link(contexts.client, contexts.server);
    const std::string data(static_cast<size_t>(state.range(0)), 'd');
    // One handshake ahead of the loop keeps its cost out of the transfer times.
    if (!link.handshake()) {
        state.SkipWithError("handshake failed");
        return;
    }
    for (auto _ : state) {
        // Data goes from server to client, the same direction as in PairLink::transfer().
        // Comparing sizes catches a short transfer, though not altered bytes.
        if (z2test::TlsLink::transfer(link.server, link.client, data).size() != data.size()) {
            state.SkipWithError("transfer failed");
            return;
        }
    }
    // Counts the payload once per iteration, without record overhead, for the throughput figure.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void transferPeer(benchmark::State& state)
{
    Contexts contexts;
    PairLink link(contexts);
    const std::string data(static_cast<size_t>(state.range(0)), 'd');
    if (!link.handshake()) {
        state.SkipWithError("handshake failed");
        return;
    }
    for (auto _ : state) {
        if (link.transfer(data).size() != data.size()) {
            state.SkipWithError("transfer failed");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

const int registered = [] {
    // The handshake functions don't read the argument 1; it only fills the list of sizes.
    bench::registerPair("TLS handshake in memory", "OpenSSL BIO pair", {1}, handshakeOurs, handshakePeer);
    // 16 << 10 is 16384 bytes, the most plaintext one TLS record can hold; 1 << 20 needs at least
    // 64 records.
    bench::registerPair("TLS transfer in memory", "OpenSSL BIO pair", {16 << 10, 1 << 20}, transferOurs,
                        transferPeer);
    return 0;
}();

}  // namespace
