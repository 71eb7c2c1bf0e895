// Intrusive reference counting: a shared object carries its own count, and
// the release that brings it to 0 calls gcDestroy(), which decides how the
// object goes away (deleted at once, returned to a pool, or disposed later).
#pragma once

#include "libs/base/arch/atomic_gcc.h"

namespace z2iveroded {
namespace gc {

class Object;

// How a gc::Pointer counts its references to the objects of a class: a
// class names its rules in the member type GcCounting, and Pointer takes
// every reference through them. These are gc::Object's: every change is one
// locked instruction, from any count, so a holder of a raw pointer may add
// a reference at any time (also a weak one, with gcAddRef(true)). A class
// with rules of its own (MemoryBlock) keeps its gc::Object base private, so
// that nothing counts its objects by these.
struct SharedCounting {
    // A Pointer given a raw pointer: the object may be new or held already.
    static void addRef(const Object* object);
    // A Pointer copied from another that holds the object.
    static void addHeldRef(const Object* object);
    // True when that was the last reference.
    static bool removeRef(const Object* object);
};

class Object {
public:
    using GcCounting = SharedCounting;

    constexpr Object() : m_gcRef(0) {}
    // A copy is a new object: it starts unreferenced.
    Object(const Object&) : m_gcRef(0) {}
    Object& operator=(const Object&) { return *this; }

    // Called once, when the last reference is released.
    virtual void gcDestroy() const = 0;
    virtual const char* getClassName() const = 0;
    virtual ~Object() {}

    // Adds a reference. With onlyIfAlive set, an object whose count is 0 is
    // left alone and the result is false.
    bool gcAddRef(bool onlyIfAlive) const
    {
        if (onlyIfAlive) {
            return addRefIfAlive();
        }
        m_gcRef.addRelaxed();
        return true;
    }
    // Adds a reference to an object the caller holds one of already, so
    // the count is above 0 and no class needs to look at it first.
    void gcAddHeldRef() const { m_gcRef.addRelaxed(); }
    // True when the count reached 0.
    bool gcRemoveRef() const { return m_gcRef.decrAcquireRelease(); }
    // The count, loaded with acquire: a holder that finds 1 is alone and
    // may write in place, since the release of every former co-holder
    // (its reads of the shared content included) happens before that load.
    long gcRef() const { return m_gcRef.loadAcquire(); }

    static void throwIfNull(const Object* object);
    [[noreturn]] static void throwNullException();

protected:
    // For classes whose counting rules are their own (MemoryBlock).
    AtomicCounter& gcCounter() const { return m_gcRef; }

private:
    // A compare-and-swap loop: the count must not leave 0 once it is there.
    bool addRefIfAlive() const;

    mutable AtomicCounter m_gcRef;
};

inline void SharedCounting::addRef(const Object* object)
{
    object->gcAddRef(false);
}

inline void SharedCounting::addHeldRef(const Object* object)
{
    object->gcAddHeldRef();
}

inline bool SharedCounting::removeRef(const Object* object)
{
    return object->gcRemoveRef();
}

// Deletes the object when its last reference goes.
class ObjectDelete : public Object {
public:
    void gcDestroy() const override { delete this; }
};

// Deferred deletion: the object is deleted on the "recycle" event manager's
// thread, not on the thread that releases its last reference. The process
// waits at exit (up to 10 s) for such objects still referenced.
class ObjectDispose : public Object {
public:
    ObjectDispose();
    ObjectDispose(const ObjectDispose&);
    ObjectDispose& operator=(const ObjectDispose&) = default;

    // Deletes at once on the recycle thread, else queues the deletion there.
    void gcDestroy() const override;
};

}  // namespace gc
}  // namespace z2iveroded
