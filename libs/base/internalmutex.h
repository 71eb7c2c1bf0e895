// InternalMutex: the recursive lock of the toolkit's own members and
// containers. Unlike Mutex it can be copied, so that the objects holding it
// can: a copy is a new, unlocked lock, and assignment changes nothing.
#pragma once

#include "libs/base/recursivemutex.h"

namespace z2iveroded {

class InternalMutex final : public detail::RecursiveMutex {
public:
    InternalMutex() = default;
    InternalMutex(const InternalMutex&) : RecursiveMutex() {}
    InternalMutex& operator=(const InternalMutex&) { return *this; }

    pthread_mutex_t* getPthreadMutex() override { return &m_mutex; }
};

}  // namespace z2iveroded
