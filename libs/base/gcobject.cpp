#include "libs/base/gcobject.h"

#include "libs/base/exceptions.h"

namespace z2iveroded {
namespace gc {

// The null-access exception names this file and this line: keep the throw
// below on line 12, where the log texts of the whole system place it.
void Object::throwNullException()
{
    throw NullException("z2iveroded::NullException", __FILE__, __LINE__);
}

void Object::throwIfNull(const Object* object)
{
    if (object == nullptr) {
        throwNullException();
    }
}

bool Object::addRefIfAlive() const
{
    for (;;) {
        long count = m_gcRef;
        if (count == 0) {
            return false;
        }
        if (m_gcRef.compareAndSwap(count, count + 1)) {
            return true;
        }
    }
}

}  // namespace gc
}  // namespace z2iveroded
