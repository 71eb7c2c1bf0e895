// A started module's stop, owed from its start and called exactly once, on
// every way out of the sub-client's use of the module. A module's calls are
// C calls into code that is not ours, and one may throw all the same: a
// stop that throws is a failure of the run, never the end of the program.
#pragma once

#include "libs/base/caughtexception.h"
#include "libs/base/exception.h"
#include "libs/base/log.h"
#include "libs/base/thread.h"

#include <pthread.h>

#include <utility>

namespace z2iveroded {
namespace detail {

// Module has start(...) and stop(). A start that throws leaves the module
// not started: nothing is stopped. The stop is called by stop(), the
// normal way out (a run's stop included), or, when an exception leaves the
// scope, by the destructor. Whatever the module's stop throws is caught
// here, so no module kind can make it end the program. Client thread.
template <class Module>
class StartedModule {
public:
    // Calls module.start(arguments...). logClass names the sub-client in
    // the ERROR line of a stop that throws.
    template <class... Arguments>
    StartedModule(const char* logClass, Module& module, Arguments&&... arguments)
        : m_logClass(logClass), m_module(module)
    {
        m_module.start(std::forward<Arguments>(arguments)...);
        m_due = true;
    }

    // Without stop(), the scope is left by the run's first failure: a
    // module's stop that throws as well is logged, and the first failure
    // goes on. A forced stop of the thread waits for the module's stop
    // here, since its unwinding could not leave a destructor.
    ~StartedModule()
    {
        int cancelState;
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancelState);
        stopOnce();
        pthread_setcancelstate(cancelState, nullptr);
    }

    StartedModule(const StartedModule&) = delete;
    StartedModule& operator=(const StartedModule&) = delete;

    // The module's stop, unless it was called already: the normal way out.
    // A stop that throws is logged and fails the run with an Exception.
    void stop()
    {
        if (!stopOnce()) {
            throw Exception("Exception", __FILE__, __LINE__);
        }
    }

private:
    // False when the module's stop was due and threw: ERROR (the
    // sub-client's class, "run") "unhandled exception in the module's stop",
    // then what the exception was (caughtexception.h).
    bool stopOnce()
    {
        if (!std::exchange(m_due, false)) {
            return true;
        }
        try {
            m_module.stop();
            return true;
        } catch (...) {
            if (catchingForcedStop()) {
                throw;
            }
            log(LOG_ERROR, m_logClass, "run", "unhandled exception in the module's stop");
            logCaughtException(m_logClass, "run");
        }
        return false;
    }

    const char* m_logClass;
    Module& m_module;
    bool m_due = false;
};

}  // namespace detail
}  // namespace z2iveroded
