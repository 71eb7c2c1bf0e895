// SortedArray: a copy-on-write Array whose items stand in the ascending
// order of the item type's static compare, looked up by bisection. Equal
// items may occur; find returns any one of them.
#pragma once

#include "libs/base/array.h"

namespace z2iveroded {

template <class T, class Mutex>
class SortedArray : public Array<T, Mutex> {
public:
    using Iterator = typename Array<T, Mutex>::Iterator;

    // Inserts the item at its place in the order (after equal items).
    void add(const T& item) { this->addSorted(item); }

    // An item equal to the given one, or end() when there is none.
    Iterator find(const T& item) { return this->findItem(item); }
};

}  // namespace z2iveroded
