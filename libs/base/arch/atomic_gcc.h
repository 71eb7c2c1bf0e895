// Atomic counter and pointer over the compiler's atomic builtins. The
// operators, compareAndSwap and TAtomicPtr::swap are sequentially consistent
// read-modify-writes; the reference count's own operations order no more
// than their names say (relaxed add, acquire-release decrement, acquire
// load, relaxed store). Construction is a plain store, and the conversion to
// long and TAtomicPtr::get are relaxed loads.
#pragma once

namespace z2iveroded {

class AtomicCounter {
public:
    constexpr AtomicCounter(long value = 0) : m_value(value) {}
    AtomicCounter(const AtomicCounter& other) : m_value(other.load()) {}

    operator long() const { return load(); }

    AtomicCounter& operator=(long value)
    {
        __atomic_exchange_n(&m_value, value, __ATOMIC_SEQ_CST);
        return *this;
    }
    AtomicCounter& operator=(const AtomicCounter& other) { return *this = other.load(); }

    long operator++() { return __atomic_add_fetch(&m_value, 1, __ATOMIC_SEQ_CST); }
    long operator--() { return __atomic_sub_fetch(&m_value, 1, __ATOMIC_SEQ_CST); }
    long operator+=(long n) { return __atomic_add_fetch(&m_value, n, __ATOMIC_SEQ_CST); }
    long operator-=(long n) { return __atomic_sub_fetch(&m_value, n, __ATOMIC_SEQ_CST); }

    // True when the new value is 0.
    bool incr() { return ++*this == 0; }
    bool decr() { return --*this == 0; }

    bool compareAndSwap(long expected, long desired)
    {
        return __atomic_compare_exchange_n(&m_value, &expected, desired, false, __ATOMIC_SEQ_CST,
                                           __ATOMIC_SEQ_CST);
    }

    // The reference count's own orderings. Taking one more reference while
    // holding one orders nothing; the release that may end the object
    // publishes this holder's reads and writes and, when it is the last,
    // sees every other holder's before the object goes; a holder that loads
    // the count with acquire and finds itself alone sees them too.
    void addRelaxed() { __atomic_add_fetch(&m_value, 1, __ATOMIC_RELAXED); }
    bool decrAcquireRelease() { return __atomic_sub_fetch(&m_value, 1, __ATOMIC_ACQ_REL) == 0; }
    long loadAcquire() const { return __atomic_load_n(&m_value, __ATOMIC_ACQUIRE); }
    void storeRelaxed(long value) { __atomic_store_n(&m_value, value, __ATOMIC_RELAXED); }

private:
    // A relaxed load is the plain aligned read of the design, and keeps
    // ThreadSanitizer able to see the counter as atomic.
    long load() const { return __atomic_load_n(&m_value, __ATOMIC_RELAXED); }

    long m_value;
};

template <class T>
class TAtomicPtr {
public:
    constexpr TAtomicPtr(T* pointer = nullptr) : m_pointer(pointer) {}

    // Exchanges atomically; returns the previous pointer.
    T* swap(T* pointer) { return __atomic_exchange_n(&m_pointer, pointer, __ATOMIC_SEQ_CST); }

    T* get() const { return __atomic_load_n(&m_pointer, __ATOMIC_RELAXED); }

private:
    T* m_pointer;
};

}  // namespace z2iveroded
