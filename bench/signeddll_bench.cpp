// The module digest of the signature check, SignedDll::hashFile (SHA-256 of
// the file, Base64), of a 100 MiB module against sha256sum on the same file.
#include "bench/bench_pair.h"

#include "apps/darudazudadu/signeddll.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

const long moduleSize = 100l << 20;

// The module as a temporary file of random bytes, removed at exit.
struct Module {
    Module()
    {
        std::string name = (std::filesystem::temp_directory_path() / "z2module-XXXXXX").string();
        close(mkstemp(name.data()));
        path = name;
        std::vector<char> bytes(static_cast<std::size_t>(moduleSize));
        std::mt19937 random(7);
        for (char& b : bytes) {
            b = static_cast<char>(random());
        }
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    ~Module() { std::remove(path.c_str()); }

    std::string path;
};

const std::string& modulePath()
{
    static Module module;
    return module.path;
}

void hashOurs(benchmark::State& state)
{
    const z2iveroded::String path = z2iveroded::copy(modulePath().c_str());
    for (auto _ : state) {
        benchmark::DoNotOptimize(z2iveroded::SignedDll::hashFile(path));
    }
    state.SetBytesProcessed(state.iterations() * moduleSize);
}

void hashSha256sum(benchmark::State& state)
{
    const std::string command = "sha256sum '" + modulePath() + "' > /dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("sha256sum failed");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * moduleSize);
}

const int registered = [] {
    bench::registerPair("SignedDll hashFile", "sha256sum", {moduleSize}, hashOurs, hashSha256sum);
    return 0;
}();

}  // namespace
