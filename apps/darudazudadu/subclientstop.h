// The stop of one sub-client: a source of its own, so that a module's close
// request ends this sub-client and nothing else (not the session's other
// transfers, not the run), and that follows the run's stop while the run
// lasts. Every sub-client of a module run holds one (detail::ModuleRun).
#pragma once

#include "libs/base/stoptoken.h"

namespace z2iveroded {
namespace detail {

// A stop before the run is kept. Thread-safe.
class SubClientStop {
public:
    SubClientStop() = default;
    SubClientStop(const SubClientStop&) = delete;
    SubClientStop& operator=(const SubClientStop&) = delete;

    // Any thread, any moment; returns at once.
    void stop() { m_own.stop(); }
    // What the sub-client's transfers, unpacking and waits take.
    StopToken token() const { return m_own.token(); }
    // Stops this one when the run's token stops (at once when it has), for
    // the life of the callback returned: hold it for the whole run.
    StopCallback follow(const StopToken& run)
    {
        return StopCallback(run, [this] { m_own.stop(); });
    }

private:
    StopSource m_own;
};

}  // namespace detail
}  // namespace z2iveroded
