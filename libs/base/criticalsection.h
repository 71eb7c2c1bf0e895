// CriticalSection: a recursive lock like Mutex that does not expose its
// POSIX mutex (getPthreadMutex() is null), so a condition waits on it
// through a private mutex of its own.
#pragma once

#include "libs/base/recursivemutex.h"

namespace z2iveroded {

class CriticalSection final : public detail::RecursiveMutex {
public:
    CriticalSection() = default;
};

}  // namespace z2iveroded
