/*
 * Makes a block when its size class has none cached, and on return swaps it into the class's slot,
 * deleting the one it displaces.
 */
#include "libs/base/memoryblockpool.h"

#include "libs/base/check.h"

#include <cstring>

namespace z2iveroded {

MemoryBlockPool::~MemoryBlockPool()
{
    for (auto& slot : m_slots) {
        delete static_cast<MemoryBlock*>(slot.swap(nullptr));
    }
}

MemoryBlock* MemoryBlockPool::createNew(unsigned int n)
{
    // The checks belong to create(), and their messages name it.
    unsigned int upperSize = computeSize(n);
    // Stops n = 0 and a wrapped rounding alike: 4294967295 + 63 wraps to 62, which the mask turns
    // into 0.
    stopUnless(upperSize != 0, "upperSize", "create");
    stopUnless(upperSize >= n, "upperSize >= size", "create");
    return new MemoryBlock(upperSize);
}

void MemoryBlockPool::destroy(const MemoryBlock* block)
{
    unsigned int capacity = block->length();
    if (capacity < 64 || capacity > 64 * MBP_POOLSIZE + 63 || capacity % 64 != 0) {
        delete block;
        return;
    }
    // Capacity 192 gives slot 2, where create() looks for 129 to 192 bytes.
    unsigned int i = capacity / 64 - 1;
    stopUnless(i < MBP_POOLSIZE, "i < MBP_POOLSIZE");
    delete static_cast<MemoryBlock*>(m_slots[i].swap(const_cast<MemoryBlock*>(block)));
}

MemoryBlock* memoryCreateBlock(const unsigned char* source, unsigned int count, unsigned int size)
{
    MemoryBlock* block = memoryBlockPool.create(memoryComputeSize(size));
    // An empty buffer may pass a null source, which memcpy must not get even for 0 bytes.
    if (count != 0) {
        std::memcpy(block->array(), source, count);
    }
    return block;
}

}  // namespace z2iveroded
