// HTTPS transfers through the session against plain libcurl on the same
// loopback server (nghttpd with a self-signed certificate made on first
// use): a 50 MiB download into a file writer against the curl program, and
// runs of small GETs, each on a fresh handle of the session (TLS sessions
// resumed through its share), against one reused easy handle that keeps its
// connection and against plain libcurl doing what the session does. And
// the time from a run's stop to the return of its request, held in a TLS
// handshake or in a body by a loopback peer that stalls there, against a
// plain easy handle whose progress callback reads a stop flag.
#include "bench/bench_pair.h"

#include "libs/base/file.h"
#include "libs/base/stringwriter.h"
#include "libs/curl/curlwrapper.h"
#include "tests/support/childprocess.h"
#include "tests/support/stallingpeer.h"

#include <curl/curl.h>

#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// Handed to posix_spawnp below, so the curl program inherits this process's environment, including
// the removal of the proxy variables.
extern char** environ;

namespace {

using z2iveroded::String;

// Owns a temporary directory with the documents, key and certificate, and the nghttpd child that
// serves them. Setup failures abort the process, since no transfer could be measured without the
// server.
class LoopbackServer {
public:
    LoopbackServer()
    {
        // Both sides go straight to the loopback server.
        for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
            ::unsetenv(name);
        }
        // mkdtemp replaces the six X characters in place, so it needs a writable string. The
        // finished name is read back from the same string.
        std::string pattern = (std::filesystem::temp_directory_path() / "z2bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        m_dir = pattern;
        std::filesystem::create_directory(m_dir + "/docs");
        std::ofstream(m_dir + "/docs/small.txt") << "small\n";
        std::ofstream large(m_dir + "/docs/large.bin", std::ios::binary);
        // One block is 1 MiB (1 << 20 bytes). Written 50 times it gives 52,428,800 bytes, which
        // must agree with the argument 50 given when the download pair is registered.
        const std::string block(1 << 20, 'x');
        for (int i = 0; i < 50; ++i) {
            large.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
        // Closing flushes the stream, so the file is complete before the server can hand it out.
        large.close();
        const std::string make = "cd '" + m_dir +
                                 "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                                 "-days 2 -subj /CN=localhost -addext subjectAltName=DNS:localhost "
                                 "-keyout key.pem -out cert.pem >/dev/null 2>&1";
        // The key and certificate must exist before nghttpd starts, because their paths are on its
        // command line.
        if (std::system(make.c_str()) != 0) {
            std::abort();
        }
        m_port = z2test::freeLoopbackPort();
        m_server.reset(new z2test::ChildProcess({"nghttpd", "-a", "127.0.0.1", "-d", m_dir + "/docs",
                                                 std::to_string(m_port), m_dir + "/key.pem", m_dir + "/cert.pem"}));
        // Starting the child does not mean that it accepts connections yet. Waiting for the
        // listener keeps the first request from being refused.
        if (!z2test::waitForListener(m_port, std::chrono::seconds(10))) {
            std::abort();
        }
    }
    ~LoopbackServer()
    {
        // The child object is destroyed before its directory is removed. The error_code overload
        // of remove_all reports a failure without throwing from the destructor.
        m_server.reset();
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // The file must begin with a slash, as it directly follows the port. The host is localhost,
    // the name in the certificate, while the server listens on 127.0.0.1.
    std::string url(const std::string& file) const { return "https://localhost:" + std::to_string(m_port) + file; }

private:
    std::string m_dir;
    int m_port = 0;
    std::unique_ptr<z2test::ChildProcess> m_server;
};

// The server is built on the first call and shared by all later ones until the process exits.
// Callers fetch their URL before the timed loop, which keeps this setup out of the measurement.
const LoopbackServer& server()
{
    static LoopbackServer instance;
    return instance;
}

// The loopback certificate is self-signed, so verification is switched off here, as the libcurl
// and curl program peers do with their own options.
class UncheckedSession : public z2iveroded::CurlSession {
public:
    bool verifySSL(const String&) override { return false; }
};

void sessionDownload(benchmark::State& state)
{
    const String url = z2iveroded::copy(server().url("/large.bin").c_str());
    // The session outlives the iterations, so whatever it keeps between requests carries over from
    // one download to the next.
    UncheckedSession session;
    for (auto _ : state) {
        z2iveroded::File out;
        out.open("/dev/null", z2iveroded::File::WRITE | z2iveroded::File::BINARY);
        if (!session.request(url, out)) {
            state.SkipWithError("download failed");
            break;
        }
    }
    // The argument counts MiB: 50 << 20 is 52,428,800 bytes per iteration.
    state.SetBytesProcessed(state.iterations() * (state.range(0) << 20));
}

// Each iteration starts a new curl process, so the time includes program start and a full
// connection setup as well as the transfer.
void curlProgramDownload(benchmark::State& state)
{
    std::string url = server().url("/large.bin");
    // argv takes pointers to writable characters, hence local arrays instead of string literals.
    // The -k in the flags skips the certificate check and -s silences the progress output.
    char curl[] = "curl", quiet[] = "-sk", output[] = "-o", null[] = "/dev/null";
    char* argv[] = {curl, quiet, output, null, url.data(), nullptr};
    for (auto _ : state) {
        pid_t pid = 0;
        int status = 0;
        // The raw wait status is zero only for a normal exit with code 0, so this catches a failed
        // spawn, a failed wait, an error code from curl and death by a signal.
        if (::posix_spawnp(&pid, "curl", nullptr, nullptr, argv, environ) != 0 ||
            ::waitpid(pid, &status, 0) != pid || status != 0) {
            state.SkipWithError("curl failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * (state.range(0) << 20));
}

// One iteration is a whole run of state.range(0) requests over one session, so the item count is
// the iterations times that argument.
void sessionSmallGets(benchmark::State& state)
{
    const String url = z2iveroded::copy(server().url("/small.txt").c_str());
    UncheckedSession session;
    for (auto _ : state) {
        for (long i = 0; i < state.range(0); ++i) {
            z2iveroded::Memory reply;
            if (!session.request(url, reply)) {
                state.SkipWithError("request failed");
                return;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Reports every byte as consumed. Any other count would make libcurl end the transfer with a write
// error.
size_t discard(char*, size_t size, size_t count, void*)
{
    return size * count;
}

void reusedHandleSmallGets(benchmark::State& state)
{
    const std::string url = server().url("/small.txt");
    // The same handle serves all the requests. libcurl keeps the connection with the handle, so
    // later requests can skip the TCP and TLS setup while the server leaves it open.
    CURL* handle = curl_easy_init();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &discard);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 0L);
    for (auto _ : state) {
        for (long i = 0; i < state.range(0); ++i) {
            if (curl_easy_perform(handle) != CURLE_OK) {
                state.SkipWithError("request failed");
                curl_easy_cleanup(handle);
                return;
            }
        }
    }
    curl_easy_cleanup(handle);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The session's own way without the session: a fresh easy handle per
// request over a share of cookies, names and TLS sessions.
void freshHandleSmallGets(benchmark::State& state)
{
    // One mutex guards all the shared kinds of data. Being recursive, it lets a thread that holds
    // the lock for one kind take it again for another. It is static so that the callbacks can
    // reach it without a capture, which they need to convert to plain function pointers.
    static std::recursive_mutex shareLock;
    const std::string url = server().url("/small.txt");
    CURLSH* share = curl_share_init();
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, +[](CURL*, curl_lock_data, curl_lock_access, void*) {
        shareLock.lock();
    });
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, +[](CURL*, curl_lock_data, void*) { shareLock.unlock(); });
    // Connections are not among the shared kinds, so each new handle has to connect again and
    // gains only from the cached names, cookies and TLS sessions.
    for (curl_lock_data data : {CURL_LOCK_DATA_COOKIE, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION}) {
        curl_share_setopt(share, CURLSHOPT_SHARE, data);
    }
    for (auto _ : state) {
        for (long i = 0; i < state.range(0); ++i) {
            CURL* handle = curl_easy_init();
            curl_easy_setopt(handle, CURLOPT_SHARE, share);
            curl_easy_setopt(handle, CURLOPT_COOKIEFILE, "");
            curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
            curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &discard);
            curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 0L);
            curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 0L);
            const CURLcode code = curl_easy_perform(handle);
            // The handle is released before the result is examined, so the error path below has
            // only the share left to free. A share cannot be cleaned up while a handle still uses
            // it.
            curl_easy_cleanup(handle);
            if (code != CURLE_OK) {
                state.SkipWithError("request failed");
                curl_share_cleanup(share);
                return;
            }
        }
    }
    curl_share_cleanup(share);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

using z2test::StallingPeer;
using Clock = std::chrono::steady_clock;

// Notes that body bytes have come.
class ArrivalWriter : public z2iveroded::StringWriter {
public:
    explicit ArrivalWriter(std::atomic<bool>& arrived) : StringWriter(m_unused), m_arrived(arrived) {}
    using StringWriter::write;
    // Called on the requesting thread while timeStop polls the flag from another one, hence the
    // atomic. The bytes themselves are dropped.
    void write(const char*, unsigned int) override { m_arrived = true; }

private:
    String m_unused;
    std::atomic<bool>& m_arrived;
};

// The last parameter is the pointer set with CURLOPT_WRITEDATA, so it must be a std::atomic<bool>.
// The full count is returned so that the transfer goes on after the flag is set.
size_t noteArrival(char*, size_t size, size_t count, void* arrived)
{
    *static_cast<std::atomic<bool>*>(arrived) = true;
    return size * count;
}

// A nonzero return makes libcurl abort the transfer. The stop therefore takes effect only when
// libcurl next calls this function.
int readFlag(void* flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<const std::atomic<bool>*>(flag)->load() ? 1 : 0;
}

// One request against a peer held in the phase: start(arrived) runs it on a
// thread of its own, setting arrived once body bytes come; stop() ends it.
// The iteration's time runs from the stop to the request's return.
template <class Start, class Stop>
bool timeStop(benchmark::State& state, StallingPeer& peer, bool bodyArrives, Start start, Stop stop)
{
    std::atomic<bool> arrived(false);
    // Needs no atomic: the requester writes it before it finishes, and it is read only after the
    // join.
    Clock::time_point ended;
    std::thread requester([&] {
        start(arrived);
        ended = Clock::now();
    });
    // The second wait applies only where body bytes are expected. In the handshake phase none can
    // come, and waiting for them would just use up the 30 seconds.
    const bool held = peer.waitUntilHeld(std::chrono::seconds(30)) &&
                      (!bodyArrives || StallingPeer::waitFor(std::chrono::seconds(30), [&] { return arrived.load(); }));
    // Taken before stop() is called, so the cost of the stop itself is part of the result.
    const Clock::time_point stopped = Clock::now();
    // Stops the request even when the phase was not reached, since the join below waits for it to
    // return.
    stop();
    requester.join();
    // A request that returned by itself before the stop would give a negative time: ending 5 ms
    // early would count as -0.005 s. Such an iteration is reported as an error instead.
    if (!held || ended < stopped) {
        state.SkipWithError(held ? "the request ended before the stop" : "the request never reached the phase");
        return false;
    }
    state.SetIterationTime(std::chrono::duration<double>(ended - stopped).count());
    return true;
}

// Each iteration has its own peer and stop source, so a stop from one iteration cannot touch the
// next. The session is shared by all of them.
void stopSession(benchmark::State& state, StallingPeer::Phase phase)
{
    UncheckedSession session;
    for (auto _ : state) {
        StallingPeer peer(phase);
        z2iveroded::StopSource run;
        const String url = z2iveroded::copy(peer.url().c_str());
        const auto start = [&](std::atomic<bool>& arrived) {
            ArrivalWriter writer(arrived);
            // The result is not looked at, because the request is meant to be cut short.
            session.request(url, writer, run.token());
        };
        // A false return means that the error is already recorded in the state, so the loop just
        // ends.
        if (!timeStop(state, peer, phase == StallingPeer::REPLY_BODY, start, [&] { run.stop(); })) {
            break;
        }
    }
}

void stopProgressFlag(benchmark::State& state, StallingPeer::Phase phase)
{
    for (auto _ : state) {
        StallingPeer peer(phase);
        std::atomic<bool> flag(false);
        const std::string url = peer.url();
        const auto start = [&](std::atomic<bool>& arrived) {
            CURL* handle = curl_easy_init();
            curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
            curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 0L);
            curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 0L);
            curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &noteArrival);
            curl_easy_setopt(handle, CURLOPT_WRITEDATA, &arrived);
            curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &readFlag);
            curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &flag);
            // libcurl leaves the progress callback uncalled by default. Without this option the
            // flag would never be read and the stop would have no effect.
            curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
            curl_easy_perform(handle);
            curl_easy_cleanup(handle);
        };
        if (!timeStop(state, peer, phase == StallingPeer::REPLY_BODY, start, [&] { flag = true; })) {
            break;
        }
    }
}

