// Digests, CRC-32 and RSA verification against their peers: SHA-256 and MD5
// of a 100 MiB file against sha256sum, md5sum and openssl dgst on the same
// file (the last is the limit for hashing a file: it reads and hashes with
// the same library) and against the rate openssl speed reaches on 16 KiB
// blocks in memory (the limit for the digest alone, with no file read),
// CRC-32 against zlib's crc32, and RSA-2048
// verification against the verify rate that openssl speed reports.
#include "bench/bench_pair.h"

#include "libs/base/file.h"
#include "libs/openssl/crc.h"
#include "libs/openssl/evp_digest_wrapper.h"
#include "libs/openssl/rsa_wrapper.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using z2iveroded::File;
using z2iveroded::Memory;
using z2iveroded::String;
using z2iveroded::tls::EVPDigest;

const long fileSize = 100l << 20;

std::vector<unsigned char> pattern(std::size_t n)
{
    std::vector<unsigned char> bytes(n);
    unsigned int state = 12345;
    for (unsigned char& b : bytes) {
        state = state * 1103515245u + 12345u;
        b = static_cast<unsigned char>(state >> 16);
    }
    return bytes;
}

// The 100 MiB input as a temporary file, removed at exit.
struct Input {
    Input()
    {
        std::string name = (std::filesystem::temp_directory_path() / "z2digest-XXXXXX").string();
        const int fd = mkstemp(name.data());
        close(fd);
        path = name;
        const std::vector<unsigned char> bytes = pattern(static_cast<std::size_t>(fileSize));
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    ~Input() { std::remove(path.c_str()); }

    std::string path;
};

Input& input()
{
    static Input instance;
    return instance;
}

void digestOurs(benchmark::State& state, const char* name)
{
    const String path = z2iveroded::copy(input().path.c_str());
    for (auto _ : state) {
        EVPDigest digest(name);
        File file;
        if (!file.open(path, File::READ | File::BINARY)) {
            state.SkipWithError("cannot open the input");
            return;
        }
        benchmark::DoNotOptimize(digest.computehash(file));
    }
    state.SetBytesProcessed(state.iterations() * fileSize);
}

void digestProgram(benchmark::State& state, const char* program)
{
    const std::string command = std::string(program) + " '" + input().path + "' > /dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("peer program failed");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * fileSize);
}

// The bytes per second openssl speed reaches for the EVP digest over 16 KiB
// blocks; its last line is the digest's name and the rate in kB/s. Wall-clock
// time, as ours is measured: by default openssl speed divides by its CPU
// time, which leaves out the waits that a loaded machine imposes on us.
double opensslDigestRate(const char* algorithm)
{
    const std::string command =
        std::string("openssl speed -elapsed -seconds 1 -bytes 16384 -evp ") + algorithm + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return 0.0;
    }
    std::string last;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        last = line;
    }
    pclose(pipe);
    std::istringstream fields(last);
    std::string name;
    std::string rate;
    if (!(fields >> name >> rate) || name != algorithm || rate.empty() || rate.back() != 'k') {
        return 0.0;
    }
    return std::atof(rate.c_str()) * 1000.0;
}

// Measured again for each repetition, so that it shares the machine's load
// with our runs interleaved among them.
void digestOpensslSpeed(benchmark::State& state, const char* algorithm)
{
    const double rate = opensslDigestRate(algorithm);
    if (rate <= 0.0) {
        state.SkipWithError("openssl speed gave no digest rate");
        return;
    }
    for (auto _ : state) {
        state.SetIterationTime(static_cast<double>(fileSize) / rate);
    }
    state.SetBytesProcessed(state.iterations() * fileSize);
}

void crcOurs(benchmark::State& state)
{
    const std::vector<unsigned char> bytes = pattern(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(z2iveroded::tls::CRC::compute(bytes.data(), bytes.size()));
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void crcZlib(benchmark::State& state)
{
    const std::vector<unsigned char> bytes = pattern(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(crc32(0, bytes.data(), static_cast<uInt>(bytes.size())));
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void rsaVerifyOurs(benchmark::State& state)
{
    z2iveroded::tls::RSA key;
    key.generateKey(2048, 65537);
    const std::vector<unsigned char> data = pattern(64);
    Memory message;
    message.append(data.data(), static_cast<unsigned int>(data.size()));
    const Memory signature = key.sign(message);
    for (auto _ : state) {
        if (key.verify(data.data(), data.size(), signature.array(), signature.size()) != 1) {
            state.SkipWithError("verification failed");
            return;
        }
    }
}

// openssl speed runs for a few seconds and prints verifications per second;
// each iteration then takes the time of one of them.
double opensslVerifyRate()
{
    static const double rate = [] {
        FILE* pipe = popen("openssl speed -seconds 2 rsa2048 2>/dev/null", "r");
        if (pipe == nullptr) {
            return 0.0;
        }
        std::string last;
        char line[512];
        while (std::fgets(line, sizeof line, pipe) != nullptr) {
            if (std::string(line).rfind("rsa 2048 bits", 0) == 0) {
                last = line;
            }
        }
        pclose(pipe);
        std::istringstream fields(last);
        std::string field;
        double verifies = 0.0;
        while (fields >> field) {
            verifies = std::atof(field.c_str());
        }
        return verifies;
    }();
    return rate;
}

void rsaVerifyOpenssl(benchmark::State& state)
{
    const double rate = opensslVerifyRate();
    if (rate <= 0.0) {
        state.SkipWithError("openssl speed gave no verify rate");
        return;
    }
    for (auto _ : state) {
        state.SetIterationTime(1.0 / rate);
    }
}

const int registered = [] {
    bench::registerPair(
        "SHA-256 of a file", "sha256sum", {fileSize}, [](benchmark::State& s) { digestOurs(s, "sha256"); },
        [](benchmark::State& s) { digestProgram(s, "sha256sum"); });
    bench::registerPair(
        "MD5 of a file", "md5sum", {fileSize}, [](benchmark::State& s) { digestOurs(s, "md5"); },
        [](benchmark::State& s) { digestProgram(s, "md5sum"); });
    benchmark::RegisterBenchmark("peer:SHA-256 of a file:openssl dgst",
                                 [](benchmark::State& s) { digestProgram(s, "openssl dgst -sha256"); })
        ->Arg(fileSize);
    benchmark::RegisterBenchmark("peer:MD5 of a file:openssl dgst",
                                 [](benchmark::State& s) { digestProgram(s, "openssl dgst -md5"); })
        ->Arg(fileSize);
    // The same work in memory alone: the peer's time is the one openssl
    // speed measured.
    benchmark::RegisterBenchmark("peer:SHA-256 of a file:openssl speed",
                                 [](benchmark::State& s) { digestOpensslSpeed(s, "sha256"); })
        ->Arg(fileSize)
        ->UseManualTime();
    benchmark::RegisterBenchmark("peer:MD5 of a file:openssl speed",
                                 [](benchmark::State& s) { digestOpensslSpeed(s, "md5"); })
        ->Arg(fileSize)
        ->UseManualTime();
    bench::registerPair("CRC-32", "zlib crc32", {64, 4096, 1 << 20}, crcOurs, crcZlib);
    // Registered by hand: the peer's time is the one openssl speed measured.
    benchmark::RegisterBenchmark("ours:RSA-2048 verify", rsaVerifyOurs)->Arg(2048);
    benchmark::RegisterBenchmark("peer:RSA-2048 verify:openssl speed", rsaVerifyOpenssl)->Arg(2048)->UseManualTime();
    return 0;
}();

}  // namespace
