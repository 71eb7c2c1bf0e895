// A toolkit thread that makes one call as its main(), for tests that stop a
// thread by force in the middle of a call: it records whether the call
// returned, which a thread stopped by force never does. Header-only.
#pragma once

#include "libs/base/string.h"
#include "libs/base/thread.h"

#include <atomic>
#include <functional>
#include <utility>

namespace z2test {

class CallThread : public z2iveroded::Thread {
public:
    explicit CallThread(std::function<void()> call)
        : Thread(z2iveroded::String("call"), PRIORITY_MIDDLE, false), m_call(std::move(call))
    {
    }
    ~CallThread() override { join(static_cast<unsigned long>(-1)); }

    std::atomic<bool> returned{false};

protected:
    void main() override
    {
        m_call();
        returned = true;
    }

private:
    std::function<void()> m_call;
};

}  // namespace z2test
