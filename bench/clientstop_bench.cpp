// How long a stop takes to end a run of the client controller: the time
// from DarudaZudadu::stop() to the end of the client thread, in each phase
// where a run waits on something else (a TLS handshake with a peer that
// never answers, a download that the gateway holds, the unpacking of a
// large archive or of the deepest one the unpacker takes, the wait between
// two status polls of the tunnel). Each
// row's peer is the same wait ended the old way: a libcurl easy transfer
// whose progress callback aborts once a flag is set, the unzip program
// ended by SIGTERM, a thread waiting on a condition variable with the old
// poll period, notified.
#include "bench/bench_pair.h"
#include "bench/quietprogram.h"

#include "apps/darudazudadu/client.h"
#include "tests/darudazudadu/fixture/modulekit.h"
#include "tests/darudazudadu/gateway/testgateway.h"
#include "tests/support/eventually.h"
#include "tests/support/loopback.h"
#include "tests/zlib/zip_writer.h"

#include <curl/curl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace z2iveroded;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

String owned(const std::string& s)
{
    return copy(s.data(), static_cast<unsigned int>(s.size()));
}

std::string md5Of(const std::string& path)
{
    const String md5 = DownloadManager::computeFileMd5(owned(path));
    return std::string(md5.array(), md5.length());
}

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// True once the condition holds, false after 30 s; looked at often, as
// the rows time what follows.
bool eventually(const std::function<bool()>& condition)
{
    return z2test::eventually(condition, std::chrono::seconds(30), std::chrono::microseconds(500));
}

std::optional<std::string> environmentValue(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

void restoreEnvironment(const char* name, const std::optional<std::string>& value)
{
    if (value) {
        ::setenv(name, value->c_str(), 1);
    } else {
        ::unsetenv(name);
    }
}

// A temporary HOME with the test gateway and the test module's script,
// made the process's for the length of one benchmark run; HOME, the
// module's script and the working directory (which the controller changes)
// are given back at the end.
class Scene {
public:
    Scene()
        : m_home(environmentValue("HOME")),
          m_script(environmentValue("Z2_TEST_MODULE_SCRIPT")),
          m_workingDirectory(fs::current_path())
    {
        std::string pattern = (fs::temp_directory_path() / "z2bench-stop-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        m_dir = pattern;
        ::setenv("HOME", m_dir.c_str(), 1);
        ::setenv("Z2_TEST_MODULE_SCRIPT", (m_dir + "/module.script").c_str(), 1);
        fs::create_directory(m_dir + "/gateway");
        gateway.reset(new z2test::TestGateway(m_dir + "/gateway"));
        gateway->route("/certs/user.p12", z2test::reply(200, "user certificate"));
        gateway->route("/certs/ca.pem", z2test::reply(200, "ca certificate"));
    }
    ~Scene()
    {
        gateway.reset();
        fs::current_path(m_workingDirectory);
        restoreEnvironment("HOME", m_home);
        restoreEnvironment("Z2_TEST_MODULE_SCRIPT", m_script);
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    const std::string& dir() const { return m_dir; }
    std::string data(const std::string& relative) const { return m_dir + "/.Nuvora/" + relative; }

    // The signed test module, zipped behind mebibytes of stored noise
    // (none: the module alone); the archive's path.
    std::string stageArchive(int mebibytes) const
    {
        const std::string stage = m_dir + "/stage";
        return mebibytes > 0 ? z2test::stageModuleBehindNoise(stage, mebibytes)
                             : z2test::stageModuleArchive("plugin_complete", stage);
    }

    // The signed test module behind 9,990 files in the deepest folders
    // the unpacker takes (z2test::addDeepest); the archive's path.
    std::string stageDeepArchive() const
    {
        const std::string stage = m_dir + "/stage";
        const std::string module = stage + "/module.so";
        z2test::placeModule("plugin_complete", module);
        z2test::signModule(module, "1.0", "module");
        z2test::ZipWriter writer;
        z2test::addDeepest(writer, false, 10, 999);
        for (const std::string name : {"module.so", "module.so.sig"}) {
            std::ifstream in(stage + "/" + name, std::ios::binary);
            writer.add(z2test::storedEntry(name, std::string(std::istreambuf_iterator<char>(in), {})));
        }
        std::ofstream(stage + "/deep.zip", std::ios::binary) << writer.finish();
        return stage + "/deep.zip";
    }

    size_t requestsTo(const std::string& path) const
    {
        size_t count = 0;
        for (const z2test::GatewayRequest& request : gateway->journal()) {
            count += request.target == path ? 1 : 0;
        }
        return count;
    }

    std::unique_ptr<z2test::TestGateway> gateway;

private:
    const std::optional<std::string> m_home;
    const std::optional<std::string> m_script;
    const fs::path m_workingDirectory;
    std::string m_dir;
};

std::string configuration(const std::string& type, const std::string& md5)
{
    return R"({"success": true, "result": {"type": ")" + type + R"(", "orgname": "org", "server": "srv",
        "certPassword": "pw", "login": "alice", "ticket": "tk", "sessionid": "sid", "clientid": "cid",
        "service": "svc", "safetype": 3, "certificates": {"cert": {"filename": "user.p12", "urlpath": "/certs/"},
        "ca": {"filename": "ca.pem", "urlpath": "/certs/"}}, "pluginDlls": {"mac": {"filename": "module.zip",
        "urlpath": "/files/", "md5": ")" +
           md5 + R"(", "pattern": "module.so", "version": "1.0"}}}})";
}

