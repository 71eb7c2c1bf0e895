#include "libs/base/memoryblock.h"

#include "libs/base/memoryblockpool.h"

#include <cstdlib>
#include <new>

namespace z2iveroded {

namespace {

// The pool leaves allocation failures open; a null buffer would be written
// through later, so fail the way operator new does.
unsigned char* checked(void* bytes)
{
    if (bytes == nullptr) {
        throw std::bad_alloc();
    }
    return static_cast<unsigned char*>(bytes);
}

}  // namespace

MemoryBlock::MemoryBlock(unsigned int capacity)
    : m_length(capacity), m_array(checked(std::malloc(capacity == 0 ? 1 : capacity)))
{
}

MemoryBlock::~MemoryBlock()
{
    std::free(m_array);
}

void MemoryBlock::resize(unsigned int n)
{
    if (m_length >= n) {
        return;
    }
    unsigned int size = MemoryBlockPool::computeSize(n);
    m_array = checked(std::realloc(m_array, size));
    m_length = size;
}

unsigned int MemoryBlock::getFreeSpace(const unsigned char* p, unsigned int len) const
{
    if (p < m_array) {
        return 0;
    }
    unsigned int offset = static_cast<unsigned int>(p - m_array);
    if (static_cast<unsigned long>(offset) + len >= m_length) {
        return 0;
    }
    return m_length - (offset + len);
}

void MemoryBlock::gcDestroy() const
{
    memoryBlockPool.destroy(this);
}

}  // namespace z2iveroded
