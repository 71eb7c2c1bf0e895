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

// The four operations shared by every storable sequence. Loading empties the
// sequence first.
template <class Sequence>
void loadItems(Sequence& items, IReader& reader)
{
    items.clear();
    unsigned int count = 0;
    reader.read(count);
    for (unsigned int i = 0; i < count; ++i) {
        typename Sequence::value_type item;
        reader.read(item);
        items.push_back(item);
    }
}

template <class Sequence>
void loadItems(Sequence& items, IKeyReader& reader, const String& itemKey)
{
    items.clear();
    const unsigned int count = reader.size(itemKey);
    for (unsigned int i = 0; i < count; ++i) {
        typename Sequence::value_type item;
        reader[itemKey].read(item);
        items.push_back(item);
    }
}

template <class Sequence>
void saveItems(const Sequence& items, IWriter& writer)
{
    writer.write(static_cast<unsigned int>(items.size()));
    for (const auto& item : items) {
        writer.write(item);
    }
}

template <class Sequence>
void saveItems(const Sequence& items, IKeyWriter& writer, const String& itemKey)
{
    for (const auto& item : items) {
        writer[itemKey].write(item);
    }
}

}  // namespace detail

template <class T>
class List : public std::list<T>, public ISerialize {
public:
    List() : m_itemKey("element") {}
    explicit List(const String& itemKey) : m_itemKey(itemKey) {}

    void write(IReader& reader) override { detail::loadItems(*this, reader); }
    void write(IKeyReader& reader) override { detail::loadItems(*this, reader, m_itemKey); }
    void read(IWriter& writer) const override { detail::saveItems(*this, writer); }
    void read(IKeyWriter& writer) const override { detail::saveItems(*this, writer, m_itemKey); }

private:
    String m_itemKey;
};

template <class T>
class Vector : public std::vector<T>, public ISerialize {
public:
    Vector() : m_itemKey("element") {}
    explicit Vector(const String& itemKey) : m_itemKey(itemKey) {}

    void write(IReader& reader) override { detail::loadItems(*this, reader); }
    void write(IKeyReader& reader) override { detail::loadItems(*this, reader, m_itemKey); }
    void read(IWriter& writer) const override { detail::saveItems(*this, writer); }
    void read(IKeyWriter& writer) const override { detail::saveItems(*this, writer, m_itemKey); }

private:
    String m_itemKey;
};

}  // namespace z2iveroded
