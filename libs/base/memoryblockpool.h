// The process-wide cache of memory blocks: one free block per size class of
// 64 to 8192 bytes (steps of 64). No lock: each slot changes by one atomic
// exchange. The pool is constant-initialised, so it works before any
// constructor of the process has run.
#pragma once

#include "libs/base/arch/atomic_gcc.h"
#include "libs/base/memoryblock.h"

namespace z2iveroded {

class MemoryBlockPool {
public:
    static constexpr unsigned int MBP_POOLSIZE = 128;

    constexpr MemoryBlockPool() : m_slots() {}
    ~MemoryBlockPool();
    MemoryBlockPool(const MemoryBlockPool&) = delete;
    MemoryBlockPool& operator=(const MemoryBlockPool&) = delete;

    // A block of at least n bytes, owned by the caller. n = 0, or n so large
    // that the rounding wraps, stops the process (checks "upperSize",
    // "upperSize >= size").
    MemoryBlock* create(unsigned int n)
    {
        // n - 1 wraps for n = 0, which is thus kept away from the slots and
        // stopped by the size assertion of the new block's path.
        if (n - 1 < 64 * MBP_POOLSIZE) {
            if (void* cached = m_slots[(n - 1) / 64].swap(nullptr)) {
                return static_cast<MemoryBlock*>(cached);
            }
        }
        return createNew(n);
    }
    // Caches the block in its size class or deletes it.
    void destroy(const MemoryBlock* block);

    // The smallest multiple of 64 not below n (32-bit arithmetic).
    static constexpr unsigned int computeSize(unsigned int n) { return (n + 63u) & ~63u; }

private:
    // The new block of the size class of n, when none is cached.
    MemoryBlock* createNew(unsigned int n);

    TAtomicPtr<void> m_slots[MBP_POOLSIZE];
};

extern MemoryBlockPool memoryBlockPool;

// The byte buffer's sizing: exactly what it asks for; the pool rounds up.
inline unsigned int memoryComputeSize(unsigned int n)
{
    return n;
}

// A pooled block of at least size bytes holding a copy of count bytes of source.
MemoryBlock* memoryCreateBlock(const unsigned char* source, unsigned int count, unsigned int size);

}  // namespace z2iveroded
