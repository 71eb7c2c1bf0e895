// The standard list and vector made storable, so that a record can hold a
// list as one member and load or save it in one call. Positionally a list is
// an unsigned int count followed by its items; keyed, each item is one value
// under the item key ("element" unless the owner gives another), without a
// count. Items load and save with the reader's and writer's operation for
// their type.
#pragma once

#include "libs/base/serialize.h"
#include "libs/base/string.h"

#include <list>
#include <vector>

namespace z2iveroded {
namespace detail {

// The four operations shared by every storable sequence. The loads hand
// each item to add, in order; the caller empties the sequence first.
template <class T, class Add>
void loadItems(IReader& reader, Add add)
{
    unsigned int count = 0;
    reader.read(count);
    for (unsigned int i = 0; i < count; ++i) {
        T item;
        reader.read(item);
        add(item);
    }
}

template <class T, class Add>
void loadItems(IKeyReader& reader, const String& itemKey, Add add)
{
    const unsigned int count = reader.size(itemKey);
    for (unsigned int i = 0; i < count; ++i) {
        T item;
        reader[itemKey].read(item);
        add(item);
    }
}

// The count, then the items; the end is asked for again before each item.
template <class Sequence>
void saveItems(const Sequence& items, IWriter& writer)
{
    writer.write(static_cast<unsigned int>(items.size()));
    for (auto it = items.begin(); it != items.end(); ++it) {
        writer.write(*it);
    }
}

template <class Sequence>
void saveItems(const Sequence& items, IKeyWriter& writer, const String& itemKey)
{
    for (auto it = items.begin(); it != items.end(); ++it) {
        writer[itemKey].write(*it);
    }
}

}  // namespace detail

namespace detail {

// A standard sequence that stores itself item by item.
template <class Sequence>
class StorableSequence : public Sequence, public ISerialize {
public:
    using Item = typename Sequence::value_type;

    StorableSequence() : m_itemKey("element") {}
    explicit StorableSequence(const String& itemKey) : m_itemKey(itemKey) {}

    void write(IReader& reader) override
    {
        this->clear();
        loadItems<Item>(reader, [this](const Item& item) { this->push_back(item); });
    }
    void write(IKeyReader& reader) override
    {
        this->clear();
        loadItems<Item>(reader, m_itemKey, [this](const Item& item) { this->push_back(item); });
    }
    void read(IWriter& writer) const override { saveItems(*this, writer); }
    void read(IKeyWriter& writer) const override { saveItems(*this, writer, m_itemKey); }

private:
    String m_itemKey;
};

}  // namespace detail

template <class T>
class List : public detail::StorableSequence<std::list<T>> {
public:
    using detail::StorableSequence<std::list<T>>::StorableSequence;
};

template <class T>
class Vector : public detail::StorableSequence<std::vector<T>> {
public:
    using detail::StorableSequence<std::vector<T>>::StorableSequence;
};

}  // namespace z2iveroded
