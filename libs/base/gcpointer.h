// gc::Pointer holds one reference to a gc::Object; the release of the last
// reference destroys the object through its gcDestroy(). A Pointer is one
// pointer wide and not synchronised: share objects between threads through
// separate Pointers. It counts by the rules that the held class names in
// its GcCounting type (gc::SharedCounting unless the class says otherwise).
#pragma once

#include "libs/base/gcobject.h"

#include <type_traits>

namespace z2iveroded {
namespace gc {

// The counting rules of T (const or not).
template <class T>
using CountingOf = typename std::remove_cv_t<T>::GcCounting;

template <class T>
class Pointer {
public:
    constexpr Pointer() : m_object(nullptr) {}
    // Takes a reference from a raw pointer by T's rules (a memory block
    // must be fresh: see MemoryBlock).
    Pointer(T* object) : m_object(object) { addRef(object); }
    Pointer(const Pointer& other) : m_object(other.m_object) { addHeldRef(m_object); }
    // Takes the other's reference; the other is left null.
    Pointer(Pointer&& other) noexcept : m_object(other.m_object) { other.m_object = nullptr; }
    template <class U, class = std::enable_if_t<std::is_convertible<U*, T*>::value>>
    Pointer(const Pointer<U>& other) : m_object(other.uget())
    {
        static_assert(std::is_same<CountingOf<T>, CountingOf<U>>::value,
                      "a Pointer to a base must count as the held class does");
        addHeldRef(m_object);
    }
    ~Pointer() { release(); }

    // The same add as the copy constructor: the other Pointer holds the
    // object, so its count is above 0.
    Pointer& operator=(const Pointer& other)
    {
        if (other.m_object != m_object) {
            addHeldRef(other.m_object);
            replace(other.m_object);
        }
        return *this;
    }
    Pointer& operator=(Pointer&& other) noexcept
    {
        if (this != &other) {
            T* object = other.m_object;
            other.m_object = nullptr;
            replace(object);
        }
        return *this;
    }
    Pointer& operator=(T* object)
    {
        set(object);
        return *this;
    }
    Pointer& operator=(T& object)
    {
        set(&object);
        return *this;
    }

    // The new reference is taken before the old one is released, so that
    // assigning something the held object keeps alive (p = p->next) is safe.
    void set(T* object)
    {
        if (object != m_object) {
            addRef(object);
            replace(object);
        }
    }

    void clear() { release(); }

    T* operator->() const { return get(); }
    T& operator*() const { return *get(); }
    T* get() const
    {
        if (m_object == nullptr) {
            Object::throwNullException();
        }
        return m_object;
    }
    T* uget() const { return m_object; }
    T* handle() const { return m_object; }

    bool valid() const { return m_object != nullptr; }
    explicit operator bool() const { return valid(); }

private:
    static void addRef(T* object)
    {
        if (object != nullptr) {
            CountingOf<T>::addRef(object);
        }
    }

    // Another Pointer holds the object.
    static void addHeldRef(T* object)
    {
        if (object != nullptr) {
            CountingOf<T>::addHeldRef(object);
        }
    }

    // Holds object, whose reference is already taken, and releases the
    // old one after that.
    void replace(T* object)
    {
        T* old = m_object;
        m_object = object;
        releaseObject(old);
    }

    // Whoever runs gcDestroy() finds this Pointer already null.
    void release() { replace(nullptr); }

    static void releaseObject(T* object)
    {
        if (object == nullptr) {
            return;
        }
        if (CountingOf<T>::removeRef(object)) {
            object->gcDestroy();
        }
    }

    T* m_object;
};

}  // namespace gc
}  // namespace z2iveroded
