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

MemoryBlock* MemoryBlockPool::create(unsigned int n)
{
    // n - 1 wraps for n = 0, which is thus kept away from the slots and
    // stopped by the size assertion below.
    if (n - 1 < 64 * MBP_POOLSIZE) {
        unsigned int i = (n - 1) / 64;
        if (void* cached = m_slots[i].swap(nullptr)) {
            return static_cast<MemoryBlock*>(cached);
        }
    }
    unsigned int upperSize = computeSize(n);
    stopUnless(upperSize != 0, "upperSize");
    stopUnless(upperSize >= n, "upperSize >= size");
    return new MemoryBlock(upperSize);
}

void MemoryBlockPool::destroy(const MemoryBlock* block)
{
    unsigned int capacity = block->length();
    if (capacity < 64 || capacity > 64 * MBP_POOLSIZE + 63 || capacity % 64 != 0) {
        delete block;
        return;
    }
    unsigned int i = capacity / 64 - 1;
    stopUnless(i < MBP_POOLSIZE, "i < MBP_POOLSIZE");
    delete static_cast<MemoryBlock*>(m_slots[i].swap(const_cast<MemoryBlock*>(block)));
}

MemoryBlock* memoryCreateBlock(const unsigned char* source, unsigned int count, unsigned int size)
{
    MemoryBlock* block = memoryBlockPool.create(memoryComputeSize(size));
    if (count != 0) {
        std::memcpy(block->array(), source, count);
    }
    return block;
}

}  // namespace z2iveroded
