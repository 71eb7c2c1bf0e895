// The copy-on-write array made storable, and Strings, the storable array of
// Strings. The stored forms are those of the storable lists: positionally an
// unsigned int count then the items, keyed one value per item under the item
// key ("element"). Loading empties the array under its lock first: copies
// made before keep their items.
#pragma once

#include "libs/base/array.h"
#include "libs/base/imutex.h"
#include "libs/base/serializelist.h"

namespace z2iveroded {

template <class T, class M>
class SerializeArray : public Array<T, M>, public ISerialize {
public:
    SerializeArray() : m_itemKey("element") {}
    // Copies share the items as Array copies do, and copy the item key.
    SerializeArray(const SerializeArray&) = default;
    SerializeArray& operator=(const SerializeArray&) = default;

    void write(IReader& reader) override
    {
        this->clear();
        detail::loadItems<T>(reader, [this](const T& item) { this->add(item); });
    }
    void write(IKeyReader& reader) override
    {
        this->clear();
        detail::loadItems<T>(reader, m_itemKey, [this](const T& item) { this->add(item); });
    }
    void read(IWriter& writer) const override { detail::saveItems(*this, writer); }
    void read(IKeyWriter& writer) const override { detail::saveItems(*this, writer, m_itemKey); }

private:
    String m_itemKey;
};

class Strings : public SerializeArray<String, NoMutex> {
};

}  // namespace z2iveroded
