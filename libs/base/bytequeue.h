// ByteQueue: bytes added at the back and taken from the front of one
// allocation, for a stream that passes through a buffer (the TLS layer's
// ciphertext and plaintext). The front is dropped in place and the rest
// moves to the start of the allocation only when the back lacks room, so a
// steady stream costs neither allocations nor copies; an allocation of more
// than 256 KiB is freed once the queue is empty, so a burst does not keep
// its memory.
//
// Not thread-safe: the owner locks. Lengths are 32-bit; a call that would
// make the content longer than 4 GiB - 1 stops the process, and so does
// dropping more than the content. The operations that allocate throw
// std::bad_alloc and then leave the queue as it was.
#pragma once

#include "libs/base/check.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace z2iveroded {

class ByteQueue {
public:
    ByteQueue() = default;
    ByteQueue(const ByteQueue&) = delete;
    ByteQueue& operator=(const ByteQueue&) = delete;

    // The content, valid until the next call that adds bytes.
    const unsigned char* array() const { return m_bytes.get() + m_begin; }
    unsigned int length() const { return m_end - m_begin; }
    bool empty() const { return m_begin == m_end; }
    // The allocation's size (0 when there is none).
    unsigned int capacity() const { return m_capacity; }

    // Room for n bytes behind the content, to be written in place;
    // grow(count) then makes the first count of them content.
    unsigned char* room(unsigned int n)
    {
        return m_capacity - m_end >= n ? m_bytes.get() + m_end : makeRoom(n);
    }
    void grow(unsigned int count)
    {
        stopUnless(count <= m_capacity - m_end, "count <= m_capacity - m_end");
        m_end += count;
    }
    void append(const unsigned char* data, unsigned int n)
    {
        if (n > 0) {
            std::memcpy(room(n), data, n);
            m_end += n;
        }
    }
    // The bytes given (not from this queue), then the content; in place
    // when the dropped front has room for them.
    void prepend(const unsigned char* data, unsigned int n);

    void drop(unsigned int n)
    {
        stopUnless(n <= length(), "n <= length()");
        m_begin += n;
        if (m_begin == m_end) {
            reset();
        }
    }
    // Moves up to n bytes from the front to buffer; how many.
    unsigned int take(void* buffer, unsigned int n)
    {
        const unsigned int count = std::min(n, length());
        if (count > 0) {
            std::memcpy(buffer, array(), count);
            drop(count);
        }
        return count;
    }

private:
    static const unsigned int ms_keptCapacity = 256u << 10;

    unsigned char* makeRoom(unsigned int n);
    // Empty: the front goes back to the start, a large allocation goes.
    void reset();

    std::unique_ptr<unsigned char[]> m_bytes;
    unsigned int m_capacity = 0;
    unsigned int m_begin = 0;
    unsigned int m_end = 0;
};

}  // namespace z2iveroded
