// The shared millisecond clock: one thread, "CosmicTick", stores the wall
// clock in milliseconds every 100 ms, so that code asking for the time very
// often reads a stored value instead of calling the system. Created on first
// use through the process-wide cosmicTickInitializer and stopped at exit.
#pragma once

#include "libs/base/arch/atomic_gcc.h"
#include "libs/base/atomic_bool.h"
#include "libs/base/gcpointer.h"
#include "libs/base/mutex.h"
#include "libs/base/thread.h"

#include <atomic>

namespace z2iveroded {

class CosmicTick : public Thread, public gc::ObjectDelete {
public:
    // The process-wide clock, created and started on the first call; any
    // thread may call it.
    static gc::Pointer<CosmicTick> getInstance();

    CosmicTick();
    // Stops and joins the clock thread.
    ~CosmicTick() override;
    CosmicTick(const CosmicTick&) = delete;
    CosmicTick& operator=(const CosmicTick&) = delete;

    const char* getClassName() const override { return "CosmicTick"; }

    // The stored time: lags the system clock by up to 100 ms plus
    // scheduling delay; frozen once the clock is stopped. No system call.
    unsigned long getTimeMilli() const { return static_cast<unsigned long>(static_cast<long>(m_time)); }
    // Ends the clock thread's loop and cuts its sleep short; does not wait.
    void doStop();

protected:
    void main() override;

private:
    friend class CosmicTickInitializer;

    AtomicCounter m_time;
    AtomicBoolean m_running;
};

// Creates the single clock on first use and stops it at exit. Its own
// reference keeps the clock alive until then.
class CosmicTickInitializer {
public:
    CosmicTickInitializer();
    // At exit: stops and joins the clock thread, then drops its reference;
    // a clock still held elsewhere is reported on the standard error stream
    // and lives on, stopped, until its last holder lets it go.
    ~CosmicTickInitializer();
    CosmicTickInitializer(const CosmicTickInitializer&) = delete;
    CosmicTickInitializer& operator=(const CosmicTickInitializer&) = delete;

    gc::Pointer<CosmicTick> getInstance();
    // Stops the clock thread and waits for it; the stopped clock stays the
    // instance (there is no restart).
    void killInstance();

private:
    std::atomic<CosmicTick*> m_instance;
    Mutex m_mutex;
};

extern CosmicTickInitializer cosmicTickInitializer;

}  // namespace z2iveroded
