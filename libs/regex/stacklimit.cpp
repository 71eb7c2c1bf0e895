#include "libs/regex/stacklimit.h"

#include <pthread.h>

#include <cstddef>

namespace z2iveroded {
namespace regex {
namespace detail {

namespace {

// Room left below the limit for the frames between two checks, signal
// handlers and the sanitizers' own calls.
constexpr std::size_t reserve = 64 * 1024;
// Used when the thread cannot tell its stack bounds.
constexpr std::size_t fallbackBudget = 256 * 1024;

const char* computeLimit()
{
    const char* here = static_cast<const char*>(__builtin_frame_address(0));
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        void* low = nullptr;
        std::size_t size = 0;
        int rc = pthread_attr_getstack(&attr, &low, &size);
        pthread_attr_destroy(&attr);
        const char* bottom = static_cast<const char*>(low);
        if (rc == 0 && bottom != nullptr && here > bottom && size > reserve) {
            return bottom + reserve;
        }
    }
    return here - fallbackBudget;
}

}  // namespace

const char* stackLimit()
{
    thread_local const char* limit = computeLimit();
    return limit;
}

}  // namespace detail
}  // namespace regex
}  // namespace z2iveroded
