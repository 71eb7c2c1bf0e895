// The client core against the programs that do the same work: the MD5 of a
// 100 MiB file against md5sum; a 50 MiB module download from the test
// gateway into a file against the curl program (with the growth of the
// process's peak memory while the manager downloads); and the whole
// mediation request, from the start URL to the parsed client
// configuration, against the same GET made in this process through a fresh
// libcurl handle and one share of cookies, names and TLS sessions (as the
// client's session makes each request), and against the curl program, a
// whole-process comparison that also pays the program's start and a full
// handshake each time.
#include "bench/bench_pair.h"
#include "bench/quietprogram.h"

#include "apps/darudazudadu/client.h"
#include "apps/darudazudadu/downloadManager.h"
#include "tests/darudazudadu/gateway/testgateway.h"

#include <curl/curl.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace z2iveroded;

// The length is passed explicitly, so the text is not measured by a terminating zero.
String owned(const std::string& s)
{
    return copy(s.data(), static_cast<unsigned int>(s.size()));
}

// A temporary HOME holding the test gateway, its files and the client's
// data directory.
class Bench {
public:
    // The order matters: HOME is set before a client can look for its data directory there, and
    // the files exist before the routes that name them.
    Bench()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "z2bench-client-XXXXXX").string();
        // mkdtemp writes the real name over the six X characters, so it needs the string's own
        // writable buffer; afterwards pattern is the path of the new directory.
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        m_dir = pattern;
        ::setenv("HOME", m_dir.c_str(), 1);
        // The sizes in MiB must equal the arguments given at registration, 100 and 50, since the
        // throughput is computed from those and not from the files.
        writeFile("data100.bin", 100);
        writeFile("module50.bin", 50);
        std::filesystem::create_directory(m_dir + "/gateway");
        m_gateway.reset(new z2test::TestGateway(m_dir + "/gateway"));
        z2test::GatewayReply module;
        module.file = m_dir + "/module50.bin";
        m_gateway->route("/files/module50.bin", module);
        // No route serves /files/module.zip: the idle sub-client of Counter asks for nothing, so a
        // run needs this answer alone.
        m_gateway->route("/mediation", z2test::reply(200, R"({"success": true, "result": {"type": "plugindllnotunnel",
            "orgname": "org", "service": "svc", "clientid": "cid", "safetype": 3, "pluginDlls": {"mac": {
            "filename": "module.zip", "urlpath": "/files/", "pattern": "module.so", "version": "1.0"}}}})"));
    }
    ~Bench()
    {
        // The gateway goes before its directory is removed under it.
        m_gateway.reset();
        // With an error code remove_all reports a failure instead of throwing, which would end the
        // process from a destructor.
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
    Bench(const Bench&) = delete;
    Bench& operator=(const Bench&) = delete;

    const std::string& dir() const { return m_dir; }
    const z2test::TestGateway& gateway() const { return *m_gateway; }

private:
    void writeFile(const std::string& name, int mebibytes)
    {
        std::ofstream out(m_dir + "/" + name, std::ios::binary);
        std::string block(1 << 20, '\0');
        for (int i = 0; i < mebibytes; ++i) {
            for (size_t j = 0; j < block.size(); ++j) {
                // Bytes run from 0 to 250, and each block starts elsewhere in the sequence: byte 0
                // is 0 in block 0, 131 in block 1 and 262 % 251 = 11 in block 2, so no two blocks
                // of a file are alike.
                block[j] = static_cast<char>((i * 131 + j * 7) % 251);
            }
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }

    std::string m_dir;
    std::unique_ptr<z2test::TestGateway> m_gateway;
};

// Built on the first call and shared by all rows; registering the rows creates no files and starts
// no gateway. It is destroyed at normal process exit, which removes the directory.
const Bench& bench()
{
    static Bench instance;
    return instance;
}

// Runs the program with its output discarded; false unless it exits with 0.
bool runProgram(const std::vector<std::string>& argv)
{
    // The pid is tested first because waitpid with -1 would wait for any child. The exit status
    // has a meaning only when WIFEXITED holds, so a program killed by a signal counts as failed.
    const pid_t pid = bench::startQuietly(argv);
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void fileMd5(benchmark::State& state)
{
    const String path = owned(bench().dir() + "/data100.bin");
    for (auto _ : state) {
        benchmark::DoNotOptimize(DownloadManager::computeFileMd5(path));
    }
    // range(0) is in MiB, so the shift gives bytes: 100 << 20 is 104,857,600 per iteration.
    state.SetBytesProcessed(state.iterations() * (state.range(0) << 20));
}

void md5sumProgram(benchmark::State& state)
{
    for (auto _ : state) {
        if (!runProgram({"md5sum", bench().dir() + "/data100.bin"})) {
            // SkipWithError only marks the run as failed; the break is what leaves the loop.
            state.SkipWithError("md5sum failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * (state.range(0) << 20));
}

// The peak resident size in KiB (VmHWM), after resetting it to the current
// size when reset is set.
long peakResidentKiB(bool reset)
{
    if (reset) {
        // Writing 5 makes the kernel reset the peak to the current resident size. The temporary
        // stream closes at the end of the statement, so the reset has happened before the status
        // is read.
        std::ofstream("/proc/self/clear_refs") << "5";
    }
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.compare(0, 6, "VmHWM:") == 0) {
            // strtol skips the blanks after the colon and stops at the unit: "VmHWM:   20480 kB"
            // gives 20480.
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return 0;
}

void managerDownload(benchmark::State& state)
{
    ClientLocalConfiguration configuration;
    List<String> exemptions;
    // The gateway's authority is exempted from the certificate check, the counterpart of -k in the
    // curl row.
    exemptions.push_back(owned(bench().gateway().authority()));
    configuration.setSslCertIgnoreDomains(exemptions);
    DownloadManager manager(configuration);
    manager.setGatewayAuthority(owned(bench().gateway().authority()));
    const String destination = owned(bench().dir() + "/Plugin/module50.bin");
    long growth = 0;
    for (auto _ : state) {
        // Resetting before each download makes the difference that download's own rise: 20480 KiB
        // before and a peak of 24576 after give 4096, reported as 4 MiB.
        const long before = peakResidentKiB(true);
        if (!manager.downloadFileTo("/files/module50.bin", destination, StopToken())) {
            state.SkipWithError("download failed");
            break;
        }
        // The counter reports the worst iteration, not the mean.
        growth = std::max(growth, peakResidentKiB(false) - before);
    }
    state.counters["peak_growth_MiB"] = static_cast<double>(growth) / 1024;
    state.SetBytesProcessed(state.iterations() * (state.range(0) << 20));
}

void curlDownload(benchmark::State& state)
{
    for (auto _ : state) {
        if (!runProgram({"curl", "-sk", "-o", bench().dir() + "/curl-module50.bin",
                         bench().gateway().url("/files/module50.bin")})) {
            state.SkipWithError("curl failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * (state.range(0) << 20));
}

// Counts the runs that reached a sub-client; the sub-client does nothing.
class Counter : public IDarudaZudaduNotify, public SubClientFactory {
public:
    class Idle : public ISubClient {
    public:
        void run(CurlSession&, const StopToken&) override {}
        void stop() override {}
        void showLogs() override {}
    };

    void onConnectError(const RequestInfo&) override {}
    void onFatalError(const String&) override {}
    // The comparison adds 1 for Finished and 0 for any other status.
    void onStatus(const ClientStatus& status) override { finished += status == ClientStatus::Finished; }
    void onVpnStatus(const String&) override {}
    void onDispatch(ClientType) override {}

    // The overloads differ only in the configuration type, and each returns an Idle, so a run gets
    // through whichever type the mediation answer selects.
    ISubClient* create(DarudaZudadu&, IDarudaZudaduNotify&, ClientHostcheckerDllConfiguration&, DownloadManager&,
                       bool) override
    {
        return new Idle;
    }
    ISubClient* create(DarudaZudadu&, IDarudaZudaduNotify&, ClientPluginDllConfiguration&, DownloadManager&,
                       bool) override
    {
        return new Idle;
    }
    ISubClient* create(DarudaZudadu&, IDarudaZudaduNotify&, NoTunnelClientPluginDllConfiguration&, DownloadManager&,
                       bool) override
    {
        return new Idle;
    }

    long finished = 0;
};

void controllerMediation(benchmark::State& state)
{
    // Calling bench() before the client is constructed ensures that HOME already points to the
    // temporary directory.
    const std::string url = "nuvora://alice@" + bench().gateway().authority() + "/mediation?x=1";
    Counter counter;
    DarudaZudadu client(counter, counter);
    List<String> exemptions;
    exemptions.push_back(owned(bench().gateway().authority()));
    client.m_localConfiguration.setSslCertIgnoreDomains(exemptions);
    for (auto _ : state) {
        client.run(owned(url));
        // run() only starts the work; the join puts the whole run inside the timed iteration and
        // keeps runs from overlapping.
        client.join();
    }
    // A run that failed early would look fast, so the row is valid only if Finished was reported
    // once per iteration. The last join precedes this read of the plain counter.
    if (counter.finished != static_cast<long>(state.iterations())) {
        state.SkipWithError("a run did not reach its sub-client");
    }
}

// libcurl aborts a transfer when its write callback returns a count other than the one it was
// given, so the full size is returned.
size_t appendTo(char* data, size_t size, size_t count, void* body)
{
    static_cast<std::string*>(body)->append(data, size * count);
    return size * count;
}

void libcurlMediation(benchmark::State& state)
{
    const std::string url = bench().gateway().url("/mediation?x=1&clientversion=8.9.0.33");
    // The share outlives the handles and carries cookies, names and TLS sessions between them.
    // Connections are not in the list, so each iteration opens a new one but may resume a TLS
    // session.
    CURLSH* share = curl_share_init();
    for (const curl_lock_data data : {CURL_LOCK_DATA_COOKIE, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION}) {
        curl_share_setopt(share, CURLSHOPT_SHARE, data);
    }
    std::string body;
    for (auto _ : state) {
        // Emptied each time, so that the check below sees this iteration's answer and not an
        // earlier one.
        body.clear();
        CURL* handle = curl_easy_init();
        curl_easy_setopt(handle, CURLOPT_SHARE, share);
        curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
        curl_easy_setopt(handle, CURLOPT_COOKIE, "Nuvora-Id=alice");
        curl_easy_setopt(handle, CURLOPT_USERAGENT, "DarudaZudadu 8.9.0.33 Linux");
        // The option is read as a long from variable arguments, hence the L.
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 0L);
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, appendTo);
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
        const CURLcode code = curl_easy_perform(handle);
        // Cleaned up before the result is checked, so the break leaves no handle attached; a share
        // still in use cannot be freed.
        curl_easy_cleanup(handle);
        if (code != CURLE_OK || body.empty()) {
            state.SkipWithError("libcurl request failed");
            break;
        }
    }
    curl_share_cleanup(share);
}

void curlMediation(benchmark::State& state)
{
    const std::string url = bench().gateway().url("/mediation?x=1&clientversion=8.9.0.33");
    for (auto _ : state) {
        if (!runProgram({"curl", "-sk", "-b", "Nuvora-Id=alice", "-A", "DarudaZudadu 8.9.0.33 Linux", url})) {
            state.SkipWithError("curl failed");
            break;
        }
    }
}

// The initializer runs during static initialization, so the rows are registered before main; the
// value itself carries nothing.
const int registered = [] {
    bench::registerPair("client computeFileMd5 (MiB)", "md5sum", {100}, fileMd5, md5sumProgram);
    bench::registerPair("client module download (MiB)", "curl-program", {50}, managerDownload, curlDownload);
    // The 1 only completes the row's name: neither mediation body reads range(0).
    bench::registerPair("client mediation request", "libcurl-fresh-handle-and-share", {1}, controllerMediation,
                        libcurlMediation);
    // A pair holds one peer, so the second peer of the mediation request is registered by hand,
    // with the same name pattern and size.
    benchmark::RegisterBenchmark("peer:client mediation request:curl-program", curlMediation)->Arg(1);
    return 0;
}();

}  // namespace
