// A block from the pool, held and released through gc::Pointer, against
// malloc and free of the same size. 16384 lies above the cached classes.
#include "bench/bench_pair.h"

#include "libs/base/gcpointer.h"
#include "libs/base/memoryblockpool.h"

#include <cstdlib>

namespace {

using z2iveroded::MemoryBlock;
using z2iveroded::memoryBlockPool;

void poolCreateRelease(benchmark::State& state)
{
    const auto size = static_cast<unsigned int>(state.range(0));
    for (auto _ : state) {
        z2iveroded::gc::Pointer<MemoryBlock> block(memoryBlockPool.create(size));
        benchmark::DoNotOptimize(block->array());
    }
}

void mallocFree(benchmark::State& state)
{
    const auto size = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        void* bytes = std::malloc(size);
        benchmark::DoNotOptimize(bytes);
        std::free(bytes);
    }
}

const int registered = [] {
    bench::registerPair("MemoryBlockPool create+release", "malloc+free", {64, 4096, 8192, 16384},
                        poolCreateRelease, mallocFree);
    return 0;
}();

}  // namespace
