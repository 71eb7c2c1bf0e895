// What a user feels of the client program, against a minimal program of the
// desktop toolkit that shows one tray icon and one small frame: the time
// from the start of the process until its status icon has docked in the
// tray and its first window (the client's notification window with its
// first notification) is painted on screen; and the resident size of the
// client while a tunnel runs with the test module, against the minimal
// program's once shown. Both run under an X server of the benchmark's own
// with a tray on it, so the rows need no DISPLAY.
#include "bench/bench_pair.h"

#include "bench/gui/tunnelsession.h"
#include "bench/gui/xsession.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The X server and the tunnel's gateway, made at the first row that needs
// them; a failure is kept and reported by every row.
struct Stage {
    std::unique_ptr<z2bench::XSession> screen;
    std::unique_ptr<z2bench::TunnelSession> tunnel;
    std::string failure;
};

Stage& stage()
{
    static Stage instance = [] {
        Stage made;
        try {
            made.screen.reset(new z2bench::XSession);
            made.tunnel.reset(new z2bench::TunnelSession(z2bench::steadyTunnelScript));
        } catch (const std::exception& e) {
            made.failure = e.what();
        }
        return made;
    }();
    return instance;
}

std::vector<std::string> desktopEnvironment(std::vector<std::string> more)
{
    more.insert(more.end(), {"DISPLAY=" + stage().screen->display(), "GDK_BACKEND=x11", "NO_AT_BRIDGE=1",
                             "LANG=C.UTF-8"});
    return more;
}

// The client program serving the tunnel's URL; the module journals its
// calls when a journal is given.
std::unique_ptr<z2bench::Program> startClient(const std::string& journal = "")
{
    const z2bench::TunnelSession& tunnel = *stage().tunnel;
    std::vector<std::string> environment = tunnel.environment();
    if (!journal.empty()) {
        environment.push_back("Z2_TEST_MODULE_JOURNAL=" + journal);
    }
    return std::make_unique<z2bench::Program>(std::vector<std::string>{Z2_CLIENT_PROGRAM, tunnel.url()},
                                              desktopEnvironment(environment), tunnel.home() + "/client.log");
}

std::unique_ptr<z2bench::Program> startMinimal()
{
    return std::make_unique<z2bench::Program>(std::vector<std::string>{Z2_MINIMAL_PROGRAM, "600000"},
                                              desktopEnvironment({"HOME=" + stage().tunnel->home()}),
                                              stage().tunnel->home() + "/minimal.log");
}

void endClient(z2bench::Program& client)
{
    client.end();
    stage().tunnel->removeClientLock();
}

bool ready(benchmark::State& state)
{
    if (!stage().failure.empty()) {
        state.SkipWithError(stage().failure.c_str());
        return false;
    }
    return true;
}

void startUp(benchmark::State& state, bool client)
{
    if (!ready(state)) {
        return;
    }
    for (auto _ : state) {
        stage().screen->forget();
        const auto start = Clock::now();
        std::unique_ptr<z2bench::Program> program = client ? startClient() : startMinimal();
        const bool shown = stage().screen->waitUntilShown(30s);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        client ? endClient(*program) : program->end();
        if (!shown) {
            state.SkipWithError("not shown within 30 s");
            break;
        }
    }
}

// Lines of a file that begin with the text.
long linesStartingWith(const std::string& path, const std::string& start)
{
    std::ifstream in(path);
    long count = 0;
    for (std::string line; std::getline(in, line);) {
        count += line.compare(0, start.size(), start) == 0;
    }
    return count;
}

// The client once its tunnel has taken four status batches, the minimal
// program a second after it is shown.
void resident(benchmark::State& state, bool client)
{
    if (!ready(state)) {
        return;
    }
    const std::string journal = stage().tunnel->home() + "/module.journal";
    double mebibytes = 0;
    for (auto _ : state) {
        stage().screen->forget();
        std::remove(journal.c_str());
        const auto start = Clock::now();
        std::unique_ptr<z2bench::Program> program = client ? startClient(journal) : startMinimal();
        bool settled = stage().screen->waitUntilShown(30s);
        if (client) {
            const auto deadline = Clock::now() + 30s;
            while (settled && linesStartingWith(journal, "DllGetErrors2") < 4) {
                settled = Clock::now() < deadline;
                std::this_thread::sleep_for(10ms);
            }
        } else {
            std::this_thread::sleep_for(1s);
        }
        mebibytes = static_cast<double>(z2bench::residentKiB(program->pid())) / 1024;
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        client ? endClient(*program) : program->end();
        if (!settled) {
            state.SkipWithError(client ? "no tunnel running within 30 s" : "not shown within 30 s");
            break;
        }
    }
    state.counters["resident_MiB"] = mebibytes;
}

void configure(const bench::Registered& pair)
{
    for (benchmark::internal::Benchmark* b : {pair.first, pair.second}) {
        b->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
    }
}

const int registered = [] {
    configure(bench::registerPair(
        "client start-up to shown", "minimal-wx", {1}, [](benchmark::State& s) { startUp(s, true); },
        [](benchmark::State& s) { startUp(s, false); }));
    configure(bench::registerPair(
        "client resident with tunnel (MiB)", "minimal-wx", {1}, [](benchmark::State& s) { resident(s, true); },
        [](benchmark::State& s) { resident(s, false); }));
    return 0;
}();

}  // namespace
