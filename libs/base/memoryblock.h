// A reference-counted heap buffer of fixed capacity, the storage under
// strings and byte buffers. Its holders keep their own content length and
// pointer; when the last one lets go, the block goes back to the pool.
#pragma once

#include "libs/base/gcobject.h"

namespace z2iveroded {

class MemoryBlock : public gc::ObjectDelete {
public:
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

    // Counting for gc::Pointer. Nobody reaches a block without a reference
    // of its own (the pool holds none), so a count of 0 means a block just
    // made or taken from the pool by this thread, and a holder that finds
    // the count at 1 is alone: neither needs a locked instruction.
    bool gcAddRef(bool onlyIfAlive) const
    {
        if (!onlyIfAlive && gcCounter() == 0) {
            gcCounter().storeRelaxed(1);
            return true;
        }
        return gc::Object::gcAddRef(onlyIfAlive);
    }
    bool gcRemoveRef() const
    {
        if (gcCounter().loadAcquire() == 1) {
            gcCounter().storeRelaxed(0);
            return true;
        }
        return gc::Object::gcRemoveRef();
    }

    void gcDestroy() const override;
    const char* getClassName() const override { return "MemoryBlock"; }

private:
    unsigned int m_length;
    unsigned char* m_array;
};

}  // namespace z2iveroded