// Counts what the runs report.
class Counting : public IDarudaZudaduNotify {
public:
    void onConnectError(const RequestInfo&) override { ++failures; }
    void onFatalError(const String&) override { ++failures; }
    void onStatus(const ClientStatus& status) override { finished += status == ClientStatus::Finished ? 1 : 0; }
    void onVpnStatus(const String&) override { ++vpnStatuses; }
    void onDispatch(ClientType) override {}

    std::atomic<long> finished{0};
    std::atomic<long> failures{0};
    std::atomic<long> vpnStatuses{0};
};

// The controller of one benchmark run, trusting the scene's gateway.
class Client {
public:
    explicit Client(const Scene& scene) : m_client(new DarudaZudadu(notify))
    {
        List<String> exemptions;
        exemptions.push_back(owned(scene.gateway->authority()));
        m_client->m_localConfiguration.setSslCertIgnoreDomains(exemptions);
    }

    // Starts a run on the URL; once reached() says it waits where it
    // should, stops it: the seconds from the stop to the end of the client
    // thread. Nothing (after an error of the state's) when the run did not
    // get there or did not end as a stopped run.
    std::optional<double> stopToEnd(benchmark::State& state, const std::string& url,
                                    const std::function<bool()>& reached)
    {
        const long finishedBefore = notify.finished;
        m_client->run(owned(url));
        if (!eventually(reached)) {
            m_client->stop();
            m_client->join();
            state.SkipWithError("the run did not reach the phase");
            return std::nullopt;
        }
        const Clock::time_point stopped = Clock::now();
        m_client->stop();
        m_client->join();
        const double took = secondsSince(stopped);
        if (notify.finished != finishedBefore + 1 || notify.failures != 0) {
            state.SkipWithError("a stopped run did not end as stopped");
            return std::nullopt;
        }
        return took;
    }

    Counting notify;

private:
    std::unique_ptr<DarudaZudadu> m_client;
};

void runRow(benchmark::State& state, const std::function<std::optional<double>()>& iteration)
{
    for (auto _ : state) {
        const std::optional<double> took = iteration();
        if (!took) {
            break;
        }
        state.SetIterationTime(*took);
    }
}

size_t appendNothing(char*, size_t size, size_t count, void*)
{
    return size * count;
}

// A libcurl easy transfer that a stop flag ends the old way: the progress
// callback, which libcurl calls about once a second while nothing moves,
// aborts once the flag is set. The transfer runs on a thread of its own
// from construction.
class PolledTransfer {
public:
    explicit PolledTransfer(const std::string& url)
        : m_thread([this, url] {
              CURL* handle = curl_easy_init();
              curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
              curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 0L);
              curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 0L);
              curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, appendNothing);
              curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &PolledTransfer::progress);
              curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &m_stop);
              curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
              curl_easy_perform(handle);
              curl_easy_cleanup(handle);
          })
    {
    }
    ~PolledTransfer() { stopToEnd(); }
    PolledTransfer(const PolledTransfer&) = delete;
    PolledTransfer& operator=(const PolledTransfer&) = delete;

    // Sets the flag: the seconds until the transfer has returned.
    double stopToEnd()
    {
        const Clock::time_point stopped = Clock::now();
        m_stop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
        return secondsSince(stopped);
    }

