// Task<T>: a thread that runs one member function of a reference-counted
// object, and keeps that object alive while it runs: run() takes a
// reference, which the thread drops when the function returns or throws.
// When that is the last reference, the object (and the Task it owns) is
// destroyed on the Task's own thread, which ends without it.
// The console's writer thread is a Task.
#pragma once

#include "libs/base/autoptr.h"
#include "libs/base/gcpointer.h"
#include "libs/base/thread.h"

namespace z2iveroded {

template <class T>
class Task : public Thread {
public:
    Task(const String& name, T& object, void (T::*method)(), Thread::Priority priority, bool synchro)
        : Thread(name, priority, synchro), m_object(object), m_method(method)
    {
    }
    ~Task() override { join(static_cast<unsigned long>(-1)); }

    // Starts the thread; returns once it runs. Call it from one thread at
    // a time, while the thread is not running.
    void run()
    {
        m_pointer = &m_object;
        Thread::run(false);
    }

protected:
    void main() override
    {
        gc::AutoClear<T> release(m_pointer);
        (m_object.*m_method)();
    }

private:
    gc::Pointer<T> m_pointer;
    T& m_object;
    void (T::*m_method)();
};

}  // namespace z2iveroded
