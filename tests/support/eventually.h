// A bounded wait for a condition that another process or thread brings
// about, looked at again after each pause. Header-only, so that the
// benchmarks can use it without the test libraries.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace z2test {

// True once the condition holds, false when it still does not after the
// time.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::steady_clock::duration within = std::chrono::seconds(30),
                       std::chrono::steady_clock::duration pause = std::chrono::milliseconds(20))
{
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(pause);
    }
    return true;
}

}  // namespace z2test
