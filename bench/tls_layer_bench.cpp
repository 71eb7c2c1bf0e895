// The TLS channel layers over TCP on loopback against OpenSSL on the same
// work: 100 MiB received by our client layer from openssl s_server against
// openssl s_client receiving it, 100 MiB sent by our server layer to
// openssl s_client against openssl s_server sending it, client handshakes
// with the certificate and host name checks against a loop of SSL_connect,
// and one small request answered over an established connection (our
// layers on both ends) against SSL_write and SSL_read on TCP sockets.
// Every connection runs TLS 1.3 with TLS_AES_128_GCM_SHA256 and the same
// P-256 certificate for localhost, issued by a CA that the clients trust.
#include "bench/bench_pair.h"

#include "libs/base/net/errors.h"
#include "libs/base/tls/tlsdata.h"
#include "libs/base/tls/tlsio.h"
#include "libs/base/tls/tlsserverio.h"
#include "tests/support/childprocess.h"
#include "tests/support/loopback.h"

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using z2iveroded::Address;
using z2iveroded::IO;
using z2iveroded::IOException;
using z2iveroded::String;
using z2iveroded::TlsData;
using z2iveroded::TlsServerIO;
using z2iveroded::gc::Pointer;
using z2iveroded::nomutex;

constexpr long transferSize = 100L << 20;
constexpr int chunk = 64 * 1024;
const char cipherSuite[] = "TLS_AES_128_GCM_SHA256";
const char request[] = "GET /big.bin HTTP/1.0\r\n\r\n";
// What openssl s_server -WWW answers before the file; our server sends the same.
const char answerHead[] = "HTTP/1.0 200 ok\r\nContent-type: text/plain\r\n\r\n";
constexpr long answerSize = sizeof answerHead - 1 + transferSize;

// The CA, the server's certificate and key, the served file and the
// request, made once in a temporary directory that goes at exit.
class Material {
public:
    Material()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "z2bench-tls-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("no temporary directory");
        }
        m_dir = pattern;
        const std::string newKey = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        const std::string make =
            "cd '" + m_dir + "' && printf 'subjectAltName=DNS:localhost\\n' >leaf.ext" +
            " && openssl req -x509 " + newKey + " -days 2 -subj '/CN=Bench CA' -keyout ca.key -out ca.pem" +
            " && openssl req " + newKey + " -subj /CN=localhost -keyout leaf.key -out leaf.csr" +
            " && openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2" +
            " -extfile leaf.ext -out leaf.pem && cat leaf.pem leaf.key >server.pem";
        if (std::system(("(" + make + ") >/dev/null 2>&1").c_str()) != 0) {
            throw std::runtime_error("cannot make the certificates");
        }
        std::ofstream(path("request.txt"), std::ios::binary) << request;
        std::ofstream file(path("big.bin"), std::ios::binary);
        const std::vector<char> block(1 << 20, 'b');
        for (long written = 0; written < transferSize; written += static_cast<long>(block.size())) {
            file.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
    ~Material()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
    Material(const Material&) = delete;
    Material& operator=(const Material&) = delete;

    const std::string& dir() const { return m_dir; }
    std::string path(const std::string& name) const { return m_dir + "/" + name; }

private:
    std::string m_dir;
};

const Material& material()
{
    static const Material instance;
    return instance;
}

String text(const std::string& s)
{
    return z2iveroded::copy(s.c_str());
}

Address loopback(int port)
{
    return Address(String("127.0.0.1"), text(std::to_string(port)));
}

// The TLS 1.3 suites of a context narrowed to the one every side uses
// (the cipher list of TlsData only reaches TLS 1.2 and below).
void pinSuite(SSL_CTX* context)
{
    if (SSL_CTX_set_ciphersuites(context, cipherSuite) != 1) {
        throw std::runtime_error("cipher suite refused");
    }
}

struct OurServerData : TlsData {
    OurServerData()
    {
        setVersion("tls1.2");
        setCertFile(text(material().path("server.pem")));
        setVerifyCert(false);
        configure(false);
        pinSuite(getTlsCtx().handle());
    }
};

struct OurClientData : TlsData {
    OurClientData()
    {
        setVersion("tls1.2");
        setCaFile(text(material().path("ca.pem")));
        setPeerName("localhost");
        setVerifyCertHostNameMatch(true);
        configureNoError();
        pinSuite(getTlsCtx().handle());
    }
};

