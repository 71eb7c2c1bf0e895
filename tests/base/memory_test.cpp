/*
 * Checks a byte buffer that shares a reference-counted block with its copies, its ranges and the
 * Strings it came from, and copies the bytes before a write that others could see. The contents
 * alone would not show whether a copy was made, so the tests also compare data pointers, block
 * addresses and gcRef counts. Further tests cover growth in place, buffers without a block, and
 * hex output.
 */
#include "libs/base/memory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace z2iveroded {
namespace {

const unsigned char* bytes(const char* text)
{
    return reinterpret_cast<const unsigned char*>(text);
}

std::string text(const Memory& m)
{
    return std::string(reinterpret_cast<const char*>(m.array()), m.length());
}

// Appending to a new buffer gives it a block of its own with one holder. For "" nothing is
// appended, and the result has no block at all.
Memory owned(const char* content)
{
    Memory m;
    m.append(bytes(content), static_cast<unsigned int>(std::char_traits<char>::length(content)));
    return m;
}

TEST(Memory, DefaultIsEmptyWithoutStorage)
{
    Memory m;
    // Appending zero bytes allocates nothing, so the buffer still has a null array and no block.
    m.append(bytes("x"), 0);
    m.append(0u, 'x');
    EXPECT_EQ(nullptr, m.array());
    EXPECT_EQ(0u, m.length());
    EXPECT_EQ(0u, m.size());
    EXPECT_TRUE(m.empty());
    EXPECT_FALSE(m.block().valid());
    EXPECT_EQ(nullptr, Memory::null.array());
    EXPECT_TRUE(Memory::null.empty());
}

TEST(Memory, SharesAStringsBytesAndCopiesOnWrite)
{
    const String s = copy("abc");
    Memory m(s);
    EXPECT_EQ(3u, m.length());
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(s.array()), m.array());
    EXPECT_EQ(s.block().uget(), m.block().uget());
    // The two holders are s and m. The append below moves m to another block, which brings the
    // count back to 1.
    EXPECT_EQ(2, s.block()->gcRef());

    m.append('d');
    EXPECT_EQ("abc", std::string(s.array(), s.length()));
    EXPECT_EQ("abcd", text(m));
    EXPECT_NE(s.block().uget(), m.block().uget());
    EXPECT_EQ(1, s.block()->gcRef());

    // A literal has no block: the buffer views the same bytes without one.
    static const char literal[] = "lit";
    Memory view;
    view = String(literal);
    EXPECT_EQ(bytes(literal), view.array());
    EXPECT_FALSE(view.block().valid());
}

TEST(Memory, StringFromMemoryCopiesTheBytes)
{
    const Memory m = owned("bytes");
    const String s(m);
    EXPECT_EQ("bytes", std::string(s.array(), s.length()));
    // A String made from a Memory copies, unlike a Memory made from a String, so the block of m
    // keeps a single holder.
    EXPECT_NE(m.block().uget(), s.block().uget());
    EXPECT_STREQ("bytes", s.str());
    EXPECT_EQ(1, m.block()->gcRef());
}

TEST(Memory, AppendingToACopyLeavesTheOriginal)
{
    const Memory original = owned("abc");
    Memory copy = original;
    EXPECT_EQ(original.array(), copy.array());
    copy.append(bytes("def"), 3);
    EXPECT_EQ("abc", text(original));
    EXPECT_EQ("abcdef", text(copy));
    EXPECT_NE(original.block().uget(), copy.block().uget());
}

TEST(Memory, SoleHolderAppendsInPlace)
{
    Memory m = owned("abc");
    const unsigned char* data = m.array();
    const MemoryBlock* block = m.block().uget();
    m.append(10u, 'x');
    m.append(bytes("yz"), 2);
    // The unchanged pointer shows that the block had spare room: 3 + 10 + 2 = 15 bytes fit without
    // a move.
    EXPECT_EQ(data, m.array());
    EXPECT_EQ(block, m.block().uget());
    EXPECT_EQ("abc" + std::string(10, 'x') + "yz", text(m));

    // Past the block's end it grows, still as the same block.
    m.append(100u, '-');
    EXPECT_EQ(block, m.block().uget());
    EXPECT_EQ(115u, m.length());
    // Strictly greater: at least one byte stays free behind the 115 in use.
    EXPECT_GT(block->length(), 115u);
}

