// Dict and StringDict: maps kept as sorted copy-on-write arrays of key and
// value pairs (DictItem), looked up by bisection. Every key occurs at most
// once. String keys order shorter first, then by bytes. Writing a value
// (insert, the reference operator[] returns, an iterator) gives the
// dictionary a block of its own first, so copies never see it. Each
// operation locks m_mutex for its own steps only: threads sharing a
// dictionary hold m_mutex around a lookup and the change that follows.
#pragma once

#include "libs/base/sortedarray.h"
#include "libs/base/string.h"

namespace z2iveroded {

// One key and value; the key comes first, so a pointer to the item is also
// a pointer to its key. Scalar keys and values of a new item are zero.
template <class K, class V>
class DictItem {
public:
    DictItem() : key(), value() {}
    DictItem(const K& k, const V& v) : key(k), value(v) {}
    explicit DictItem(const K& k) : key(k), value() {}

    // qsort/bsearch comparator over the keys.
    static int compare(const void* a, const void* b)
    {
        return z2iveroded::compare(static_cast<const K*>(a), static_cast<const K*>(b));
    }

    K key;
    V value;
};

template <class K, class V, class Mutex>
class Dict : public SortedArray<DictItem<K, V>, Mutex> {
public:
    using Item = DictItem<K, V>;
    using Iterator = typename SortedArray<Item, Mutex>::Iterator;
    using SortedArray<Item, Mutex>::find;

    Iterator find(const K& key) { return this->find(Item(key)); }

    // The value of the key, added with a default value when absent.
    V& operator[](const K& key) { return (*this)[Item(key)]; }
    // The same with a ready item, whose value is stored when its key is
    // absent.
    V& operator[](const Item& item)
    {
        TSynchronize<Mutex> guard(this->m_mutex);
        Iterator found = find(item);
        if (found == this->end()) {
            this->add(item);
            found = find(item);
        }
        return found->value;
    }

    // Replaces the value of an existing key, or adds the key.
    void insert(const K& key, const V& value)
    {
        TSynchronize<Mutex> guard(this->m_mutex);
        unsigned int place;
        Item* found = this->findForWrite(&key, &place);  // an item starts with its key
        if (found == nullptr) {
            this->addSorted(Item(key, value), place);
        } else {
            found->value = value;
        }
    }
};

// A Dict with String keys, also looked up by NUL-terminated text. A key
// added through operator[](const char*) keeps viewing the caller's text,
// which must outlive the dictionary's hold on it (literals).
template <class V, class Mutex>
class StringDict : public Dict<String, V, Mutex> {
public:
    using Base = Dict<String, V, Mutex>;
    using Iterator = typename Base::Iterator;
    using Base::find;
    using Base::operator[];

    V& operator[](const char* text) { return Base::operator[](global(text)); }
    Iterator find(const char* text) { return Base::find(global(text)); }
};

}  // namespace z2iveroded
