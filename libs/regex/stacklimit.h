// Where the engine's recursion must stop on the calling thread. Compiling
// nested constructs and matching a backtracking path both recurse; instead of
// overflowing a small thread stack they fail cleanly once the stack pointer
// comes within a reserve of the stack's lowest address.
#pragma once

namespace z2iveroded {
namespace regex {
namespace detail {

// The lowest frame address that recursion may reach on this thread. Cheap
// after the first call on a thread.
const char* stackLimit();

// True when the caller's frame lies below the limit. Always inlined, so that
// it measures the frame of the function that asks.
__attribute__((always_inline)) inline bool stackExhausted(const char* limit)
{
    return static_cast<const char*>(__builtin_frame_address(0)) < limit;
}

}  // namespace detail
}  // namespace regex
}  // namespace z2iveroded
