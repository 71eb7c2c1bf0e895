// Whether a lock is held, seen from another thread: the only way to tell for
// a recursive lock, since its owner may always lock it again.
#pragma once

#include "libs/base/imutex.h"

#include <future>

namespace z2test {

inline bool freeForOthers(z2iveroded::IMutex& mutex)
{
    return std::async(std::launch::async, [&mutex] {
               bool taken = mutex.tryLock();
               if (taken) {
                   mutex.unlock();
               }
               return taken;
           })
        .get();
}

}  // namespace z2test
