// Scope guards that release what a scope owns when it ends, also by an
// exception: AutoDelete deletes an object, AutoDeleteArray an array,
// AutoDispose calls dispose(), AutoGeneric calls a chosen member function
// and gc::AutoClear drops a gc::Pointer's reference. A null pointer makes
// the guard do nothing. Guards are never copied (a copy would release twice).
#pragma once

#include "libs/base/gcpointer.h"

namespace z2iveroded {

template <class T>
class AutoDelete {
public:
    explicit AutoDelete(T* object) : m_object(object) {}
    ~AutoDelete() { delete m_object; }
    AutoDelete(const AutoDelete&) = delete;
    AutoDelete& operator=(const AutoDelete&) = delete;

    // No null test.
    T* operator->() const { return m_object; }
    // Hands ownership back to the caller: the guard forgets the object.
    void release() { m_object = nullptr; }

private:
    T* m_object;
};

// For arrays allocated with new[].
template <class T>
class AutoDeleteArray {
public:
    explicit AutoDeleteArray(T* array) : m_array(array) {}
    ~AutoDeleteArray() { delete[] m_array; }
    AutoDeleteArray(const AutoDeleteArray&) = delete;
    AutoDeleteArray& operator=(const AutoDeleteArray&) = delete;

private:
    T* m_array;
};

// Calls dispose() on the object; the guard does not delete it.
template <class T>
class AutoDispose {
public:
    explicit AutoDispose(T* object) : m_object(object) {}
    ~AutoDispose()
    {
        if (m_object != nullptr) {
            m_object->dispose();
        }
    }
    AutoDispose(const AutoDispose&) = delete;
    AutoDispose& operator=(const AutoDispose&) = delete;

private:
    T* m_object;
};

// Calls a member function without arguments on the object; its result, of
// type R, is ignored.
template <class T, class R = void>
class AutoGeneric {
public:
    AutoGeneric(T* object, R (T::*method)()) : m_object(object), m_method(method) {}
    ~AutoGeneric()
    {
        if (m_object != nullptr) {
            (m_object->*m_method)();
        }
    }
    AutoGeneric(const AutoGeneric&) = delete;
    AutoGeneric& operator=(const AutoGeneric&) = delete;

private:
    T* m_object;
    R (T::*m_method)();
};

namespace gc {

// Clears the Pointer when the scope ends; the Pointer must outlive the guard.
template <class T>
class AutoClear {
public:
    explicit AutoClear(Pointer<T>& pointer) : m_pointer(&pointer) {}
    ~AutoClear() { m_pointer->clear(); }
    AutoClear(const AutoClear&) = delete;
    AutoClear& operator=(const AutoClear&) = delete;

private:
    Pointer<T>* m_pointer;
};

}  // namespace gc
}  // namespace z2iveroded
