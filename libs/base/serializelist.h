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

template <class T>
class List : public std::list<T>, public ISerialize {
public:
    List() : m_itemKey("element") {}
    explicit List(const String& itemKey) : m_itemKey(itemKey) {}

    void write(IReader& reader) override
    {
        this->clear();
        detail::loadItems<T>(reader, [this](const T& item) { this->push_back(item); });
    }
    void write(IKeyReader& reader) override
    {
        this->clear();
        detail::loadItems<T>(reader, m_itemKey, [this](const T& item) { this->push_back(item); });
    }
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

    void write(IReader& reader) override
    {
        this->clear();
        detail::loadItems<T>(reader, [this](const T& item) { this->push_back(item); });
    }
    void write(IKeyReader& reader) override
    {
        this->clear();
        detail::loadItems<T>(reader, m_itemKey, [this](const T& item) { this->push_back(item); });
    }
    void read(IWriter& writer) const override { detail::saveItems(*this, writer); }
    void read(IKeyWriter& writer) const override { detail::saveItems(*this, writer, m_itemKey); }

private:
    String m_itemKey;
};

}  // namespace z2iveroded
