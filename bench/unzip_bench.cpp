// Unpacking the deepest archive the unpacker's bounds allow (10,000
// one-byte files, each at level 64) with Zip::unzip against the unzip
// program on the same archive: the time to create it all and remove it
// again (its last entry's CRC is wrong, so the unpacking removes what it
// made; the program leaves it, and rm -r removes it), and the memory it
// takes (the growth of our resident size while it unpacks the archive whole,
// against the program's peak resident size). And the same archive with its
// entries in turn from each branch, against the archive as it is: what the
// order of the entries costs, unpacking, removing and in memory.
#include "bench/bench_pair.h"
#include "bench/quietprogram.h"

#include "libs/base/string.h"
#include "libs/zlib/zip_wrapper.h"
#include "tests/zlib/zip_writer.h"

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace z2iveroded;

using z2test::DeepOrder;

// A folder of the benchmark's own with the archive, the deepest one in the
// order given, with its last CRC wrong when asked; removed at the end.
class Folder {
public:
    explicit Folder(bool badLast, DeepOrder order = DeepOrder::OneBranch)
    {
        std::string pattern = (fs::temp_directory_path() / "z2bench-unzip-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        m_path = pattern;
        std::ofstream(archive(), std::ios::binary) << z2test::deepestArchive(badLast, 10, 1000, order);
    }
    ~Folder()
    {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    std::string archive() const { return m_path + "/deepest.zip"; }
    std::string target() const { return m_path + "/out"; }

private:
    std::string m_path;
};

// Runs the program to its end: its peak resident size in KiB, -1 when it
// could not start.
long runToEnd(const std::vector<std::string>& argv)
{
    const pid_t pid = bench::startQuietly(argv);
    int status = 0;
    rusage usage{};
    if (pid <= 0 || ::wait4(pid, &status, 0, &usage) != pid) {
        return -1;
    }
    return usage.ru_maxrss;
}

// The line of /proc/self/status with the name, in KiB.
long statusKiB(const char* name)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(name, 0) == 0) {
            return std::atol(line.c_str() + std::string(name).size());
        }
    }
    return -1;
}

void unpackAndRemove(benchmark::State& state, DeepOrder order)
{
    const Folder folder(true, order);
    const String archive = copy(folder.archive().c_str());
    const String target = copy(folder.target().c_str());
    for (auto _ : state) {
        if (zlib::Zip::unzip(archive, target) || fs::exists(folder.target())) {
            state.SkipWithError("the damaged archive was not removed");
            break;
        }
    }
}

// Unpacks the folder's archive, calls unpackedDone() (timed, before anything
// else allocates), then removes the tree outside the timing; false, the
// benchmark skipped with the reason, when it was not unpacked.
bool unpackOnce(benchmark::State& state, const Folder& folder, const std::function<void()>& unpackedDone = {})
{
    const bool unpacked = zlib::Zip::unzip(copy(folder.archive().c_str()), copy(folder.target().c_str()));
    if (unpackedDone) {
        unpackedDone();
    }
    state.PauseTiming();
    fs::remove_all(folder.target());
    state.ResumeTiming();
    if (!unpacked) {
        state.SkipWithError("the archive was not unpacked");
    }
    return unpacked;
}

// The unpacking alone.
void unpack(benchmark::State& state, DeepOrder order)
{
    const Folder folder(false, order);
    for (auto _ : state) {
        if (!unpackOnce(state, folder)) {
            break;
        }
    }
}

void unpackAndRemoveProgram(benchmark::State& state)
{
    const Folder folder(true);
    for (auto _ : state) {
        runToEnd({"unzip", "-qq", "-o", folder.archive(), "-d", folder.target()});
        runToEnd({"rm", "-r", folder.target()});
        if (fs::exists(folder.target())) {
            state.SkipWithError("rm left the unpacked tree");
            break;
        }
    }
}

// The peak resident size is reset (clear_refs) before each unpacking, after
// the heap has given back what it holds free: memory that earlier
// benchmarks of the run freed would otherwise take the unpacking's
// allocations without growing the resident size.
void residentGrowth(benchmark::State& state, DeepOrder order)
{
    const Folder folder(false, order);
    double mebibytes = 0;
    for (auto _ : state) {
        ::malloc_trim(0);
        std::ofstream("/proc/self/clear_refs") << "5";
        const long before = statusKiB("VmRSS:");
        const bool unpacked = unpackOnce(state, folder, [&mebibytes, before] {
            mebibytes = static_cast<double>(statusKiB("VmHWM:") - before) / 1024;
        });
        if (!unpacked) {
            break;
        }
    }
    state.counters["resident_MiB"] = mebibytes;
}

void residentPeakProgram(benchmark::State& state)
{
    const Folder folder(false);
    double mebibytes = 0;
    for (auto _ : state) {
        mebibytes = static_cast<double>(runToEnd({"unzip", "-qq", "-o", folder.archive(), "-d", folder.target()})) / 1024;
        state.PauseTiming();
        fs::remove_all(folder.target());
        state.ResumeTiming();
    }
    state.counters["resident_MiB"] = mebibytes;
}

void configure(const bench::Registered& rows)
{
    for (benchmark::internal::Benchmark* row : {rows.first, rows.second}) {
        row->UseRealTime()->Unit(benchmark::kMillisecond);
    }
}

// Our body on the archive in the order given.
bench::Body inOrder(void (*body)(benchmark::State&, DeepOrder), DeepOrder order)
{
    return [body, order](benchmark::State& state) { body(state, order); };
}

const int registered = [] {
    const DeepOrder one = DeepOrder::OneBranch;
    const DeepOrder alternating = DeepOrder::Alternating;
    configure(bench::registerPair("unpack deepest archive, bad last entry, and remove it (entries)", "unzip-program+rm",
                                  {10000}, inOrder(unpackAndRemove, one), unpackAndRemoveProgram));
    configure(bench::registerPair("unpack deepest archive, resident memory (MiB)", "unzip-program-peak", {10000},
                                  inOrder(residentGrowth, one), residentPeakProgram));
    configure(bench::registerPair("unpack alternating branches (entries)", "one-branch", {10000},
                                  inOrder(unpack, alternating), inOrder(unpack, one)));
    configure(bench::registerPair("unpack alternating branches, bad last entry, and remove it (entries)", "one-branch",
                                  {10000}, inOrder(unpackAndRemove, alternating), inOrder(unpackAndRemove, one)));
    configure(bench::registerPair("unpack alternating branches, resident memory (MiB)", "one-branch", {10000},
                                  inOrder(residentGrowth, alternating), inOrder(residentGrowth, one)));
    return 0;
}();

}  // namespace
