// The shared clock's read against the kernel's coarse wall clock, which also
// avoids a full clock read.
#include "bench/bench_pair.h"

#include "libs/base/cosmictick.h"

#include <time.h>

namespace {

void cosmicTickRead(benchmark::State& state)
{
    z2iveroded::gc::Pointer<z2iveroded::CosmicTick> tick = z2iveroded::CosmicTick::getInstance();
    for (auto _ : state) {
        benchmark::DoNotOptimize(tick->getTimeMilli());
    }
}

void coarseClockRead(benchmark::State& state)
{
    for (auto _ : state) {
        timespec now;
        clock_gettime(CLOCK_REALTIME_COARSE, &now);
        benchmark::DoNotOptimize(now.tv_sec * 1000 + now.tv_nsec / 1000000);
    }
}

const bool registered = [] {
    bench::registerPair("clock read ms", "clock_gettime coarse", {1}, cosmicTickRead, coarseClockRead);
    return true;
}();

}  // namespace
