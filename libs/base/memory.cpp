/*
 * Implements copy-on-write for the byte buffer: copies and ranges take another reference to a
 * block, and bytes move when a buffer is about to write. Appending and growing go through
 * reserve(), which leaves this buffer the sole holder and returns the place to write; setAt() gets
 * private bytes through clone(). The length changes only after reserve(), which reads the old one.
 */
#include "libs/base/memory.h"

#include "libs/base/check.h"
#include "libs/base/memoryblockpool.h"

#include <cstdio>
#include <cstring>

namespace z2iveroded {

namespace {

const unsigned char emptyText[1] = {0};

}  // namespace

Memory::Memory(const String& string) : Memory()
{
    *this = string;
}

Memory::Memory(const StringAddition& addition) : Memory(addition.toString())
{
}

Memory::Memory(const unsigned char* data, unsigned int n, gc::Pointer<MemoryBlock>& block)
    : m_block(block), m_data(const_cast<unsigned char*>(data)), m_length(n)
{
}

Memory& Memory::operator=(const String& string)
{
    share(string.block(), reinterpret_cast<const unsigned char*>(string.array()), string.length());
    return *this;
}

void Memory::share(const gc::Pointer<MemoryBlock>& block, const unsigned char* data, unsigned int n)
{
    m_block = block;
    m_data = const_cast<unsigned char*>(data);
    m_length = n;
}

Memory Memory::range(unsigned int pos, unsigned int n) const
{
    Memory view;
    view.share(m_block, m_data + pos, n);
    return view;
}

unsigned char* Memory::reserve(unsigned int n)
{
    unsigned int total = m_length + n + 1;
    MemoryBlock* block = m_block.uget();
    // Sole ownership is not enough to grow in place: a view that starts further into its block is
    // copied instead.
    if (block != nullptr && block->gcRef() <= 1 && m_data == block->array()) {
        // One byte stays spare behind the content: with 60 bytes in a block of 64, 4 are free, so
        // n = 3 fits and n = 4 asks for 65, which becomes 128.
        if (block->getFreeSpace(m_data, m_length) <= n) {
            block->resize(total);
            m_data = block->array();
        }
    } else {
        // The copy comes before m_block changes, as that assignment may release the block m_data
        // points into.
        MemoryBlock* own = memoryCreateBlock(m_data, m_length, total);
        m_block = own;
        m_data = own->array();
    }
    return m_data + m_length;
}

void Memory::resize(unsigned int n)
{
    if (n > m_length) {
        reserve(n - m_length);
    }
    // Shrinking keeps the block. Bytes gained by growing are not set, so the caller fills them.
    m_length = n;
}

void Memory::append(unsigned char byte)
{
    *reserve(1) = byte;
    ++m_length;
}

void Memory::append(unsigned int n, unsigned char byte)
{
    if (n == 0) {
        return;
    }
    std::memset(reserve(n), byte, n);
    m_length += n;
}

void Memory::append(const unsigned char* data, unsigned int n)
{
    if (n == 0) {
        return;
    }
    std::memcpy(reserve(n), data, n);
    m_length += n;
}

void Memory::append(const Memory& other)
{
    if (other.empty()) {
        return;
    }
    if (empty()) {
        *this = other;
        return;
    }
    // The source may share this buffer's block, which reserve() can move:
    // keep it alive and read it from its own holder.
    Memory source(other);
    append(source.array(), source.length());
}

void Memory::append(const String& string)
{
    append(Memory(string));
}

void Memory::append(const Memory& a, const Memory& b)
{
    if (a.empty() && b.empty()) {
        return;
    }
    // These holders raise the count, so when a or b is this buffer, reserve() moves to a new block
    // and the sources stay readable.
    Memory first(a);
    Memory second(b);
    unsigned char* out = reserve(first.length() + second.length());
    if (!first.empty()) {
        std::memcpy(out, first.array(), first.length());
    }
    if (!second.empty()) {
        std::memcpy(out + first.length(), second.array(), second.length());
    }
    m_length += first.length() + second.length();
}

void Memory::setAt(unsigned int pos, unsigned char byte)
{
    stopUnless(pos < m_length, "pos < m_length");
    if (!m_block.valid() || m_block->gcRef() != 1) {
        *this = clone();
    }
    m_data[pos] = byte;
}

void Memory::clear()
{
    if (m_length == 0) {
        return;
    }
    m_length = 0;
    m_data = const_cast<unsigned char*>(emptyText);
    m_block.clear();
}

Memory Memory::clone() const
{
    if (empty()) {
        return null;
    }
    Memory copy;
    // Passing the raw bytes forces a copy; append(*this) into an empty buffer would only share the
    // block.
    copy.append(m_data, m_length);
    return copy;
}

String Memory::toHex() const
{
    String hex;
    if (empty()) {
        return hex;
    }
    char* out = hex.reserve(2 * m_length);
    for (unsigned int i = 0; i < m_length; ++i) {
        // The next pair overwrites each terminating zero; bytes 0a and ff give "0aff".
        std::snprintf(out + 2 * i, 3, "%02x", m_data[i]);
    }
    hex.resize(2 * m_length);
    return hex;
}

Memory operator+(const Memory& a, const Memory& b)
{
    if (a.empty()) {
        return b;
    }
    if (b.empty()) {
        return a;
    }
    Memory sum;
    sum.append(a, b);
    return sum;
}

}  // namespace z2iveroded
