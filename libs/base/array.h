// Array: the toolkit's growable copy-on-write array of values. Copies share
// one reference-counted ArrayBlock; every change, and every non-const access
// to an item, first gives the array a block of its own when another array
// shares it, so a write never shows through a copy. The Mutex argument is the
// array's own lock (NoMutex, InternalMutex or Mutex), taken by each operation
// for its own steps; owners that share an array between threads hold the
// public m_mutex around a lookup and the use of the item.
//
// Items are relocated by moving their bytes: an item type must stay valid
// when its bytes move to another address, and needs a default constructor
// and copy assignment.
#pragma once

#include "libs/base/gcobject.h"
#include "libs/base/gcpointer.h"
#include "libs/base/synchronize.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace z2iveroded {

// Exchanges the bytes of the n items at a with those of the n items at b; no
// constructor, assignment or destructor runs.
template <class T>
void swap(T* a, T* b, unsigned int n)
{
    unsigned char* x = reinterpret_cast<unsigned char*>(a);
    unsigned char* y = reinterpret_cast<unsigned char*>(b);
    unsigned int bytes = n * static_cast<unsigned int>(sizeof(T));
    unsigned char chunk[64];
    while (bytes > 0) {
        unsigned int step = bytes < sizeof chunk ? bytes : static_cast<unsigned int>(sizeof chunk);
        std::memcpy(chunk, x, step);
        std::memcpy(x, y, step);
        std::memcpy(y, chunk, step);
        x += step;
        y += step;
        bytes -= step;
    }
}

// Moves the item at p to p + n - 1 and every later item one place down, then
// assigns T() over the moved item, which releases what it held. n >= 1.
template <class T>
void leftshift(T* p, unsigned int n)
{
    alignas(T) unsigned char first[sizeof(T)];
    unsigned char* bytes = reinterpret_cast<unsigned char*>(p);
    std::memcpy(first, bytes, sizeof(T));
    std::memmove(bytes, bytes + sizeof(T), (n - 1) * sizeof(T));
    std::memcpy(bytes + (n - 1) * sizeof(T), first, sizeof(T));
    p[n - 1] = T();
}

// Moves the item at p + n - 1 to p and every other item one place up. n >= 1.
template <class T>
void rightshift(T* p, unsigned int n)
{
    alignas(T) unsigned char last[sizeof(T)];
    unsigned char* bytes = reinterpret_cast<unsigned char*>(p);
    std::memcpy(last, bytes + (n - 1) * sizeof(T), sizeof(T));
    std::memmove(bytes + sizeof(T), bytes, (n - 1) * sizeof(T));
    std::memcpy(bytes, last, sizeof(T));
}

// 1 when the key at b is less than the key at a, -1 when the key at a is
// less, 0 otherwise. String keys use the String order instead (string.h).
template <class T>
int compare(const T* a, const T* b)
{
    if (*b < *a) {
        return 1;
    }
    if (*a < *b) {
        return -1;
    }
    return 0;
}

// qsort with the item type's static comparator; not stable.
template <class T>
void sort(T* items, unsigned int n)
{
    if (n > 1) {
        std::qsort(static_cast<void*>(items), n, sizeof(T), T::compare);
    }
}

// Bisection with T::compare: any item equal to the key, or null. The key
// may be anything T::compare reads as the start of an item (a dictionary
// key).
// When nothing is equal, *place is where the key would go.
template <class T>
T* search(T* items, unsigned int n, const void* key, unsigned int* place = nullptr)
{
    unsigned int low = 0;
    unsigned int high = n;
    while (low < high) {
        unsigned int middle = low + (high - low) / 2;
        int order = T::compare(key, items + middle);
        if (order == 0) {
            return items + middle;
        }
        if (order < 0) {
            high = middle;
        } else {
            low = middle + 1;
        }
    }
    if (place != nullptr) {
        *place = low;
    }
    return nullptr;
}

