// Registers a measurement of our code next to its peer on the same work, so
// that scripts/bench can print their ratio. Only ratios mean anything on a
// shared machine.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace bench {

using Body = std::function<void(benchmark::State&)>;
using Registered = std::pair<benchmark::internal::Benchmark*, benchmark::internal::Benchmark*>;

// Names follow "ours:<operation>/<size>" and "peer:<operation>:<peer>/<size>";
// the size is the benchmark's range(0). Returns both, ours first, for
// settings of their own (manual time, a fixed iteration count).
inline Registered registerPair(const std::string& operation, const std::string& peerName,
                               const std::vector<long>& sizes, Body ours, Body peer)
{
    auto* o = benchmark::RegisterBenchmark(("ours:" + operation).c_str(), ours);
    auto* p = benchmark::RegisterBenchmark(("peer:" + operation + ":" + peerName).c_str(), peer);
    for (long size : sizes) {
        o->Arg(size);
        p->Arg(size);
    }
    return {o, p};
}

}  // namespace bench
