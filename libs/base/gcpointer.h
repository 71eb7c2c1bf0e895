// gc::Pointer holds one reference to a gc::Object; the release of the last
// reference destroys the object through its gcDestroy(). A Pointer is one
// pointer wide and not synchronised: share objects between threads through
// separate Pointers.
#pragma once

#include "libs/base/gcobject.h"

namespace z2iveroded {
namespace gc {

template <class T>
class Pointer {
public:
    constexpr Pointer() : m_object(nullptr) {}
    Pointer(T* object) : m_object(object) { addRef(object); }
    Pointer(const Pointer& other) : m_object(other.m_object) { addHeldRef(m_object); }
    // Takes the other's reference; the other is left null.
    Pointer(Pointer&& other) noexcept : m_object(other.m_object) { other.m_object = nullptr; }
    template <class U>
    Pointer(const Pointer<U>& other) : m_object(other.uget()) { addHeldRef(m_object); }
    ~Pointer() { release(); }

    Pointer& operator=(const Pointer& other)
    {
        set(other.m_object);
        return *this;
    }
    Pointer& operator=(Pointer&& other) noexcept
    {
        if (this != &other) {
            T* old = m_object;
            m_object = other.m_object;
            other.m_object = nullptr;
            releaseObject(old);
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
        if (object == m_object) {
            return;
        }
        addRef(object);
        T* old = m_object;
        m_object = object;
        releaseObject(old);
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
    // Counting goes through T, so that a class may count faster than
    // gc::Object does (MemoryBlock).
    static void addRef(T* object)
    {
        if (object != nullptr) {
            object->gcAddRef(false);
        }
    }

    // Another Pointer holds the object.
    static void addHeldRef(T* object)
    {
        if (object != nullptr) {
            object->gcAddHeldRef();
        }
    }

    // Whoever runs gcDestroy() finds this Pointer already null.
    void release()
    {
        T* old = m_object;
        m_object = nullptr;
        releaseObject(old);
    }

    static void releaseObject(T* object)
    {
        if (object == nullptr) {
            return;
        }
        if (object->gcRemoveRef()) {
            object->gcDestroy();
        }
    }

    T* m_object;
};

}  // namespace gc
}  // namespace z2iveroded