template <class T>
T* search(T* items, unsigned int n, const T& key)
{
    return search(items, n, static_cast<const void*>(&key));
}

// The first position whose item is greater than key under T::compare.
template <class T>
unsigned int upperBound(const T* items, unsigned int n, const T& key)
{
    unsigned int low = 0;
    while (n > 0) {
        unsigned int half = n / 2;
        if (T::compare(&items[low + half], &key) <= 0) {
            low += half + 1;
            n -= half + 1;
        } else {
            n = half;
        }
    }
    return low;
}

// The items of arrays, reference-counted and shared by copies. Sorted
// insertions may leave a short sorted run of pending items behind the main
// run; settle() merges it in, and every positional operation runs on a
// settled block (the Array sees to it).
template <class T>
class ArrayBlock : public gc::ObjectDelete {
public:
    ArrayBlock()
        : m_items(nullptr), m_size(0), m_built(0), m_allocated(0), m_pending(0), m_compare(nullptr)
    {
    }
    ~ArrayBlock() override { release(m_items, m_built); }
    ArrayBlock(const ArrayBlock&) = delete;
    ArrayBlock& operator=(const ArrayBlock&) = delete;

    const char* getClassName() const override { return "ArrayBlock"; }

    void add(const T& item)
    {
        if (m_size >= m_built) {
            grow(m_size + 1);
        }
        m_items[m_size] = item;
        ++m_size;
    }

    // Adds the item to the pending run, after the pending items that are
    // not greater (or at the given place of the run, which findAny found
    // for it); merges the run in once it is long for the block's size.
    void addPending(const T& item, unsigned int place = npos)
    {
        add(item);
        T* run = m_items + (m_size - 1 - m_pending);
        unsigned int pos = place != npos ? place : z2iveroded::upperBound(run, m_pending, item);
        rightshift(run + pos, m_pending + 1 - pos);
        ++m_pending;
        m_compare = T::compare;
        if (m_pending * m_pending > m_size) {
            settle();
        }
    }

    // An item equal to the key (see search) in the main or the pending run,
    // or null with *place set to the key's place in the pending run.
    T* findAny(const void* key, unsigned int* place)
    {
        unsigned int main = m_size - m_pending;
        T* found = z2iveroded::search(m_items, main, key);
        return found != nullptr ? found : z2iveroded::search(m_items + main, m_pending, key, place);
    }

    static constexpr unsigned int npos = 0xFFFFFFFFu;

    bool settled() const { return m_pending == 0; }

    // Merges the pending run into the main run from the back, moving items
    // by their bytes: each pending item, from the last, finds its place by
    // bisection (after the equal main items) and the main items above it
    // move up in one block.
    void settle()
    {
        if (m_pending == 0) {
            return;
        }
        const size_t width = sizeof(T);
        unsigned int main = m_size - m_pending;
        std::unique_ptr<unsigned char[]> run(new unsigned char[m_pending * width]);
        unsigned char* items = reinterpret_cast<unsigned char*>(m_items);
        std::memcpy(run.get(), items + main * width, m_pending * width);
        unsigned int top = main;
        unsigned int k = m_size;
        for (unsigned int j = m_pending; j > 0; --j) {
            const unsigned char* item = run.get() + (j - 1) * width;
            unsigned int low = 0;
            unsigned int high = top;
            while (low < high) {
                unsigned int middle = low + (high - low) / 2;
                if (m_compare(items + middle * width, item) > 0) {
                    high = middle;
                } else {
                    low = middle + 1;
                }
            }
            unsigned int greater = top - low;
            k -= greater;
            std::memmove(items + k * width, items + low * width, greater * width);
            top = low;
            std::memcpy(items + --k * width, item, width);
        }
        m_pending = 0;
    }

    // Makes position i exist (default items fill the gap) and returns it.
    T& operator[](unsigned int i)
    {
        reserve(i + 1);
        if (i >= m_size) {
            m_size = i + 1;
        }
        return m_items[i];
    }
    const T& at(unsigned int i) const { return m_items[i]; }