private:
    static int progress(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        return static_cast<std::atomic<bool>*>(stop)->load() ? 1 : 0;
    }

    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// A loopback listener that takes connections and never says a word.
class SilentPeer {
public:
    SilentPeer() : m_listener(z2test::listenOnLoopback(16, m_port)) {}
    ~SilentPeer()
    {
        for (int connection : m_connections) {
            ::close(connection);
        }
        ::close(m_listener);
    }
    SilentPeer(const SilentPeer&) = delete;
    SilentPeer& operator=(const SilentPeer&) = delete;

    std::string url() const { return "https://127.0.0.1:" + std::to_string(m_port) + "/mediation"; }
    // True once a client has connected (so its handshake waits on us).
    bool connected()
    {
        pollfd waiting{m_listener, POLLIN, 0};
        if (::poll(&waiting, 1, 0) != 1) {
            return false;
        }
        const int connection = ::accept(m_listener, nullptr, nullptr);
        if (connection < 0) {
            return false;
        }
        m_connections.push_back(connection);
        return true;
    }

private:
    int m_port = 0;
    int m_listener;
    std::vector<int> m_connections;
};

void handshakeStop(benchmark::State& state)
{
    Scene scene;
    Client client(scene);
    SilentPeer peer;
    runRow(state, [&] { return client.stopToEnd(state, peer.url(), [&] { return peer.connected(); }); });
}

void handshakeStopPolled(benchmark::State& state)
{
    SilentPeer peer;
    runRow(state, [&]() -> std::optional<double> {
        PolledTransfer transfer(peer.url());
        if (!eventually([&] { return peer.connected(); })) {
            state.SkipWithError("the transfer did not connect");
            return std::nullopt;
        }
        return transfer.stopToEnd();
    });
}

// The gateway holds this path's answer (30 s at most).
z2test::GatewayReply heldReply(const Scene& scene)
{
    z2test::GatewayReply reply = z2test::reply(200, "never sent in time");
    reply.hold = scene.dir() + "/never";
    return reply;
}

void downloadStop(benchmark::State& state)
{
    Scene scene;
    scene.gateway->route("/files/module.zip", heldReply(scene));
    scene.gateway->route("/mediation", z2test::reply(200, configuration("plugindllnotunnel", "")));
    Client client(scene);
    const std::string url = "nuvora://alice@" + scene.gateway->authority() + "/mediation";
    runRow(state, [&] {
        const size_t before = scene.requestsTo("/files/module.zip");
        return client.stopToEnd(state, url, [&] { return scene.requestsTo("/files/module.zip") > before; });
    });
}

void downloadStopPolled(benchmark::State& state)
{
    Scene scene;
    scene.gateway->route("/files/module.zip", heldReply(scene));
    runRow(state, [&]() -> std::optional<double> {
        const size_t before = scene.requestsTo("/files/module.zip");
        PolledTransfer transfer(scene.gateway->url("/files/module.zip"));
        if (!eventually([&] { return scene.requestsTo("/files/module.zip") > before; })) {
            state.SkipWithError("the download did not start");
            return std::nullopt;
        }
        return transfer.stopToEnd();
    });
}

// A staging folder of the module of that digest is there: its unpacking
// has begun.
bool unpackingBegun(const Scene& scene, const std::string& md5)
{
    const std::string staging = "PluginDllNoTunnel_" + md5 + ".unpack.";
    std::error_code ignored;
    for (fs::directory_iterator it(scene.data("Plugin"), ignored), end; it != end; it.increment(ignored)) {
        if (it->path().filename().string().rfind(staging, 0) == 0) {
            return true;
        }
    }
    return false;
}

// The run finds the archive in place with its digest, so it goes straight
// to the unpacking; what a run unpacked, or discarded with the archive, is
// put back as it was before each run.
void unpackingStopOf(benchmark::State& state, const Scene& scene, const std::string& archive)
{
    const std::string md5 = md5Of(archive);
    z2test::GatewayReply served;
    served.file = archive;
    scene.gateway->route("/files/module.zip", served);
    scene.gateway->route("/mediation", z2test::reply(200, configuration("plugindllnotunnel", md5)));
    Client client(scene);
    const std::string url = "nuvora://alice@" + scene.gateway->authority() + "/mediation";
    const std::string unpacked = scene.data("Plugin/PluginDllNoTunnel_" + md5);
    const std::string placed = scene.data("Plugin/module.zip");
    fs::create_directories(scene.data("Plugin"));
    runRow(state, [&] {
        std::error_code ignored;
        fs::remove_all(unpacked, ignored);
        if (!fs::exists(placed)) {
            fs::create_hard_link(archive, placed);
        }
        return client.stopToEnd(state, url, [&] { return unpackingBegun(scene, md5); });
    });
}

