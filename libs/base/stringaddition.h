// The result of + on strings: a chain of blocks that collects the parts
// (shared Strings, no byte copied) and becomes one String on conversion,
// with one reservation of the whole length. Built and converted within one
// expression on one thread.
#pragma once

#include "libs/base/gcpointer.h"
#include "libs/base/string.h"

namespace z2iveroded {

// Up to eight parts of a chain, and the link to the next block.
class StringAdditionBlock : public gc::ObjectDelete {
public:
    static constexpr unsigned int ms_maxParts = 8;

    explicit StringAdditionBlock(const String& a);
    StringAdditionBlock(const String& a, const String& b);
    // Frees the blocks after it in a loop, not by recursion.
    ~StringAdditionBlock() override;
    StringAdditionBlock(const StringAdditionBlock&) = delete;
    StringAdditionBlock& operator=(const StringAdditionBlock&) = delete;

    const char* getClassName() const override { return "StringAdditionBlock"; }

    // Called on the first block: adds s at the end of the chain.
    void add(const String& s);
    // Links another chain after the last block of this one.
    void add(gc::Pointer<StringAdditionBlock> other);
    // Appends the concatenation of the chain to out.
    void toString(String& out) const;
    String toString() const;

    // The whole result's length when called on the first block.
    unsigned int totalLength() const { return m_totalLength; }
    // Whether nothing but the chain itself holds the blocks after this one
    // (and the caller this one): the chain may then grow in place.
    bool exclusive() const;
    // A new chain with the same parts (the parts' bytes stay shared).
    gc::Pointer<StringAdditionBlock> copyChain() const;

private:
    StringAdditionBlock();

    String m_parts[ms_maxParts];
    unsigned int m_count;
    gc::Pointer<StringAdditionBlock> m_next;
    unsigned int m_totalLength;
    unsigned int m_blockLength;
};

// A handle on a chain. Copies share the chain; extending a chain that
// another handle also holds first copies it, so what a kept handle converts
// to never changes behind its back.
class StringAddition {
public:
    StringAddition(const String& a, const String& b);
    StringAddition(const StringAddition&) = default;
    StringAddition(StringAddition&&) = default;
    StringAddition& operator=(const StringAddition&) = default;
    StringAddition& operator=(StringAddition&&) = default;
    ~StringAddition() = default;

    void add(const String& s);
    // Appends the concatenation to out.
    void toString(String& out) const;
    String toString() const;

private:
    gc::Pointer<StringAdditionBlock> m_first;
};

// Texts on the right are viewed, not copied: they must outlive the
// conversion. A text on the left is copied.
StringAddition operator+(const String& a, const String& b);
StringAddition operator+(const String& a, const char* b);
StringAddition operator+(const char* a, const String& b);
StringAddition operator+(const String& a, char b);
StringAddition operator+(char a, const String& b);
// Extends the left chain: in place for a temporary, on a copy for a chain
// that is still held elsewhere.
StringAddition operator+(StringAddition a, const String& b);
StringAddition operator+(StringAddition a, const char* b);
StringAddition operator+(StringAddition a, char b);

}  // namespace z2iveroded