    // Grows to n + n/5 items when fewer than n are held: the new places get
    // default items. Nothing changes when the allocation throws.
    void reserve(unsigned int n)
    {
        if (m_built < n) {
            grow(n);
        }
    }

    // A new block holding copies of the items, its capacity equal to its size.
    ArrayBlock* clone() const
    {
        std::unique_ptr<ArrayBlock> block(new ArrayBlock);
        block->m_items = static_cast<T*>(std::malloc(m_size * sizeof(T) + 1));
        if (block->m_items == nullptr) {
            throw std::bad_alloc();
        }
        block->m_allocated = m_size;
        for (unsigned int i = 0; i < m_size; ++i) {
            new (block->m_items + i) T(m_items[i]);
            block->m_built = i + 1;
        }
        block->m_size = m_size;
        block->m_pending = m_pending;
        block->m_compare = m_compare;
        return block.release();
    }

    void erase(unsigned int i)
    {
        leftshift(m_items + i, m_size - i);
        --m_size;
    }

    void sort() { z2iveroded::sort(m_items, m_size); }

    // The position of an item equal to key, m_size when there is none.
    unsigned int search(const T& key) const
    {
        T* found = z2iveroded::search(m_items, m_size, key);
        return found == nullptr ? m_size : static_cast<unsigned int>(found - m_items);
    }

    unsigned int size() const { return m_size; }
    // The items the block can hold before it grows: the built ones, default
    // items from size() on.
    unsigned int capacity() const { return m_built; }
    bool empty() const { return m_size == 0; }

private:
    // The built items grow by a fifth, but the storage under them at least
    // doubles: adding item by item then reallocates (and moves the items'
    // bytes) a logarithmic number of times, not once per few adds. Out of
    // line, so that a loop of adds keeps its values in registers.
    __attribute__((noinline)) void grow(unsigned int n)
    {
        unsigned int built = n + n / 5;
        if (built > m_allocated) {
            unsigned int allocated = built > 2 * m_allocated ? built : 2 * m_allocated;
            // realloc moves the bytes (or grows in place); on failure the
            // old storage stays as it was.
            T* items = static_cast<T*>(std::realloc(static_cast<void*>(m_items), allocated * sizeof(T)));
            if (items == nullptr) {
                throw std::bad_alloc();
            }
            m_items = items;
            m_allocated = allocated;
        }
        for (unsigned int i = m_built; i < built; ++i) {
            new (m_items + i) T;
        }
        m_built = built;
    }

    // Destroys the n items and frees their storage.
    static void release(T* items, unsigned int n)
    {
        if (items != nullptr) {
            for (unsigned int i = 0; i < n; ++i) {
                items[i].~T();
            }
            std::free(static_cast<void*>(items));
        }
    }

    T* m_items;
    unsigned int m_size;
    // Places holding built items (default ones from m_size on).
    unsigned int m_built;
    // Places allocated; those from m_built on hold no item yet.
    unsigned int m_allocated;
    unsigned int m_pending;
    // The comparator of the pending run (set by addPending only, so that
    // arrays of types without one still compile).
    int (*m_compare)(const void*, const void*);
};

template <class T, class Mutex>
class Array {
public:
    using Block = ArrayBlock<T>;

    // Names a position of an array, not an item; holds no reference and no
    // lock. Dereferencing gives the array a block of its own first when the
    // block is shared, and makes the position exist (default items fill the
    // gap). The reference stays valid until the array's block next grows, is
    // cloned, replaced or dropped. Throws NullException when the array has no
    // block.
    class Iterator {
    public:
        Iterator() : m_index(0), m_array(nullptr) {}
        Iterator(Array* array, unsigned int position) : m_index(position), m_array(array) {}