// Our client layer over a TCP channel, connected, handshaken and checked.
Pointer<IO> connectOurClient(TlsData& data, const Address& server)
{
    Pointer<IO> client(IO::create("ssl", IO::CLIENT));
    Pointer<IO> socket(IO::create(IO::CLIENT, IO::TCP));
    client->setNext(socket);
    static_cast<z2iveroded::TlsIO&>(*client).setTlsData(data);
    client->create();
    client->connect(server, 5000, nomutex, String());
    return client;
}

// Our server layer listening on a TCP channel at a free loopback port.
Pointer<IO> listenOurServer(TlsData& data)
{
    Pointer<IO> listener(IO::create("ssl", IO::SERVER));
    Pointer<IO> socket(IO::create(IO::SERVER, IO::TCP));
    listener->setNext(socket);
    static_cast<TlsServerIO&>(*listener).setTlsData(data);
    listener->listen(Address(String("127.0.0.1"), String("0")), true, 8, String());
    return listener;
}

// openssl s_server on a free loopback port, in the material's directory
// (-WWW serves files from there), with the given extra options.
class OpensslServer {
public:
    explicit OpensslServer(const std::string& options) : m_port(z2test::freeLoopbackPort())
    {
        const std::string command = "cd '" + material().dir() + "' && exec openssl s_server -accept 127.0.0.1:" +
                                    std::to_string(m_port) +
                                    " -cert leaf.pem -key leaf.key -tls1_3 -ciphersuites " + cipherSuite +
                                    " -quiet " + options;
        m_process.reset(new z2test::ChildProcess({"sh", "-c", command}));
        if (!z2test::waitForListener(m_port, std::chrono::seconds(10))) {
            throw std::runtime_error("openssl s_server did not start");
        }
    }

    int port() const { return m_port; }

private:
    int m_port;
    std::unique_ptr<z2test::ChildProcess> m_process;
};

