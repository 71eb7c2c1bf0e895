/*
 * Counts forks with a handler that runs in each new child, so a child reads one more than its
 * parent had.
 */
#include "libs/base/arch/forkcount.h"

#include <pthread.h>

#include <atomic>

namespace z2iveroded {
namespace arch {

namespace {

std::atomic<unsigned int> g_forks(0);

void countFork()
{
    g_forks.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

unsigned int forkCount()
{
    // The static's initialiser runs once; registering the handler twice would count each fork
    // twice.
    static const int installed = pthread_atfork(nullptr, nullptr, countFork);
    (void)installed;
    return g_forks.load(std::memory_order_relaxed);
}

}  // namespace arch
}  // namespace z2iveroded