        bool operator==(const Iterator& other) const { return m_index == other.m_index; }
        bool operator!=(const Iterator& other) const { return m_index != other.m_index; }
        Iterator& operator++()
        {
            ++m_index;
            return *this;
        }
        Iterator operator++(int)
        {
            Iterator before = *this;
            ++m_index;
            return before;
        }
        T& operator*() const { return notNull(m_array)->itemForWrite(m_index); }
        T* operator->() const { return &notNull(m_array)->itemForWrite(m_index); }

        unsigned int m_index;
        Array* m_array;
    };

    // Read-only: never copies or grows the block. Throws NullException when
    // the array has no block or the position holds no item.
    class ConstIterator {
    public:
        ConstIterator() : m_index(0), m_array(nullptr) {}
        ConstIterator(const Array* array, unsigned int position) : m_index(position), m_array(array)
        {
        }

        bool operator==(const ConstIterator& other) const { return m_index == other.m_index; }
        bool operator!=(const ConstIterator& other) const { return m_index != other.m_index; }
        ConstIterator& operator++()
        {
            ++m_index;
            return *this;
        }
        ConstIterator operator++(int)
        {
            ConstIterator before = *this;
            ++m_index;
            return before;
        }
        const T& operator*() const { return notNull(m_array)->itemForRead(m_index); }
        const T* operator->() const { return &notNull(m_array)->itemForRead(m_index); }

        unsigned int m_index;
        const Array* m_array;
    };

    Array() = default;
    Array(const Array& other) : m_mutex(), m_block(other.sharedBlock()) {}
    Array& operator=(const Array& other)
    {
        if (&other != this) {
            m_block = other.sharedBlock();
        }
        return *this;
    }
    ~Array() = default;

    void add(const T& item)
    {
        TSynchronize<Mutex> guard(m_mutex);
        Block* block = m_block.uget();
        if (block == nullptr || block->gcRef() > 1 || !block->settled()) {
            block = blockForAdd();
        }
        block->add(item);
    }

    // Removes the item at the position; later items move one place down and
    // the iterator then names the one that followed. A position at or past
    // the end changes nothing. An emptied array drops its block.
    void erase(Iterator& position)
    {
        TSynchronize<Mutex> guard(m_mutex);
        if (!m_block || position.m_index >= m_block->size()) {
            return;
        }
        Block* block = ownBlock();
        block->settle();
        block->erase(position.m_index);
        if (block->empty()) {
            m_block.clear();
        }
    }

    // Sorts with the item type's compare; not stable.
    void sort()
    {
        TSynchronize<Mutex> guard(m_mutex);
        if (m_block) {
            Block* block = ownBlock();
            block->settle();
            block->sort();
        }
    }

    // Only this array lets the block go; copies keep their items.
    void clear()
    {
        TSynchronize<Mutex> guard(m_mutex);
        m_block.clear();
    }

    unsigned int size() const
    {
        TSynchronize<Mutex> guard(m_mutex);
        return m_block ? m_block->size() : 0;
    }
    bool empty() const { return size() == 0; }

    Iterator begin()
    {
        TSynchronize<Mutex> guard(m_mutex);
        return m_block ? Iterator(this, 0) : Iterator();
    }
    ConstIterator begin() const
    {
        TSynchronize<Mutex> guard(m_mutex);
        return m_block ? ConstIterator(this, 0) : ConstIterator();
    }
    Iterator end()
    {
        TSynchronize<Mutex> guard(m_mutex);
        return m_block ? Iterator(this, m_block->size()) : Iterator();
    }
    ConstIterator end() const
    {
        TSynchronize<Mutex> guard(m_mutex);
        return m_block ? ConstIterator(this, m_block->size()) : ConstIterator();
    }

    // Item-wise comparisons (arrays of String): an array without a block
    // counts as empty; < and > are lexicographic, a shorter prefix first.
    bool operator!=(const Array& other) const { return compareWith(other, false) != 0; }
    bool operator<(const Array& other) const { return compareWith(other, true) < 0; }
    bool operator>(const Array& other) const { return compareWith(other, true) > 0; }