TEST(Memory, RangesAreViewsThatCopyOnWrite)
{
    const Memory whole = owned("0123456789");
    Memory middle = whole.range(2, 3);
    EXPECT_EQ(whole.array() + 2, middle.array());
    EXPECT_EQ("234", text(middle));
    EXPECT_EQ(whole.block().uget(), middle.block().uget());
    const Memory tail = whole.range(7);
    EXPECT_EQ("789", text(tail));
    // A range may start exactly at the end, and is then empty.
    EXPECT_EQ(0u, whole.range(10).length());

    // Writing in place would put the mark over the 5 in whole, as the view ends right before it.
    middle.append('!');
    EXPECT_EQ("234!", text(middle));
    EXPECT_EQ("0123456789", text(whole));
    EXPECT_NE(whole.block().uget(), middle.block().uget());
}

TEST(Memory, RangeCopiesOnWriteEvenAsItsBlocksOnlyHolder)
{
    Memory middle = owned("0123456789").range(2, 3);
    // The temporary it was cut from is gone, so the range holds the block alone. It still may not
    // append in place, because its data starts at offset 2 and not at the start of the block.
    ASSERT_EQ(1, middle.block()->gcRef());
    const MemoryBlock* block = middle.block().uget();
    middle.append('!');
    EXPECT_NE(block, middle.block().uget());
    EXPECT_EQ(middle.block()->array(), middle.array());
    EXPECT_EQ("234!", text(middle));
}

TEST(Memory, AppendingEmptyAndToEmpty)
{
    Memory m = owned("abc");
    const unsigned char* data = m.array();
    m.append(Memory());
    m += Memory();
    m.append(String());
    m.append(Memory(), Memory());
    // None of the empty appends may copy or move the data.
    EXPECT_EQ(data, m.array());
    EXPECT_EQ("abc", text(m));

    Memory fromEmpty;
    // An empty buffer takes over the other's block instead of copying, hence the count of 2 below.
    fromEmpty.append(m);
    EXPECT_EQ(m.array(), fromEmpty.array());
    EXPECT_EQ(2, m.block()->gcRef());

    const String s = copy("str");
    Memory fromString;
    fromString.append(s);
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(s.array()), fromString.array());
}

TEST(Memory, AppendingItselfOrItsOwnRange)
{
    Memory m = owned("abc");
    // Source and target are the same bytes here, so growing must not lose them before they are
    // read.
    m.append(m);
    EXPECT_EQ("abcabc", text(m));
    m += m.range(1, 2);
    EXPECT_EQ("abcabcbc", text(m));
    // Both arguments show m as it was before the call: 8 bytes, the same 8 again and then the
    // leading a make 17.
    m.append(m, m.range(0, 1));
    EXPECT_EQ("abcabcbcabcabcbca", text(m));
}

TEST(Memory, AppendTwoBuffersAtOnce)
{
    struct Case {
        const char* start;
        const char* a;
        const char* b;
        const char* expected;
    };
    const Case cases[] = {
        {"", "ab", "cd", "abcd"},
        {"x", "ab", "", "xab"},
        {"x", "", "cd", "xcd"},
        {"x", "", "", "x"},
    };
    for (const Case& c : cases) {
        Memory m = owned(c.start);
        m.append(owned(c.a), owned(c.b));
        EXPECT_EQ(c.expected, text(m)) << c.start << "+" << c.a << "+" << c.b;
    }
}

TEST(Memory, ResizeKeepsTheBlock)
{
    Memory m = owned("12345");
    m.resize(10);
    EXPECT_EQ(10u, m.length());
    // Only the old five bytes are compared; what the added ones hold is not part of the check.
    EXPECT_EQ("12345", text(m).substr(0, 5));
    const MemoryBlock* block = m.block().uget();
    m.resize(2);
    EXPECT_EQ("12", text(m));
    EXPECT_EQ(block, m.block().uget());
}