void unpackingStopKilledOf(benchmark::State& state, const Scene& scene, const std::string& archive)
{
    const std::string unpacked = scene.dir() + "/unpacked";
    runRow(state, [&]() -> std::optional<double> {
        std::error_code ignored;
        fs::remove_all(unpacked, ignored);
        const pid_t pid = bench::startQuietly({"unzip", "-q", "-o", "-d", unpacked, archive});
        const bool started = pid > 0;
        if (!started || !eventually([&] { return fs::exists(unpacked); })) {
            state.SkipWithError("unzip did not start unpacking");
            return std::nullopt;
        }
        const Clock::time_point stopped = Clock::now();
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
        return secondsSince(stopped);
    });
}

void unpackingStop(benchmark::State& state)
{
    Scene scene;
    unpackingStopOf(state, scene, scene.stageArchive(static_cast<int>(state.range(0))));
}

void unpackingStopKilled(benchmark::State& state)
{
    Scene scene;
    unpackingStopKilledOf(state, scene, scene.stageArchive(static_cast<int>(state.range(0))));
}

void deepUnpackingStop(benchmark::State& state)
{
    Scene scene;
    unpackingStopOf(state, scene, scene.stageDeepArchive());
}

void deepUnpackingStopKilled(benchmark::State& state)
{
    Scene scene;
    unpackingStopKilledOf(state, scene, scene.stageDeepArchive());
}

void statusLoopStop(benchmark::State& state)
{
    Scene scene;
    const std::string archive = scene.stageArchive(0);
    z2test::GatewayReply served;
    served.file = archive;
    scene.gateway->route("/files/module.zip", served);
    scene.gateway->route("/mediation", z2test::reply(200, configuration("plugindll", md5Of(archive))));
    std::ofstream(scene.dir() + "/module.script") << "steady [{\"code\": 5, \"status\": \"up\"}]\n";
    Client client(scene);
    const std::string url = "nuvora://alice@" + scene.gateway->authority() + "/mediation";
    runRow(state, [&] {
        const long before = client.notify.vpnStatuses;
        // The batch is reported: the run now waits for the next poll.
        return client.stopToEnd(state, url, [&] { return client.notify.vpnStatuses > before; });
    });
}

// The old wait between two polls: a condition variable with the poll
// period, a flag, a notification.
void statusLoopStopCondition(benchmark::State& state)
{
    runRow(state, [&]() -> std::optional<double> {
        std::mutex lock;
        std::condition_variable wake;
        bool stop = false;
        bool waiting = false;
        std::thread poller([&] {
            std::unique_lock<std::mutex> guard(lock);
            waiting = true;
            while (!stop) {
                wake.wait_for(guard, std::chrono::milliseconds(500));
            }
        });
        eventually([&] {
            std::lock_guard<std::mutex> guard(lock);
            return waiting;
        });
        const Clock::time_point stopped = Clock::now();
        {
            std::lock_guard<std::mutex> guard(lock);
            stop = true;
        }
        wake.notify_one();
        poller.join();
        return secondsSince(stopped);
    });
}

void manual(const bench::Registered& rows)
{
    for (benchmark::internal::Benchmark* row : {rows.first, rows.second}) {
        row->UseManualTime()->Unit(benchmark::kMillisecond);
    }
}

const int registered = [] {
    manual(bench::registerPair("client stop to end of run, TLS handshake to a silent peer", "libcurl-progress-flag",
                               {1}, handshakeStop, handshakeStopPolled));
    manual(bench::registerPair("client stop to end of run, stalled download", "libcurl-progress-flag", {1},
                               downloadStop, downloadStopPolled));
    manual(bench::registerPair("client stop to end of run, unpacking (MiB)", "unzip-program-SIGTERM", {256},
                               unpackingStop, unpackingStopKilled));
    manual(bench::registerPair("client stop to end of run, deep unpacking", "unzip-program-SIGTERM", {1},
                               deepUnpackingStop, deepUnpackingStopKilled));
    manual(bench::registerPair("client stop to end of run, status loop", "condition-wait-notified", {1},
                               statusLoopStop, statusLoopStopCondition));
    return 0;
}();

}  // namespace
