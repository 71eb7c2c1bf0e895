// Lock and unlock of the toolkit's recursive Mutex against
// std::recursive_mutex.
#include "bench/bench_pair.h"

#include "libs/base/mutex.h"

#include <mutex>

namespace {

// Each timed pass makes state.range(0) lock and unlock pairs, 1000 as registered below, so a
// reported time is for the whole batch, not one pair. The mutex is local to the call, so no other
// thread ever contends for it.
void mutexLockUnlock(benchmark::State& state)
{
    z2iveroded::Mutex mutex;
    z2iveroded::IMutex& lock = mutex;
    for (auto _ : state) {
        for (long i = 0; i < state.range(0); ++i) {
            lock.lock();
            lock.unlock();
        }
    }
}

void recursiveMutexLockUnlock(benchmark::State& state)
{
    std::recursive_mutex mutex;
    for (auto _ : state) {
        for (long i = 0; i < state.range(0); ++i) {
            mutex.lock();
            mutex.unlock();
        }
    }
}

const int registered = [] {
    bench::registerPair("Mutex lock+unlock", "std::recursive_mutex", {1000}, mutexLockUnlock,
                        recursiveMutexLockUnlock);
    return 0;
}();

}  // namespace
