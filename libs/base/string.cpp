/*
 * Implements a string as a pointer and a length, with an optional reference to the memory block
 * that holds the characters. Text given without a block is only borrowed and must outlive its use
 * by the string; copy, clone and the Memory constructor put the bytes into a new block. The
 * characters need no NUL behind them until str() is asked for one, and reserveSlow gives room for
 * appending only in a block that no other string refers to.
 */
#include "libs/base/string.h"

#include "libs/base/check.h"
#include "libs/base/memory.h"
#include "libs/base/memoryblockpool.h"

#include <cstring>

namespace z2iveroded {

String::String(const char* text) : m_length(0), m_block(), m_string(text)
{
    // Checked before the length is taken, as strlen must not get a null pointer.
    stopUnless(m_string != nullptr, "m_string");
    m_length = z2iveroded::length(text);
}

String::String(const char* data, unsigned int n) : m_length(n), m_block(), m_string(data)
{
    stopUnless(m_string != nullptr, "m_string");
}

String::String(const char* data, unsigned int n, gc::Pointer<MemoryBlock>& block)
    : m_length(n), m_block(block), m_string(data)
{
    stopUnless(m_string != nullptr, "m_string");
}

String::String(const char* data, unsigned int n, MemoryBlock* block)
    : m_length(n), m_block(block), m_string(data)
{
    stopUnless(m_string != nullptr, "m_string");
}

// The cast keeps the index from going negative where char is signed: the byte 0xE9 gives 233 and
// so entry 466.
String::String(char c)
    : m_length(1), m_block(), m_string(&ms_character[2 * static_cast<unsigned char>(c)])
{
}

String::String(const Memory& memory) : String()
{
    if (!memory.empty()) {
        adopt(stringCreateBlock(reinterpret_cast<const char*>(memory.array()), memory.length()),
              memory.length());
    }
}

String& String::operator=(char c)
{
    return *this = String(c);
}

void String::adopt(MemoryBlock* block, unsigned int length)
{
    m_block = block;
    m_string = reinterpret_cast<const char*>(block->array());
    m_length = length;
}

const char* String::str() const
{
    if (m_length == 0) {
        return ms_emptyText;
    }
    if (m_string[m_length] == '\0') {
        return m_string;
    }
    // A view that does not end at a NUL: rebind to a private terminated copy.
    String* self = const_cast<String*>(this);
    // The copy is made before adopt replaces m_block, as the old block may hold the characters
    // being copied.
    self->adopt(stringCreateBlock(m_string, m_length), m_length);
    stopUnless(m_string != nullptr, "m_string");
    return m_string;
}

String String::clone() const
{
    if (m_length == 0) {
        return null;
    }
    return copy(m_string, m_length);
}

void String::clear()
{
    if (m_length == 0) {
        return;
    }
    m_length = 0;
    m_string = ms_emptyText;
    m_block.clear();
}

char* String::reserveSlow(unsigned int n)
{
    if (n == 0) {
        n = 1;
    }
    MemoryBlock* block = m_block.uget();
    // Writing in place needs a block without other references and a string that starts at its
    // first byte; a view into the middle gets a new block.
    bool owned = block != nullptr && block->gcRef() <= 1 &&
                 m_string == reinterpret_cast<const char*>(block->array());
    if (owned) {
        // The NUL needs one byte beyond n: with 5 characters in a block of 8, n = 2 fits and puts
        // it at index 7, while n = 3 resizes the block to 9.
        if (block->length() - m_length <= n) {
            block->resize(m_length + n + 1);
            m_string = reinterpret_cast<const char*>(block->array());
        }
    } else {
        adopt(stringCreateBlock(m_string, m_length, m_length + n), m_length);
    }
    stopUnless(m_string != nullptr, "m_string");
    char* content = const_cast<char*>(m_string);
    content[m_length + n] = '\0';
    return content + m_length;
}

void String::resize(unsigned int n)
{
    // Shrinking changes only the length: "hello" cut to 2 has an l at index 2, so the next str()
    // makes a terminated copy.
    if (n > m_length) {
        reserve(n - m_length);
    }
    m_length = n;
}

bool String::equals(const char* data, unsigned int n) const
{
    return m_length == n && std::memcmp(m_string, data, n) == 0;
}

bool String::equals(const char* text) const
{
    return equals(text, z2iveroded::length(text));
}

bool String::equals(const String& other) const
{
    return this == &other || equals(other.m_string, other.m_length);
}

bool String::operator<(const String& other) const
{
    return compare(this, &other) < 0;
}

bool String::operator>(const String& other) const
{
    return compare(this, &other) > 0;
}

MemoryBlock* stringCreateBlock(const char* text, unsigned int n)
{
    return stringCreateBlock(text, n, n);
}

MemoryBlock* stringCreateBlock(const char* text, unsigned int n, unsigned int capacity)
{
    // One byte is added for the NUL; n must not exceed capacity.
    MemoryBlock* block = memoryBlockPool.create(stringComputeSize(capacity) + 1);
    char* bytes = reinterpret_cast<char*>(block->array());
    if (n != 0) {
        std::memcpy(bytes, text, n);
    }
    bytes[n] = '\0';
    return block;
}

MemoryBlock* stringCreateBlock(unsigned int n)
{
    MemoryBlock* block = memoryBlockPool.create(stringComputeSize(n) + 1);
    block->array()[n] = '\0';
    return block;
}

String global(const char* text)
{
    return String(text);
}

String global(const char* data, unsigned int n)
{
    return String(data, n);
}

String copy(const char* text)
{
    return copy(text, length(text));
}

String copy(const char* data, unsigned int n)
{
    if (n == 0) {
        return String();
    }
    MemoryBlock* block = stringCreateBlock(data, n);
    return String(reinterpret_cast<const char*>(block->array()), n, block);
}

unsigned int length(const char* text)
{
    return static_cast<unsigned int>(std::strlen(text));
}

int compare(const char* a, const char* b, unsigned int n)
{
    return n == 0 ? 0 : std::memcmp(a, b, n);
}

bool equals(const char* a, const char* b, unsigned int n)
{
    return compare(a, b, n) == 0;
}

int compare(const String* a, const String* b)
{
    // Length decides first, so this is no dictionary order: "z" stands before "ab", and bytes are
    // compared only between equal lengths.
    if (a->length() != b->length()) {
        return a->length() > b->length() ? 1 : -1;
    }
    return compare(a->array(), b->array(), a->length());
}

}  // namespace z2iveroded
