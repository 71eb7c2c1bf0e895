/*
 * A thread copies the wall clock into m_time and sleeps 100 ms between copies, until m_running
 * goes false. The initializer creates the clock under its mutex and hands out counted pointers to
 * it. Stopping takes two steps: doStop ends the loop, then join waits until main has returned.
 */
#include "libs/base/cosmictick.h"

#include "libs/base/datetime.h"
#include "libs/base/imutex.h"
#include "libs/base/synchronize.h"

#include <cstdio>

namespace z2iveroded {

namespace {

const unsigned long kWaitForever = static_cast<unsigned long>(-1);

}  // namespace

gc::Pointer<CosmicTick> CosmicTick::getInstance()
{
    return cosmicTickInitializer.getInstance();
}

CosmicTick::CosmicTick() : Thread("CosmicTick", PRIORITY_MIN, false), m_time(0), m_running(true) {}

CosmicTick::~CosmicTick()
{
    doStop();
    join(kWaitForever);
}

void CosmicTick::doStop()
{
    // Cleared before the wake-up: a thread woken first could still read true and sleep another 100
    // ms.
    m_running = false;
    wakeUp();
}

void CosmicTick::main()
{
    while (m_running) {
        m_time = static_cast<long>(DateTime::getTimeMilli());
        sleep(100, nomutex);
    }
}

CosmicTickInitializer::CosmicTickInitializer() : m_instance(nullptr) {}

// The pointer is published only once the clock runs and holds our
// reference, so a reader that sees it without the lock sees a live clock.
gc::Pointer<CosmicTick> CosmicTickInitializer::getInstance()
{
    CosmicTick* tick = m_instance.load(std::memory_order_acquire);
    if (tick == nullptr) {
        TSynchronize<IMutex> sync(m_mutex);
        // Another thread may have created the clock while this one waited for the lock. Relaxed
        // order is enough here because the mutex already orders the two threads.
        tick = m_instance.load(std::memory_order_relaxed);
        if (tick == nullptr) {
            tick = new CosmicTick();
            // Stored before the thread starts, so the first caller does not read 0.
            tick->m_time = static_cast<long>(DateTime::getTimeMilli());
            tick->run(false);
            tick->gcAddRef(false);
            m_instance.store(tick, std::memory_order_release);
        }
    }
    return gc::Pointer<CosmicTick>(tick);
}

void CosmicTickInitializer::killInstance()
{
    TSynchronize<IMutex> sync(m_mutex);
    CosmicTick* tick = m_instance.load(std::memory_order_relaxed);
    if (tick != nullptr) {
        tick->doStop();
        tick->join(kWaitForever);
    }
}

CosmicTickInitializer::~CosmicTickInitializer()
{
    CosmicTick* tick = m_instance.exchange(nullptr, std::memory_order_acq_rel);
    if (tick == nullptr) {
        return;
    }
    long refs = tick->gcRef();
    // One reference is the initializer's own: a count of 3 is reported as 2 outside holders.
    if (refs != 1) {
        std::fprintf(stderr, "bug the CosmicTick is still alive, with %ld refs, killing at least the thread\n",
                     refs - 1);
    }
    tick->doStop();
    tick->join(kWaitForever);
    Thread::wait(200, nomutex);
    const gc::Object* object = tick;
    if (object->gcRemoveRef()) {
        object->gcDestroy();
    }
}

}  // namespace z2iveroded
