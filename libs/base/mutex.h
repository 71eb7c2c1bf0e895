// Mutex: the recursive lock of the HTTPS client, the TLS channel and the
// thread objects; conditions wait on its POSIX mutex directly.
#pragma once

#include "libs/base/recursivemutex.h"

namespace z2iveroded {

class Mutex final : public detail::RecursiveMutex {
public:
    Mutex() = default;

    pthread_mutex_t* getPthreadMutex() override { return &m_mutex; }
};

}  // namespace z2iveroded
