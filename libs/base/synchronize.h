// Scope guards over locks: TSynchronize holds a lock for a scope,
// TRSynchronize releases one level of a held lock for a scope (around a
// blocking call) and Synchronize2 holds two locks, first then second. Every
// call goes through the lock's virtual operations.
#pragma once

#include "libs/base/imutex.h"

namespace z2iveroded {

template <class M>
class TSynchronize {
public:
    explicit TSynchronize(M& mutex) : m_mutex(&mutex) { m_mutex->lock(); }
    ~TSynchronize() { m_mutex->unlock(); }
    TSynchronize(const TSynchronize&) = delete;
    TSynchronize& operator=(const TSynchronize&) = delete;

private:
    M* m_mutex;
};

// The caller must hold the lock; it holds it again when the scope ends.
template <class M>
class TRSynchronize {
public:
    explicit TRSynchronize(M& mutex) : m_mutex(&mutex) { m_mutex->unlock(); }
    ~TRSynchronize() { m_mutex->lock(); }
    TRSynchronize(const TRSynchronize&) = delete;
    TRSynchronize& operator=(const TRSynchronize&) = delete;

private:
    M* m_mutex;
};

// Two threads guarding the same pair must pass them in the same order.
class Synchronize2 {
public:
    Synchronize2(IMutex& first, IMutex& second) : m_first(&first), m_second(&second)
    {
        m_first->lock();
        m_second->lock();
    }
    ~Synchronize2()
    {
        m_second->unlock();
        m_first->unlock();
    }
    Synchronize2(const Synchronize2&) = delete;
    Synchronize2& operator=(const Synchronize2&) = delete;

private:
    IMutex* m_first;
    IMutex* m_second;
};

}  // namespace z2iveroded