TEST(Memory, Clear)
{
    Memory m = owned("abc");
    Memory other = m;
    m.clear();
    EXPECT_EQ(0u, m.length());
    // After clear the pointer leads to a zero byte that belongs to no block, and the reference to
    // the old block is given up.
    ASSERT_NE(nullptr, m.array());
    EXPECT_EQ(0, m.array()[0]);
    EXPECT_FALSE(m.block().valid());
    EXPECT_EQ(1, other.block()->gcRef());

    // An empty buffer is not touched: it keeps its block and data pointer.
    other.resize(0);
    const unsigned char* data = other.array();
    other.clear();
    EXPECT_EQ(data, other.array());
    EXPECT_TRUE(other.block().valid());

    Memory never;
    never.clear();
    EXPECT_EQ(nullptr, never.array());
}

TEST(Memory, CloneOwnsItsBlock)
{
    const Memory m = owned("abc");
    const Memory shared = m;
    const Memory twin = m.clone();
    EXPECT_EQ("abc", text(twin));
    EXPECT_NE(m.array(), twin.array());
    EXPECT_EQ(1, twin.block()->gcRef());

    const Memory none = Memory().clone();
    EXPECT_TRUE(none.empty());
    EXPECT_FALSE(none.block().valid());
}

TEST(Memory, SetAtCopiesUnlessTheBlockIsItsAlone)
{
    Memory m = owned("abc");
    const Memory other = m;
    // The block has two holders here, so m gets its own copy first. The next setAt finds m alone
    // and writes in place.
    m.setAt(0, 'x');
    EXPECT_EQ("xbc", text(m));
    EXPECT_EQ("abc", text(other));

    const unsigned char* data = m.array();
    m.setAt(1, 'y');
    EXPECT_EQ("xyc", text(m));
    EXPECT_EQ(data, m.array());

    static const char literal[] = "lit";
    // The braces matter: with parentheses this would declare a function named view. The literal
    // has no block, so setAt has to copy before it writes.
    Memory view{String(literal)};
    view.setAt(2, 'd');
    EXPECT_EQ("lid", text(view));
    EXPECT_STREQ("lit", literal);
}

TEST(Memory, SetAtPastTheEndStops)
{
    Memory m = owned("abc");
    // Index 3 is the first one outside a buffer of length 3. The failing call runs in a child
    // process, so the test itself goes on.
    EXPECT_DEATH(m.setAt(3, 'x'), "Assertion failed: pos < m_length ");
}

TEST(Memory, ToHex)
{
    struct Case {
        std::vector<unsigned char> input;
        const char* expected;
    };
    const Case cases[] = {
        {{0x00, 0xAB, 0x0F}, "00ab0f"},
        {{}, ""},
        {{0xFF}, "ff"},
        {std::vector<unsigned char>(40, 0x5A), "5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a"
                                               "5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a"},
    };
    for (const Case& c : cases) {
        Memory m;
        m.append(c.input.data(), static_cast<unsigned int>(c.input.size()));
        const String hex = m.toHex();
        EXPECT_EQ(c.expected, std::string(hex.array(), hex.length()));
        // The same pointer from str() shows that the hex String needs no copy to be terminated.
        EXPECT_EQ(hex.array(), hex.str());
    }
}

TEST(Memory, PlusSharesTheOtherOperandWhenOneIsEmpty)
{
    const Memory right = owned("right");
    const Memory left = owned("left");
    // With one side empty the sum shares the other side's bytes; only two filled operands need a
    // new block.
    EXPECT_EQ(right.array(), (Memory() + right).array());
    EXPECT_EQ(left.array(), (left + Memory()).array());
    const Memory sum = left + right;
    EXPECT_EQ("leftright", text(sum));
    EXPECT_NE(left.block().uget(), sum.block().uget());
    EXPECT_EQ("left", text(left));
}

}  // namespace
}  // namespace z2iveroded