    mutable Mutex m_mutex;

protected:
    // Adds the item after every item that is not greater, keeping the
    // items sorted (copy on write as add): it waits in the pending run,
    // merged in by the next positional access. place is the one findForWrite
    // reported, or npos.
    void addSorted(const T& item, unsigned int place = Block::npos)
    {
        TSynchronize<Mutex> guard(m_mutex);
        if (!m_block) {
            m_block = new Block;
        }
        ownBlock()->addPending(item, place);
    }

    // The position of an item equal to key, or size() (end()).
    Iterator findItem(const T& key)
    {
        TSynchronize<Mutex> guard(m_mutex);
        Block* block = settledBlock();
        return block != nullptr ? Iterator(this, block->search(key)) : Iterator();
    }

    // Under m_mutex, with copy on write: the item equal to the key (anything
    // T::compare reads as the start of an item), valid until the next change
    // or positional access; or null with *place set for addSorted.
    T* findForWrite(const void* key, unsigned int* place)
    {
        *place = Block::npos;
        return m_block ? ownBlock()->findAny(key, place) : nullptr;
    }

private:
    // A default iterator names no array.
    template <class A>
    static A* notNull(A* array)
    {
        if (array == nullptr) {
            gc::Object::throwNullException();
        }
        return array;
    }

    // Only settled blocks are shared, so only a sole holder's block ever
    // has pending items.
    gc::Pointer<Block> sharedBlock() const
    {
        TSynchronize<Mutex> guard(m_mutex);
        settledBlock();
        return m_block;
    }

    // The block with its pending items merged in, or null. Merging changes
    // no observable content, so const readers may do it. Under m_mutex.
    Block* settledBlock() const
    {
        Block* block = m_block.uget();
        if (block != nullptr) {
            block->settle();
        }
        return block;
    }

    // A new block, or the block cloned first when another holder shares
    // it, settled. Under m_mutex; out of line as grow().
    __attribute__((noinline)) Block* blockForAdd()
    {
        if (!m_block) {
            m_block = new Block;
        }
        Block* block = ownBlock();
        block->settle();
        return block;
    }

    // The block, cloned first when another holder shares it. Under m_mutex,
    // with a block.
    Block* ownBlock()
    {
        if (m_block->gcRef() > 1) {
            m_block = m_block->clone();
        }
        return m_block.uget();
    }

    T& itemForWrite(unsigned int i)
    {
        TSynchronize<Mutex> guard(m_mutex);
        if (!m_block) {
            gc::Object::throwNullException();
        }
        Block* block = ownBlock();
        block->settle();
        return (*block)[i];
    }

    const T& itemForRead(unsigned int i) const
    {
        TSynchronize<Mutex> guard(m_mutex);
        Block* block = settledBlock();
        if (block == nullptr || i >= block->size()) {
            gc::Object::throwNullException();
        }
        return block->at(i);
    }

    // Negative, 0 or positive; with ordered false only equality is decided.
    int compareWith(const Array& other, bool ordered) const
    {
        Synchronize2 both(m_mutex, other.m_mutex);
        settledBlock();
        other.settledBlock();
        unsigned int mine = m_block ? m_block->size() : 0;
        unsigned int theirs = other.m_block ? other.m_block->size() : 0;
        if (!ordered && mine != theirs) {
            return 1;
        }
        for (unsigned int i = 0; i < mine && i < theirs; ++i) {
            const T& a = m_block->at(i);
            const T& b = other.m_block->at(i);
            if (a != b) {
                return !ordered || a < b ? -1 : 1;
            }
        }
        return mine == theirs ? 0 : (mine < theirs ? -1 : 1);
    }

    gc::Pointer<Block> m_block;
};

}  // namespace z2iveroded
