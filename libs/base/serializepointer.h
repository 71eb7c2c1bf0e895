// A reference-counted pointer to one storable object, itself storable: it
// saves the object it holds (nothing when null) and, when loading while null,
// first creates a T with its default constructor. Keyed, the object is the
// value under the key "gc". T derives from gc::Object and ISerialize.
#pragma once

#include "libs/base/gcpointer.h"
#include "libs/base/serialize.h"

namespace z2iveroded {
namespace gc {

template <class T>
class SerializePointer : public Pointer<T>, public ISerialize {
public:
    SerializePointer() = default;
    SerializePointer(T* object) : Pointer<T>(object) {}
    SerializePointer(const SerializePointer&) = default;
    SerializePointer& operator=(const SerializePointer&) = default;
    SerializePointer& operator=(T* object)
    {
        Pointer<T>::operator=(object);
        return *this;
    }

    void write(IReader& reader) override { reader.read(static_cast<ISerialize&>(held())); }
    void write(IKeyReader& reader) override { reader["gc"].read(static_cast<ISerialize&>(held())); }
    void read(IWriter& writer) const override
    {
        if (this->valid()) {
            writer.write(static_cast<const ISerialize&>(*this->uget()));
        }
    }
    void read(IKeyWriter& writer) const override
    {
        if (this->valid()) {
            writer["gc"].write(static_cast<const ISerialize&>(*this->uget()));
        }
    }

private:
    // The held object, created first when there is none.
    T& held()
    {
        if (!this->valid()) {
            Pointer<T>::operator=(new T());
        }
        return *this->uget();
    }
};

}  // namespace gc
}  // namespace z2iveroded
