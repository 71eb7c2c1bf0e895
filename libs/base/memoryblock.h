// A reference-counted heap buffer of fixed capacity, the storage under
// strings and byte buffers. Its holders keep their own content length and
// pointer; when the last one lets go, the block goes back to the pool.
//
// Counting. Nobody reaches a block without a reference of its own: the pool
// holds none, and create() hands a block to one caller, whose first
// gc::Pointer adopts it. So a count of 0 means a block just made or taken
// from the pool by this thread, and a holder that finds the count at 1 is
// alone: neither the first reference nor the last needs a locked
// instruction. The types keep that rule:
// - the gc::Object base is private, so nobody takes a weak reference
//   (gcAddRef(true)) or adds one from a count they did not hold, not even
//   through a base pointer or a gc::Pointer to a base;
// - gc::Pointer counts blocks by MemoryBlock::Counting (GcCounting);
// - a Pointer made from a raw block adopts it: a block whose count is not 0
//   stops the process (check "gcRef() == 0"), so no block is adopted twice.
#pragma once

#include "libs/base/check.h"
#include "libs/base/gcobject.h"

namespace z2iveroded {

class MemoryBlock : private gc::ObjectDelete {
public:
    // How gc::Pointer counts blocks (see above).
    struct Counting {
        // Adopts a fresh block: its first reference.
        static void addRef(const MemoryBlock* block);
        // One more reference from a holder.
        static void addHeldRef(const MemoryBlock* block);
        // True when that was the last reference.
        static bool removeRef(const MemoryBlock* block);
    };
    using GcCounting = Counting;

    explicit MemoryBlock(unsigned int capacity);
    ~MemoryBlock() override;
    MemoryBlock(const MemoryBlock&) = delete;
    MemoryBlock& operator=(const MemoryBlock&) = delete;

    unsigned char* array() const { return m_array; }
    unsigned int length() const { return m_length; }

    // Grows only, to the pool's size class of n; the content is kept.
    void resize(unsigned int n);

    // Room left behind len bytes of content that start at p inside this block.
    unsigned int getFreeSpace(const unsigned char* p, unsigned int len) const;

    // The count, loaded with acquire (see gc::Object).
    using gc::Object::gcRef;
    void gcDestroy() const override;
    const char* getClassName() const override { return "MemoryBlock"; }

private:
    unsigned int m_length;
    unsigned char* m_array;
};

inline void MemoryBlock::Counting::addRef(const MemoryBlock* block)
{
    AtomicCounter& count = block->gcCounter();
    // The one load the first reference makes anyway.
    stopUnless(count == 0, "gcRef() == 0", "adopt");
    count.storeRelaxed(1);
}

inline void MemoryBlock::Counting::addHeldRef(const MemoryBlock* block)
{
    block->gcAddHeldRef();
}

inline bool MemoryBlock::Counting::removeRef(const MemoryBlock* block)
{
    AtomicCounter& count = block->gcCounter();
    // Alone: no other holder is left to add or drop a reference meanwhile.
    if (count.loadAcquire() == 1) {
        count.storeRelaxed(0);
        return true;
    }
    return block->gcRemoveRef();
}

}  // namespace z2iveroded
