/*
 * Keeps the content between m_begin and m_end of one allocation and handles the cases the inline
 * methods cannot. makeRoom and prepend fill a new allocation completely before swapping it in, so
 * a throwing new changes nothing. reset runs when drop empties the queue.
 */
#include "libs/base/bytequeue.h"

#include <climits>

namespace z2iveroded {

unsigned char* ByteQueue::makeRoom(unsigned int n)
{
    const unsigned int size = length();
    stopUnless(n <= UINT_MAX - size, "n <= UINT_MAX - size");
    // With a capacity of 100 and 40 bytes held, a request for 50 slides the content to the start;
    // with 60 bytes held it allocates 200.
    if (m_capacity - size >= n && size <= m_capacity / 2) {
        // Half the allocation or more is free: moving the rest is cheaper
        // than a new allocation, and happens at most once per half.
        std::memmove(m_bytes.get(), array(), size);
    } else {
        const unsigned int doubled = m_capacity <= UINT_MAX / 2 ? 2 * m_capacity : UINT_MAX;
        const unsigned int capacity = std::max(doubled, size + n);
        std::unique_ptr<unsigned char[]> bytes(new unsigned char[capacity]);
        if (size > 0) {
            std::memcpy(bytes.get(), array(), size);
        }
        m_bytes = std::move(bytes);
        m_capacity = capacity;
    }
    m_begin = 0;
    m_end = size;
    return m_bytes.get() + m_end;
}

void ByteQueue::prepend(const unsigned char* data, unsigned int n)
{
    if (n == 0) {
        return;
    }
    const unsigned int size = length();
    stopUnless(n <= UINT_MAX - size, "n <= UINT_MAX - size");
    if (m_begin >= n) {
        m_begin -= n;
        std::memcpy(m_bytes.get() + m_begin, data, n);
        return;
    }
    // The new allocation has no slack, so the next non-empty append goes through makeRoom.
    std::unique_ptr<unsigned char[]> bytes(new unsigned char[size + n]);
    std::memcpy(bytes.get(), data, n);
    if (size > 0) {
        std::memcpy(bytes.get() + n, array(), size);
    }
    m_bytes = std::move(bytes);
    m_capacity = size + n;
    m_begin = 0;
    m_end = size + n;
}

void ByteQueue::reset()
{
    m_begin = 0;
    m_end = 0;
    if (m_capacity > ms_keptCapacity) {
        m_bytes.reset();
        m_capacity = 0;
    }
}

}  // namespace z2iveroded
