// The idle cost of a running tunnel, in the build this program is compiled
// in (Release is the one that counts), with the test module reporting one
// steady status and journalling nothing:
//   1. the client program (under an X server of its own, with a tray): the
//      processor time and wake-ups of each of its threads over the period;
//   2. the client core alone, in this process: the same for its threads,
//      the status batches it took, and then, run after run, the time from
//      `stop` (at a random moment of the poll period) to the end of the run.
//
//   z2tunnelidle [SECONDS]   the length of each idle period (60 by default)
#include "apps/darudazudadu/client.h"
#include "bench/gui/tunnelsession.h"
#include "bench/gui/xsession.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using z2bench::ThreadUsage;

// Prints what each thread used between the two snapshots, and the whole.
void printUsage(pid_t pid, const std::vector<ThreadUsage>& before, const std::vector<ThreadUsage>& after,
                double seconds)
{
    double cpu = 0;
    long wakeUps = 0;
    long preemptions = 0;
    std::printf("  %-23s %10s %10s %11s %11s\n", "thread", "cpu ms", "% core", "wake-ups/s", "preempted/s");
    for (const ThreadUsage& now : after) {
        ThreadUsage then;
        for (const ThreadUsage& earlier : before) {
            if (earlier.id == now.id) {
                then = earlier;
            }
        }
        const double used = now.cpuSeconds - then.cpuSeconds;
        const long woken = now.wakeUps - then.wakeUps;
        const long preempted = now.preemptions - then.preemptions;
        cpu += used;
        wakeUps += woken;
        preemptions += preempted;
        const std::string name = now.id == pid ? now.name + " (main)" : now.name;
        std::printf("  %-23s %10.2f %9.4f%% %11.2f %11.2f\n", name.c_str(), used * 1e3, 100 * used / seconds,
                    static_cast<double>(woken) / seconds, static_cast<double>(preempted) / seconds);
    }
    std::printf("  %-23s %10.2f %9.4f%% %11.2f %11.2f\n", "all", cpu * 1e3, 100 * cpu / seconds,
                static_cast<double>(wakeUps) / seconds, static_cast<double>(preemptions) / seconds);
}

// True once the process has mapped the module that the tunnel loads.
bool moduleLoaded(pid_t pid)
{
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);) {
        if (line.find("/PluginDll_") != std::string::npos) {
            return true;
        }
    }
    return false;
}

int measureProgram(const z2bench::TunnelSession& tunnel, std::chrono::seconds period)
{
    z2bench::XSession screen;
    std::vector<std::string> environment = tunnel.environment();
    environment.insert(environment.end(),
                       {"DISPLAY=" + screen.display(), "GDK_BACKEND=x11", "NO_AT_BRIDGE=1", "LANG=C.UTF-8"});
    z2bench::Program client({Z2_CLIENT_PROGRAM, tunnel.url()}, environment, tunnel.home() + "/client.log");
    bool running = screen.waitUntilShown(30s);
    const auto deadline = Clock::now() + 30s;
    while (running && !moduleLoaded(client.pid())) {
        running = Clock::now() < deadline;
        std::this_thread::sleep_for(10ms);
    }
    if (!running) {
        std::fprintf(stderr, "the client program did not start its tunnel within 30 s\n");
        return 1;
    }
    // Past the first batches and the notification window's fade.
    std::this_thread::sleep_for(3s);
    const auto before = z2bench::threadUsage(client.pid());
    std::this_thread::sleep_for(period);
    const auto after = z2bench::threadUsage(client.pid());
    std::printf("client program, tunnel idle for %lld s:\n", static_cast<long long>(period.count()));
    printUsage(client.pid(), before, after, static_cast<double>(period.count()));
    client.end();
    tunnel.removeClientLock();
    return 0;
}

// Counts the status batches and notes when the run ends.
class Watch : public z2iveroded::IDarudaZudaduNotify {
public:
    void onConnectError(const z2iveroded::RequestInfo&) override {}
    void onFatalError(const z2iveroded::String&) override {}
    void onStatus(const z2iveroded::ClientStatus& status) override
    {
        if (status == z2iveroded::ClientStatus::Finished) {
            finished = Clock::now().time_since_epoch().count();
        }
    }
    void onVpnStatus(const z2iveroded::String&) override { ++batches; }
    void onDispatch(z2iveroded::ClientType) override {}

    std::atomic<long> batches{0};
    std::atomic<Clock::rep> finished{0};
};

bool waitFor(const std::atomic<long>& batches, long count)
{
    const auto deadline = Clock::now() + 30s;
    while (batches < count) {
        if (Clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

int measureCore(const z2bench::TunnelSession& tunnel, std::chrono::seconds period)
{
    for (const std::string& entry : tunnel.environment()) {
        const std::string::size_type equals = entry.find('=');
        ::setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
    }
    Watch watch;
    z2iveroded::DarudaZudadu client(watch);
    const std::string url = tunnel.url();
    const z2iveroded::String start = z2iveroded::copy(url.data(), static_cast<unsigned int>(url.size()));
    client.run(start);
    if (!waitFor(watch.batches, 2)) {
        std::fprintf(stderr, "the client core did not start its tunnel within 30 s\n");
        return 1;
    }
    const long batchesBefore = watch.batches;
    const auto before = z2bench::threadUsage(::getpid());
    std::this_thread::sleep_for(period);
    const auto after = z2bench::threadUsage(::getpid());
    const double seconds = static_cast<double>(period.count());
    std::printf("client core in this process (the main thread only sleeps), tunnel idle for %lld s:\n",
                static_cast<long long>(period.count()));
    printUsage(::getpid(), before, after, seconds);
    std::printf("  status batches: %.2f per second\n", static_cast<double>(watch.batches - batchesBefore) / seconds);

    // Stops at random moments of the 500 ms poll period.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> phase(0, 499);
    std::vector<double> delays;
    for (int run = 0; run < 20; ++run) {
        if (run > 0) {
            client.run(start);
        }
        if (!waitFor(watch.batches, watch.batches + 1)) {
            std::fprintf(stderr, "run %d took no status batch within 30 s\n", run);
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(phase(random)));
        watch.finished = 0;
        const auto stopped = Clock::now();
        client.stop();
        client.join();
        if (watch.finished == 0) {
            std::fprintf(stderr, "run %d ended without its Finished status\n", run);
            return 1;
        }
        const Clock::time_point end{Clock::duration(watch.finished.load())};
        delays.push_back(std::chrono::duration<double, std::milli>(end - stopped).count());
    }
    std::sort(delays.begin(), delays.end());
    std::printf("stop to end of run (onStatus Finished), %zu runs: min %.2f ms, median %.2f ms, max %.2f ms\n",
                delays.size(), delays.front(), delays[delays.size() / 2], delays.back());
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::chrono::seconds period(argc > 1 ? std::atol(argv[1]) : 60);
    try {
        z2bench::TunnelSession tunnel(z2bench::steadyTunnelScript);
        const int program = measureProgram(tunnel, period);
        const int core = measureCore(tunnel, period);
        return program != 0 ? program : core;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
