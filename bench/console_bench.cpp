// Log lines written to a file through a console (queued by the calling
// threads, stamped and written by the writer thread, every line flushed)
// against each calling thread stamping its line and writing it with
// fprintf + fflush. Each run ends when every line is in the file. The
// console's system-log sink is replaced by one that does nothing: the peer
// has no system log.
#include "bench/bench_pair.h"

#include "libs/base/console.h"
#include "libs/base/datetime.h"
#include "libs/base/thread.h"

#include <pthread.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using z2iveroded::Console;
using z2iveroded::LogCategory;
using z2iveroded::String;

class NoSystemLog : public z2iveroded::ILineSink {
public:
    void write(LogCategory, const String&) override {}
};

NoSystemLog g_noSystemLog;

std::string benchPath()
{
    return (std::filesystem::temp_directory_path() /
            ("z2bench-console-" + std::to_string(getpid()) + ".log"))
        .string();
}

// Runs body(thread index) on n threads and waits for them.
template <class Body>
void onThreads(int n, Body body)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < n; ++t) {
        threads.emplace_back(body, t);
    }
    for (auto& t : threads) {
        t.join();
    }
}

void consoleLines(benchmark::State& state, int threads)
{
    const long lines = state.range(0) / threads;
    std::string path = benchPath();
    String className("Bench");
    String method("write");
    String text("a log line of an ordinary length, with a number 12345");
    for (auto _ : state) {
        z2iveroded::gc::Pointer<Console> console(new Console);
        console->setSink(&g_noSystemLog);
        console->setStream(z2iveroded::LOG_TRACE, String(path.c_str()));
        onThreads(threads, [&](int) {
            for (long i = 0; i < lines; ++i) {
                console->log(z2iveroded::LOG_TRACE, className, method, text);
            }
        });
        console->quit_and_join();
    }
    std::remove(path.c_str());
    state.SetItemsProcessed(state.iterations() * lines * threads);
}

void fprintfLines(benchmark::State& state, int threads)
{
    const long lines = state.range(0) / threads;
    std::string path = benchPath();
    const char* text = "a log line of an ordinary length, with a number 12345";
    for (auto _ : state) {
        std::FILE* file = std::fopen(path.c_str(), "w");
        onThreads(threads, [&](int) {
            char id[32];
            std::snprintf(id, sizeof id, "%p", reinterpret_cast<void*>(pthread_self()));
            for (long i = 0; i < lines; ++i) {
                timeval now;
                gettimeofday(&now, nullptr);
                tm local;
                localtime_r(&now.tv_sec, &local);
                char date[26];
                strftime(date, sizeof date, "%d-%m-%y %H:%M:%S", &local);
                std::fprintf(file, "%s.%d [%s] TRACE Bench.write %s\n", date,
                             static_cast<int>(now.tv_usec / 1000), id, text);
                std::fflush(file);
            }
        });
        std::fclose(file);
    }
    std::remove(path.c_str());
    state.SetItemsProcessed(state.iterations() * lines * threads);
}

const int registered = [] {
    bench::registerPair(
        "Console lines to a file, 1 thread", "fprintf+fflush", {20000},
        [](benchmark::State& s) { consoleLines(s, 1); }, [](benchmark::State& s) { fprintfLines(s, 1); });
    bench::registerPair(
        "Console lines to a file, 4 threads", "fprintf+fflush", {20000},
        [](benchmark::State& s) { consoleLines(s, 4); }, [](benchmark::State& s) { fprintfLines(s, 4); });
    return 0;
}();

}  // namespace