// openssl s_client sending the request to a loopback port and writing what
// comes back to output, with the same checks as our client: the CA, the
// host name, TLS 1.3 and the one suite.
class OpensslClient {
public:
    OpensslClient(int port, const std::string& output)
    {
        const std::string connect = "127.0.0.1:" + std::to_string(port);
        const std::string caFile = material().path("ca.pem");
        std::vector<std::string> args = {"openssl", "s_client", "-connect", connect, "-quiet",
                                         "-CAfile", caFile, "-verify_return_error", "-verify_hostname",
                                         "localhost", "-servername", "localhost", "-tls1_3",
                                         "-ciphersuites", cipherSuite};
        std::vector<char*> argv;
        for (std::string& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, material().path("request.txt").c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        if (::posix_spawnp(&m_pid, "openssl", &actions, nullptr, argv.data(), environ) != 0) {
            m_pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ~OpensslClient() { succeeded(); }
    OpensslClient(const OpensslClient&) = delete;
    OpensslClient& operator=(const OpensslClient&) = delete;

    // Waits for the program; true when it ran and exited with 0.
    bool succeeded()
    {
        if (m_pid <= 0) {
            return m_status == 0;
        }
        int status = 0;
        const bool exited = ::waitpid(m_pid, &status, 0) == m_pid && WIFEXITED(status);
        m_status = exited ? WEXITSTATUS(status) : -1;
        m_pid = 0;
        return m_status == 0;
    }

private:
    pid_t m_pid = 0;
    int m_status = -1;
};

// One run of s_client into a file, before the timing: the whole answer came.
bool opensslClientReceivesAll(int port, const std::function<void()>& serve)
{
    const std::string output = material().path("received.bin");
    OpensslClient client(port, output);
    serve();
    std::error_code error;
    return client.succeeded() && static_cast<long>(std::filesystem::file_size(output, error)) == answerSize;
}

long receiveWithOurClient(TlsData& data, const Address& server)
{
    Pointer<IO> client = connectOurClient(data, server);
    client->write(String(request), nomutex);
    std::vector<char> buffer(chunk);
    long total = 0;
    try {
        for (;;) {
            total += client->recv(buffer.data(), chunk, nomutex);
        }
    } catch (z2iveroded::ESocketNullByteRecv&) {
    }
    return total;
}

void clientReceiveOurs(benchmark::State& state)
{
    OpensslServer server("-WWW");
    OurClientData data;
    for (auto _ : state) {
        if (receiveWithOurClient(data, loopback(server.port())) != answerSize) {
            state.SkipWithError("short transfer");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * transferSize);
}

// openssl s_server sends, openssl s_client receives: the peer of both transfers.
void transferOpenssl(benchmark::State& state)
{
    OpensslServer server("-WWW");
    if (!opensslClientReceivesAll(server.port(), [] {})) {
        state.SkipWithError("openssl s_client failed");
        return;
    }
    for (auto _ : state) {
        if (!OpensslClient(server.port(), "/dev/null").succeeded()) {
            state.SkipWithError("openssl s_client failed");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * transferSize);
}

// Answers one request on the next connection as s_server -WWW does, with
// the file's bytes from memory.
void serveOnce(IO& listener)
{
    Pointer<IO> connection(listener.accept(5000, nomutex));
    if (!connection.valid()) {
        throw std::runtime_error("no connection");
    }
    // The server handshake, with room for a slow machine: recv's own
    // select gives it 100 ms.
    connection->select(10000, nomutex);
    std::string received;
    char buffer[4096];
    while (received.find("\r\n\r\n") == std::string::npos) {
        received.append(buffer, static_cast<size_t>(connection->recv(buffer, sizeof buffer, nomutex)));
    }
    connection->write(String(answerHead), nomutex);
    const std::vector<char> block(chunk, 'b');
    for (long sent = 0; sent < transferSize; sent += chunk) {
        connection->write(block.data(), chunk, nomutex);
    }
    connection->close();
}

void serverSendOurs(benchmark::State& state)
{
    OurServerData data;
    Pointer<IO> listener = listenOurServer(data);
    const int port = std::stoi(listener->getLocalHost().getPort().str());
    if (!opensslClientReceivesAll(port, [&] { serveOnce(*listener); })) {
        state.SkipWithError("openssl s_client failed");
        return;
    }
    for (auto _ : state) {
        OpensslClient client(port, "/dev/null");
        serveOnce(*listener);
        if (!client.succeeded()) {
            state.SkipWithError("openssl s_client failed");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * transferSize);
}

// A TCP connection to 127.0.0.1:port.
int connectTcp(int port)
{
    const int fd = z2test::connectToLoopback(port);
    if (fd < 0) {
        throw std::runtime_error("connect failed");
    }
    return fd;
}

// A TCP socket listening at a free loopback port.
class PlainListener {
public:
    PlainListener() : m_fd(z2test::listenOnLoopback(4, m_port)) {}
    ~PlainListener() { ::close(m_fd); }
    PlainListener(const PlainListener&) = delete;
    PlainListener& operator=(const PlainListener&) = delete;

    int fd() const { return m_fd; }
    int port() const { return m_port; }

private:
    int m_port = 0;  // before m_fd, whose initialiser sets it
    int m_fd;
};

// Plain OpenSSL contexts with the settings of ours: TLS 1.2 and up with the
// one suite; the client trusts the CA and checks the host name.
struct PlainContexts {
    PlainContexts() : client(SSL_CTX_new(TLS_client_method())), server(SSL_CTX_new(TLS_server_method()))
    {
        SSL_CTX_set_min_proto_version(client, TLS1_2_VERSION);
        SSL_CTX_set_min_proto_version(server, TLS1_2_VERSION);
        pinSuite(client);
        pinSuite(server);
        SSL_CTX_load_verify_locations(client, material().path("ca.pem").c_str(), nullptr);
        SSL_CTX_set_verify(client, SSL_VERIFY_PEER, nullptr);
        SSL_CTX_use_certificate_file(server, material().path("leaf.pem").c_str(), SSL_FILETYPE_PEM);
        SSL_CTX_use_PrivateKey_file(server, material().path("leaf.key").c_str(), SSL_FILETYPE_PEM);
    }
    ~PlainContexts()
    {
        SSL_CTX_free(client);
        SSL_CTX_free(server);
    }
    PlainContexts(const PlainContexts&) = delete;
    PlainContexts& operator=(const PlainContexts&) = delete;

    SSL_CTX* client;
    SSL_CTX* server;
};

// A plain OpenSSL client connection on a TCP socket; ends with a close alert.
class PlainClient {
public:
    PlainClient(SSL_CTX* context, int port) : m_fd(connectTcp(port)), m_ssl(SSL_new(context))
    {
        SSL_set_fd(m_ssl, m_fd);
        SSL_set_tlsext_host_name(m_ssl, "127.0.0.1");  // what our layer sends: the address text
        SSL_set1_host(m_ssl, "localhost");
        if (SSL_connect(m_ssl) != 1 || SSL_get_verify_result(m_ssl) != X509_V_OK) {
            SSL_free(m_ssl);
            ::close(m_fd);
            throw std::runtime_error("handshake failed");
        }
    }
    ~PlainClient()
    {
        SSL_shutdown(m_ssl);
        SSL_free(m_ssl);
        ::close(m_fd);
    }
    PlainClient(const PlainClient&) = delete;
    PlainClient& operator=(const PlainClient&) = delete;

    SSL* ssl() { return m_ssl; }

private:
    int m_fd;
    SSL* m_ssl;
};

// What a plain OpenSSL connection reads until the peer ends it.
long readAll(SSL* ssl)
{
    std::vector<char> buffer(chunk);
    long total = 0;
    for (int n = SSL_read(ssl, buffer.data(), chunk); n > 0; n = SSL_read(ssl, buffer.data(), chunk)) {
        total += n;
    }
    return total;
}

long receiveWithPlainClient(SSL_CTX* context, int port)
{
    PlainClient client(context, port);
    SSL_write(client.ssl(), request, static_cast<int>(sizeof request - 1));
    return readAll(client.ssl());
}

void clientReceivePlain(benchmark::State& state)
{
    OpensslServer server("-WWW");
    PlainContexts contexts;
    for (auto _ : state) {
        if (receiveWithPlainClient(contexts.client, server.port()) != answerSize) {
            state.SkipWithError("short transfer");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * transferSize);
}

// A plain OpenSSL client on a thread of its own takes one answer from a
// loopback port while the caller serves it.
void transferToPlainClient(benchmark::State& state, int port, const std::function<void()>& serve)
{
    PlainContexts contexts;
    for (auto _ : state) {
        long received = 0;
        std::thread reader([&] { received = receiveWithPlainClient(contexts.client, port); });
        serve();
        reader.join();
        if (received != answerSize) {
            state.SkipWithError("short transfer");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * transferSize);
}

void serverSendOursToPlain(benchmark::State& state)
{
    OurServerData data;
    Pointer<IO> listener = listenOurServer(data);
    const int port = std::stoi(listener->getLocalHost().getPort().str());
    transferToPlainClient(state, port, [&] { serveOnce(*listener); });
}

// serveOnce with plain OpenSSL on a listening TCP socket.
void servePlainOnce(SSL_CTX* context, int listener)
{
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    SSL* ssl = SSL_new(context);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
        std::string received;
        char buffer[4096];
        while (received.find("\r\n\r\n") == std::string::npos) {
            const int n = SSL_read(ssl, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            received.append(buffer, static_cast<size_t>(n));
        }
        SSL_write(ssl, answerHead, static_cast<int>(sizeof answerHead - 1));
        const std::vector<char> block(chunk, 'b');
        for (long sent = 0; sent < transferSize && SSL_write(ssl, block.data(), chunk) == chunk; sent += chunk) {
        }
        SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    ::close(fd);
}

void serverSendPlainToPlain(benchmark::State& state)
{
    PlainContexts contexts;
    const PlainListener listener;
    transferToPlainClient(state, listener.port(), [&] { servePlainOnce(contexts.server, listener.fd()); });
}

void handshakeOurs(benchmark::State& state)
{
    OpensslServer server("-www");
    OurClientData data;
    const Address address = loopback(server.port());
    for (auto _ : state) {
        try {
            connectOurClient(data, address)->close();
        } catch (IOException&) {
            state.SkipWithError("handshake failed");
            return;
        }
    }
}

void handshakePlain(benchmark::State& state)
{
    OpensslServer server("-www");
    PlainContexts contexts;
    for (auto _ : state) {
        try {
            PlainClient client(contexts.client, server.port());
        } catch (std::runtime_error&) {
            state.SkipWithError("handshake failed");
            return;
        }
    }
}

// Our client and our server layer on loopback; the server echoes on a
// thread of its own until the client closes.
class OurEcho {
public:
    OurEcho() : m_listener(listenOurServer(m_serverData))
    {
        m_thread = std::thread([this] { echo(); });
        m_client = connectOurClient(m_clientData, m_listener->getLocalHost());
    }
    ~OurEcho()
    {
        m_client->close();
        m_thread.join();
    }
    OurEcho(const OurEcho&) = delete;
    OurEcho& operator=(const OurEcho&) = delete;

    IO& client() { return *m_client; }

private:
    void echo()
    {
        try {
            Pointer<IO> connection(m_listener->accept(5000, nomutex));
            connection->select(10000, nomutex);  // the server handshake, with room for a slow machine
            char buffer[4096];
            for (;;) {
                const int n = connection->recv(buffer, sizeof buffer, nomutex);
                connection->write(buffer, n, nomutex);
            }
        } catch (IOException&) {
        }
    }

    OurServerData m_serverData;
    OurClientData m_clientData;
    Pointer<IO> m_listener;
    Pointer<IO> m_client;
    std::thread m_thread;
};

void roundTripOurs(benchmark::State& state)
{
    OurEcho pair;
    std::vector<char> message(static_cast<size_t>(state.range(0)), 'm');
    const auto roundTrip = [&] {
        pair.client().write(message.data(), static_cast<int>(message.size()), nomutex);
        pair.client().read(message.data(), static_cast<int>(message.size()), nomutex);
    };
    roundTrip();  // the server's session tickets come with the first answer
    for (auto _ : state) {
        roundTrip();
    }
}

// The same over plain OpenSSL: a client connection and an echoing server
// connection on its own thread, on TCP sockets.
class PlainEcho {
public:
    PlainEcho()
    {
        m_thread = std::thread([this] { echo(); });
        m_client.reset(new PlainClient(m_contexts.client, m_listener.port()));
    }
    ~PlainEcho()
    {
        m_client.reset();
        m_thread.join();
    }
    PlainEcho(const PlainEcho&) = delete;
    PlainEcho& operator=(const PlainEcho&) = delete;

    SSL* client() { return m_client->ssl(); }

private:
    void echo()
    {
        const int fd = ::accept4(m_listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
        SSL* ssl = SSL_new(m_contexts.server);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) == 1) {
            char buffer[4096];
            for (int n = SSL_read(ssl, buffer, sizeof buffer); n > 0; n = SSL_read(ssl, buffer, sizeof buffer)) {
                SSL_write(ssl, buffer, n);
            }
        }
        SSL_free(ssl);
        ::close(fd);
    }

    PlainContexts m_contexts;
    const PlainListener m_listener;
    std::thread m_thread;
    std::unique_ptr<PlainClient> m_client;
};

// A message to the echo and its whole answer back; false when the connection ended.
bool plainRoundTrip(SSL* ssl, std::vector<char>& message)
{
    const int size = static_cast<int>(message.size());
    if (SSL_write(ssl, message.data(), size) != size) {
        return false;
    }
    for (int got = 0; got < size;) {
        const int n = SSL_read(ssl, message.data() + got, size - got);
        if (n <= 0) {
            return false;
        }
        got += n;
    }
    return true;
}

void roundTripPlain(benchmark::State& state)
{
    PlainEcho pair;
    std::vector<char> message(static_cast<size_t>(state.range(0)), 'm');
    if (!plainRoundTrip(pair.client(), message)) {  // the session tickets, as for ours
        state.SkipWithError("connection lost");
        return;
    }
    for (auto _ : state) {
        if (!plainRoundTrip(pair.client(), message)) {
            state.SkipWithError("connection lost");
            return;
        }
    }
}

// The work runs on other threads and in other processes: wall time only.
void realTime(const bench::Registered& pair)
{
    pair.first->UseRealTime();
    pair.second->UseRealTime();
}

const bool registered = [] {
    // A peer that closes first must not end the program on a write.
    std::signal(SIGPIPE, SIG_IGN);
    const bench::Registered receive = bench::registerPair("tls_layer_client_receive", "openssl_s_client",
                                                          {transferSize}, clientReceiveOurs, transferOpenssl);
    realTime(receive);
    // s_client reads 1 KiB per call: plain SSL_read in 64 KiB calls is the tighter peer.
    benchmark::RegisterBenchmark("peer:tls_layer_client_receive:SSL_read", clientReceivePlain)
        ->Arg(transferSize)
        ->UseRealTime();
    realTime(bench::registerPair("tls_layer_server_send", "openssl_s_server", {transferSize}, serverSendOurs,
                                 transferOpenssl));
    realTime(bench::registerPair("tls_layer_server_send_to_SSL_read", "SSL_write", {transferSize},
                                 serverSendOursToPlain, serverSendPlainToPlain));
    realTime(bench::registerPair("tls_layer_handshake", "SSL_connect", {1}, handshakeOurs, handshakePlain));
    realTime(bench::registerPair("tls_layer_round_trip", "SSL_write_SSL_read", {64}, roundTripOurs, roundTripPlain));
    return true;
}();

}  // namespace
