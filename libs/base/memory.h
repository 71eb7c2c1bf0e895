// The byte buffer: raw bytes with the sharing rules of String. Copies,
// ranges and buffers made from strings share one pooled block; a buffer
// copies its bytes into a block of its own before it writes into a block
// that another holder can see. A Memory value is not synchronised.
#pragma once

#include "libs/base/gcpointer.h"
#include "libs/base/memoryblock.h"
#include "libs/base/string.h"

namespace z2iveroded {

class Memory {
public:
    // The shared empty buffer (no block, null data pointer).
    static const Memory null;

    constexpr Memory() : m_block(), m_data(nullptr), m_length(0) {}
    Memory(const Memory&) = default;
    // Shares the string's block and bytes.
    Memory(const String& string);
    // The concatenation built once as a String, whose block it shares.
    Memory(const StringAddition& addition);
    // A view of n bytes inside the given block (one more reference).
    Memory(const unsigned char* data, unsigned int n, gc::Pointer<MemoryBlock>& block);
    ~Memory() = default;

    Memory& operator=(const Memory&) = default;
    Memory& operator=(const String& string);

    unsigned char* array() const { return m_data; }
    unsigned int size() const { return m_length; }
    unsigned int length() const { return m_length; }
    bool empty() const { return m_length == 0; }
    // No bounds test: positions below the length only.
    unsigned char operator[](unsigned int pos) const { return m_data[pos]; }

    // Views sharing the block; the caller keeps pos + n within the length.
    Memory range(unsigned int pos, unsigned int n) const;
    Memory range(unsigned int pos) const { return range(pos, m_length - pos); }

    // Room for n more bytes plus one behind the content; returns the first
    // free byte. Afterwards this buffer is the sole holder of its block.
    unsigned char* reserve(unsigned int n);
    void resize(unsigned int n);

    void append(unsigned char byte);
    void append(unsigned int n, unsigned char byte);
    // The source must not lie inside this buffer's own block.
    void append(const unsigned char* data, unsigned int n);
    void append(const Memory& other);
    void append(const String& string);
    void append(const Memory& a, const Memory& b);
    Memory& operator+=(const Memory& other)
    {
        append(other);
        return *this;
    }

    // Writes the byte at pos, copying first when the bytes are not this
    // buffer's alone. A pos at or past the length stops the process (check
    // "pos < m_length").
    void setAt(unsigned int pos, unsigned char byte);
    void clear();
    Memory clone() const;
    // Two lower-case hex digits per byte.
    String toHex() const;

    const gc::Pointer<MemoryBlock>& block() const { return m_block; }

private:
    void share(const gc::Pointer<MemoryBlock>& block, const unsigned char* data, unsigned int n);

    gc::Pointer<MemoryBlock> m_block;
    unsigned char* m_data;
    unsigned int m_length;
};

// The other operand shared when one is empty, otherwise a new buffer a + b.
Memory operator+(const Memory& a, const Memory& b);

}  // namespace z2iveroded