void registerStop(const std::string& operation, StallingPeer::Phase phase)
{
    const bench::Registered pair = bench::registerPair(
        operation, "progress-callback-flag", {1}, [phase](benchmark::State& s) { stopSession(s, phase); },
        [phase](benchmark::State& s) { stopProgressFlag(s, phase); });
    // The flag's side waits up to a second each time.
    for (benchmark::internal::Benchmark* b : {pair.first, pair.second}) {
        // Manual time makes the library use the interval given to SetIterationTime, which leaves
        // out starting the peer and reaching the phase. The fixed 8 iterations stop the library
        // from choosing a count of its own.
        b->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);
    }
}

// The argument is MiB for the download and requests per iteration for the small GETs.
// sessionSmallGets is registered twice, so that the same work is set against both peers.
const int registered = [] {
    bench::registerPair("curl HTTPS download (MiB)", "curl-program", {50}, sessionDownload, curlProgramDownload);
    bench::registerPair("curl small GETs", "reused-easy-handle", {1000}, sessionSmallGets, reusedHandleSmallGets);
    bench::registerPair("curl small GETs on fresh handles", "fresh-easy-handle-and-share", {1000}, sessionSmallGets,
                        freshHandleSmallGets);
    registerStop("curl stop to end of request in a TLS handshake", StallingPeer::TLS_HANDSHAKE);
    registerStop("curl stop to end of request in a stalled body", StallingPeer::REPLY_BODY);
    return 0;
}();

}  // namespace
