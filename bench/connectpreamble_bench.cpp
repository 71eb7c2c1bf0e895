// The CONNECT preamble check of a TLS server on a 64 KiB request that
// arrives a byte at a time, each arrival checked, against one memmem over
// the whole request at once: the least any check can do. Carrying the scan
// across arrivals keeps ours linear in the bytes, so the ratio stays small.
#include "bench/bench_pair.h"

#include "libs/base/tls/connectpreamble.h"

#include <cstring>
#include <string>

namespace {

using z2iveroded::ConnectPreamble;
using z2iveroded::ConnectPreambleCheck;
using z2iveroded::ConnectPreambleScan;

// A request of size bytes through its empty line: one long header.
std::string request(long size)
{
    const std::string head = "CONNECT 127.0.0.1:443 HTTP/1.0\r\nX-Padding: ";
    return head + std::string(static_cast<size_t>(size) - head.size() - 4, 'a') + "\r\n\r\n";
}

void ourByteAfterByte(benchmark::State& state)
{
    const std::string bytes = request(state.range(0));
    const unsigned char* data = reinterpret_cast<const unsigned char*>(bytes.data());
    for (auto _ : state) {
        ConnectPreambleScan scan;
        ConnectPreambleCheck check{ConnectPreamble::Undecided, 0};
        for (unsigned int count = 1; count <= bytes.size() && check.result == ConnectPreamble::Undecided; ++count) {
            check = scan.check(data, count);
        }
        benchmark::DoNotOptimize(check);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void memmemWhole(benchmark::State& state)
{
    const std::string bytes = request(state.range(0));
    for (auto _ : state) {
        const bool connect = std::memcmp(bytes.data(), "CONNECT", 7) == 0;
        const void* end = memmem(bytes.data(), bytes.size(), "\r\n\r\n", 4);
        benchmark::DoNotOptimize(connect);
        benchmark::DoNotOptimize(end);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

const int registered = [] {
    bench::registerPair("CONNECT preamble, a byte per arrival", "memmem once", {64 * 1024}, ourByteAfterByte,
                        memmemWhole);
    return 0;
}();

}  // namespace
