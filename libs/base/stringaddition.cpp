/*
 * Joins strings in two stages: the + operators store their operands as parts in a chain of blocks,
 * and the bytes are copied when the chain is turned into a String or appended to one. A block
 * knows the length of its own parts and the length from itself to the end of the chain, so the
 * first block can tell the whole size before any copying. Adding changes blocks in place, so
 * StringAddition::add() first copies a chain that has another holder.
 */
#include "libs/base/stringaddition.h"

#include <utility>

namespace z2iveroded {

StringAdditionBlock::StringAdditionBlock() : m_count(0), m_next(), m_totalLength(0), m_blockLength(0)
{
}

StringAdditionBlock::StringAdditionBlock(const String& a) : StringAdditionBlock()
{
    m_parts[0] = a;
    m_count = 1;
    m_totalLength = m_blockLength = a.length();
}

StringAdditionBlock::StringAdditionBlock(const String& a, const String& b) : StringAdditionBlock()
{
    m_parts[0] = a;
    m_parts[1] = b;
    m_count = 2;
    m_totalLength = m_blockLength = a.length() + b.length();
}

StringAdditionBlock::~StringAdditionBlock()
{
    gc::Pointer<StringAdditionBlock> next = std::move(m_next);
    // The link is moved out of a block before the block is released, so its own destructor finds
    // nothing to follow. A block with another holder ends the loop, and the chain from there on
    // stays alive.
    while (next.valid() && next->gcRef() == 1) {
        gc::Pointer<StringAdditionBlock> after = std::move(next->m_next);
        next = std::move(after);
    }
}

void StringAdditionBlock::add(const String& s)
{
    StringAdditionBlock* block = this;
    for (;;) {
        // s ends up behind each block on this walk, so each total grows, even that of a full last
        // block when s goes into a new one.
        block->m_totalLength += s.length();
        if (!block->m_next.valid()) {
            break;
        }
        block = block->m_next.uget();
    }
    if (block->m_count < ms_maxParts) {
        block->m_parts[block->m_count++] = s;
        block->m_blockLength += s.length();
    } else {
        block->m_next = new StringAdditionBlock(s);
    }
}

void StringAdditionBlock::add(gc::Pointer<StringAdditionBlock> other)
{
    if (!other.valid()) {
        return;
    }
    StringAdditionBlock* block = this;
    for (;;) {
        // other's total must be read here, before the move below empties other. It has to be a
        // separate chain, or the link would close a loop.
        block->m_totalLength += other->m_totalLength;
        if (!block->m_next.valid()) {
            break;
        }
        block = block->m_next.uget();
    }
    block->m_next = std::move(other);
}

void StringAdditionBlock::toString(String& out) const
{
    if (m_totalLength == 0) {
        return;
    }
    // The only growth of out; every append below finds its room reserved.
    out.reserve(m_totalLength);
    for (const StringAdditionBlock* block = this; block != nullptr; block = block->m_next.uget()) {
        // m_blockLength stops the append at the filled parts. This overload writes into the
        // reserved room even when out is empty; append(const String&) would replace an empty out
        // by the part.
        out.append(block->m_parts, block->m_blockLength);
    }
}

String StringAdditionBlock::toString() const
{
    String out;
    toString(out);
    return out;
}

bool StringAdditionBlock::exclusive() const
{
    for (const StringAdditionBlock* block = this; block != nullptr; block = block->m_next.uget()) {
        // A later block can have a holder outside the chain too, so testing the first one is not
        // enough.
        if (block->gcRef() > 1) {
            return false;
        }
    }
    return true;
}

gc::Pointer<StringAdditionBlock> StringAdditionBlock::copyChain() const
{
    gc::Pointer<StringAdditionBlock> first;
    StringAdditionBlock* last = nullptr;
    for (const StringAdditionBlock* block = this; block != nullptr; block = block->m_next.uget()) {
        StringAdditionBlock* copy = new StringAdditionBlock();
        for (unsigned int i = 0; i < block->m_count; ++i) {
            copy->m_parts[i] = block->m_parts[i];
        }
        copy->m_count = block->m_count;
        copy->m_totalLength = block->m_totalLength;
        copy->m_blockLength = block->m_blockLength;
        // first owns the head and each copied block owns the next, so last can be a plain pointer.
        if (last == nullptr) {
            first = copy;
        } else {
            last->m_next = copy;
        }
        last = copy;
    }
    return first;
}

StringAddition::StringAddition(const String& a, const String& b)
    : m_first(new StringAdditionBlock(a, b))
{
}

void StringAddition::add(const String& s)
{
    // After a handle is copied, two handles hold the first block, so the one that is extended
    // moves to its own chain.
    if (!m_first->exclusive()) {
        m_first = m_first->copyChain();
    }
    m_first->add(s);
}

void StringAddition::toString(String& out) const
{
    m_first->toString(out);
}

String StringAddition::toString() const
{
    return m_first->toString();
}

String::String(const StringAddition& addition) : String()
{
    addition.toString(*this);
}

String& String::append(const StringAddition& addition)
{
    addition.toString(*this);
    return *this;
}

StringAddition operator+(const String& a, const String& b)
{
    return StringAddition(a, b);
}

StringAddition operator+(const String& a, const char* b)
{
    return StringAddition(a, String(b));
}

StringAddition operator+(const char* a, const String& b)
{
    return StringAddition(copy(a), b);
}

StringAddition operator+(const String& a, char b)
{
    return StringAddition(a, String(b));
}

StringAddition operator+(char a, const String& b)
{
    return StringAddition(String(a), b);
}

// a is taken by value: a temporary hands over its chain, which then grows in place, while a named
// handle is copied and add() sees a second holder. Ten Strings joined from left to right fill one
// block with 8 parts and a second with 2.
StringAddition operator+(StringAddition a, const String& b)
{
    a.add(b);
    return a;
}

StringAddition operator+(StringAddition a, const char* b)
{
    a.add(String(b));
    return a;
}

StringAddition operator+(StringAddition a, char b)
{
    a.add(String(b));
    return a;
}

}  // namespace z2iveroded
