// What a user feels of the client program, against a minimal program of the
// desktop toolkit that shows one tray icon and one small frame: the time
// from the start of the process until its status icon has docked in the
// tray and its first window (the client's notification window with its
// first notification) is painted on screen; and the memory of the client
// while a tunnel runs with the test module: its resident size against the
// minimal program's once shown, and its private memory against the minimal
// program's with libcurl and the libraries it pulls in loaded. All run
// under an X server of the benchmark's own with a tray on it, so the rows
// need no DISPLAY. The first program that draws on a fresh server pays
// one-time costs (the graphics library's start, its caches in HOME): a
// minimal program is shown once before any row, so that row order does not
// decide which side pays them.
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

// The X server, warmed, and the tunnel's gateway, made at the first row
// that needs them; a failure is kept and reported by every row.
struct Stage {
    std::unique_ptr<z2bench::XSession> screen;
    std::unique_ptr<z2bench::TunnelSession> tunnel;
    std::string failure;
};

std::unique_ptr<z2bench::Program> startMinimalOn(const z2bench::XSession& screen, const std::string& home,
                                                 const char* program)
{
    return std::make_unique<z2bench::Program>(
        std::vector<std::string>{program, "600000"},
        std::vector<std::string>{"HOME=" + home, "DISPLAY=" + screen.display(), "GDK_BACKEND=x11", "NO_AT_BRIDGE=1",
                                 "LANG=C.UTF-8"},
        home + "/minimal.log");
}

// Throws std::runtime_error when the minimal program is not shown.
void warm(Stage& made)
{
    made.screen->forget();
    std::unique_ptr<z2bench::Program> minimal = startMinimalOn(*made.screen, made.tunnel->home(), Z2_MINIMAL_PROGRAM);
    const bool shown = made.screen->waitUntilShown(30s);
    minimal->end();
    if (!shown) {
        throw std::runtime_error("the minimal program was not shown within 30 s");
    }
}

Stage& stage()
{
    static Stage instance = [] {
        Stage made;
        try {
            made.screen.reset(new z2bench::XSession);
            made.tunnel.reset(new z2bench::TunnelSession(z2bench::steadyTunnelScript));
            warm(made);
        } catch (const std::exception& e) {
            made.failure = e.what();
        }
        return made;
    }();
    return instance;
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
    environment.insert(environment.end(), {"DISPLAY=" + stage().screen->display(), "GDK_BACKEND=x11",
                                           "NO_AT_BRIDGE=1", "LANG=C.UTF-8"});
    return std::make_unique<z2bench::Program>(std::vector<std::string>{Z2_CLIENT_PROGRAM, tunnel.url()}, environment,
                                              tunnel.home() + "/client.log");
}

std::unique_ptr<z2bench::Program> startMinimal(const char* program)
{
    return startMinimalOn(*stage().screen, stage().tunnel->home(), program);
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
        std::unique_ptr<z2bench::Program> program = client ? startClient() : startMinimal(Z2_MINIMAL_PROGRAM);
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

// What a memory row reads of a process: its name as a counter, and the
// reading in KiB.
struct MemoryMeasure {
    const char* counter;
    long (*kibibytes)(pid_t);
};
const MemoryMeasure residentMemory{"resident_MiB", z2bench::residentKiB};
const MemoryMeasure privateMemory{"private_MiB", z2bench::privateKiB};

// The client (minimal null) once its tunnel has taken four status batches,
// a minimal program a second after it is shown.
void memory(benchmark::State& state, const MemoryMeasure& measure, const char* minimal)
{
    if (!ready(state)) {
        return;
    }
    const bool client = minimal == nullptr;
    const std::string journal = stage().tunnel->home() + "/module.journal";
    double mebibytes = 0;
    for (auto _ : state) {
        stage().screen->forget();
        std::remove(journal.c_str());
        const auto start = Clock::now();
        std::unique_ptr<z2bench::Program> program = client ? startClient(journal) : startMinimal(minimal);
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
        mebibytes = static_cast<double>(measure.kibibytes(program->pid())) / 1024;
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        client ? endClient(*program) : program->end();
        if (!settled) {
            state.SkipWithError(client ? "no tunnel running within 30 s" : "not shown within 30 s");
            break;
        }
    }
    state.counters[measure.counter] = mebibytes;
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
        "client resident with tunnel (MiB)", "minimal-wx", {1},
        [](benchmark::State& s) { memory(s, residentMemory, nullptr); },
        [](benchmark::State& s) { memory(s, residentMemory, Z2_MINIMAL_PROGRAM); }));
    configure(bench::registerPair(
        "client private memory with tunnel (MiB)", "minimal-wx-with-libcurl", {1},
        [](benchmark::State& s) { memory(s, privateMemory, nullptr); },
        [](benchmark::State& s) { memory(s, privateMemory, Z2_MINIMAL_CURL_PROGRAM); }));
    return 0;
}();

}  // namespace
