// The recursive POSIX mutex shared by Mutex, InternalMutex and
// CriticalSection: the owning thread may lock again, and each lock() needs
// its own unlock(). POSIX results are ignored.
#pragma once

#include "libs/base/imutex.h"

namespace z2iveroded {
namespace detail {

class RecursiveMutex : public IMutex {
public:
    void lock() override;
    bool tryLock() override;
    void unlock() override;

protected:
    RecursiveMutex();
    ~RecursiveMutex() override;

    pthread_mutex_t m_mutex;
};

}  // namespace detail
}  // namespace z2iveroded
