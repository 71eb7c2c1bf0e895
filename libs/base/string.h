// The byte string of the whole system: a small value (length, shared block,
// data pointer). Its bytes live in a reference-counted pooled MemoryBlock or,
// without a block, in memory it does not own (a literal, a static table, the
// bytes of another String it views). Copies and pieces share bytes; a write
// first makes them private when anybody else could see them. Strings order
// shorter first, then by bytes. A String object is not synchronised.
#pragma once

#include "libs/base/gcpointer.h"
#include "libs/base/memoryblock.h"

#include <array>

namespace z2iveroded {

class Memory;

namespace detail {

constexpr std::array<char, 512> makeCharacterTable()
{
    std::array<char, 512> table{};
    for (unsigned int c = 0; c < 256; ++c) {
        table[2 * c] = static_cast<char>(c);
    }
    return table;
}

}  // namespace detail

class String {
public:
    static constexpr unsigned int npos = 0xFFFFFFFFu;
    // The shared empty String; an ordinary empty String in every respect.
    static const String null;

    constexpr String() : m_length(0), m_block(), m_string(ms_emptyText) {}
    // Views: no copy, no block. The bytes must outlive the String.
    String(const char* text);
    String(const char* data, unsigned int n);
    // A view of n bytes inside an existing block (one more reference).
    String(const char* data, unsigned int n, gc::Pointer<MemoryBlock>& block);
    // Adopts a block just made by stringCreateBlock (its first reference).
    String(const char* data, unsigned int n, MemoryBlock* block);
    // One-character String from the static table: no allocation.
    String(char c);
    // Copies the bytes into a new block (never shares the buffer's block).
    explicit String(const Memory& memory);
    String(const String&) = default;
    String& operator=(const String&) = default;
    String& operator=(char c);
    ~String() = default;

    unsigned int length() const { return m_length; }
    unsigned int size() const { return m_length; }
    bool empty() const { return m_length == 0; }
    // Content bytes, not necessarily NUL-terminated.
    const char* array() const { return m_string; }
    unsigned int end() const { return npos; }

    // The byte at pos, or 0 at or past the end.
    char operator[](unsigned int pos) const { return pos < m_length ? m_string[pos] : '\0'; }

    // NUL-terminated text of the content; rebinds a view whose next byte is
    // not NUL to a private copy.
    const char* str() const;
    String clone() const;
    void clear();

    // Makes room for n more bytes behind the content and returns a writable
    // pointer to the first of them; the length does not change. Copies first
    // unless this String is the sole holder of a block that it starts.
    char* reserve(unsigned int n);
    void resize(unsigned int n);

    bool equals(const char* data, unsigned int n) const;
    bool equals(const char* text) const;
    bool equals(const String& other) const;
    bool operator==(const char* text) const { return equals(text); }
    bool operator==(const String& other) const { return equals(other); }
    bool operator!=(const char* text) const { return !equals(text); }
    bool operator!=(const String& other) const { return !equals(other); }
    // Shorter first, then memcmp; there is no <= or >=.
    bool operator<(const String& other) const;
    bool operator>(const String& other) const;

    // The block under the bytes, or null for a view of unowned memory.
    const gc::Pointer<MemoryBlock>& block() const { return m_block; }

private:
    static constexpr char ms_emptyText[1] = {'\0'};

public:
    // Entry c (bytes 2c and 2c + 1) holds the byte c and a NUL. Built at
    // compile time, so one-character Strings work before any constructor.
    static constexpr std::array<char, 512> ms_character = detail::makeCharacterTable();

private:
    void adopt(MemoryBlock* block, unsigned int length);

    unsigned int m_length;
    gc::Pointer<MemoryBlock> m_block;
    const char* m_string;
};

// Pooled blocks for String content, one byte longer than asked for the NUL.
MemoryBlock* stringCreateBlock(const char* text, unsigned int n);
MemoryBlock* stringCreateBlock(const char* text, unsigned int n, unsigned int capacity);
MemoryBlock* stringCreateBlock(unsigned int n);
inline unsigned int stringComputeSize(unsigned int n)
{
    return n;
}

// Views of bytes that outlive the String; the byte after them must be readable.
String global(const char* text);
String global(const char* data, unsigned int n);
// A private copy in a new pooled block.
String copy(const char* text);
String copy(const char* data, unsigned int n);

unsigned int length(const char* text);
int compare(const char* a, const char* b, unsigned int n);
bool equals(const char* a, const char* b, unsigned int n);
// The String order as a three-way result: 1 or -1 by length, else memcmp.
int compare(const String* a, const String* b);

String toString(unsigned int value);

}  // namespace z2iveroded
