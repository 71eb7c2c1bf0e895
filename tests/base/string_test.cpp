/*
 * Checks String and the MemoryBlock storage beneath it, from static initialisation through
 * comparison, construction, sharing and copy on write to termination by str(). A static object
 * exercises the pool and the static strings before main runs, and the first test examines what it
 * left behind. Later tests build strings that own a block, view part of one or have none, and tell
 * them apart by addresses, block pointers and reference counts. Writes go through appendBytes,
 * while text reads content back by length without calling str(), which may move a string to
 * another block.
 */
#include "libs/base/memory.h"
#include "libs/base/memoryblockpool.h"
#include "libs/base/string.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace z2iveroded {
namespace {

// Writes bytes behind the content the way every appending operation does:
// reserve, copy, then count them into the length.
void appendBytes(String& s, const char* bytes)
{
    unsigned int n = length(bytes);
    // reserve() has to come first: it may move a shared or borrowed string to a block of its own,
    // and the pointer it returns is where the new bytes belong.
    std::memcpy(s.reserve(n), bytes, n);
    // The length is still the old one here, since reserve() only makes room: "abc" plus "d"
    // resizes to 3 + 1 = 4.
    s.resize(s.length() + n);
}

std::string text(const String& s)
{
    // Passing the length keeps embedded NUL bytes and stops at the end of a view that has no NUL
    // behind it.
    return std::string(s.array(), s.length());
}

// Statics of other units may be built before the library's own globals
// (their order across translation units is unspecified). This one is forced
// to run before every ordinary static constructor, library globals
// included, so it checks that the block pool, the one-character table and
// String::null are usable before their definitions have been reached.
// The block it releases must still be cached once the pool has been
// "constructed"; if the pool's constructor emptied it, LeakSanitizer reports
// the lost block at exit.
constexpr unsigned int earlySizeClass = 5000;  // used by nothing else here

struct EarlyUser {
    EarlyUser()
        : m_copy(copy("early")), m_letter('x'), m_null(String::null), m_bytes(copy("bytes"))
    {
        m_bytes.append(reinterpret_cast<const unsigned char*>("!"), 1);
        // The local pointer is the only holder, so the block goes back to the pool when the
        // constructor ends.
        gc::Pointer<MemoryBlock> released(memoryBlockPool.create(earlySizeClass));
        m_released = released.uget();
    }

    String m_copy;
    String m_letter;
    String m_null;
    Memory m_bytes;
    // Address only, not a reference. The block has already been released, so it may be compared
    // but not dereferenced.
    const MemoryBlock* m_released;
};

// Lower priorities are built first, and objects without the attribute come after all that have
// one.
__attribute__((init_priority(101))) EarlyUser earlyUser;

TEST(StringStartup, PoolAndStaticStringsWorkBeforeTheirConstructors)
{
    EXPECT_EQ("early", text(earlyUser.m_copy));
    EXPECT_STREQ("early", earlyUser.m_copy.str());
    // The table holds two bytes per character, the character and its NUL, so 'x' (120) starts at
    // offset 240.
    EXPECT_EQ(String::ms_character.data() + 2 * 'x', earlyUser.m_letter.array());
    EXPECT_STREQ("x", earlyUser.m_letter.str());
    EXPECT_TRUE(earlyUser.m_null.empty());
    ASSERT_NE(nullptr, earlyUser.m_null.array());
    EXPECT_STREQ("", earlyUser.m_null.str());
    EXPECT_EQ("bytes!", text(String(earlyUser.m_bytes)));
    // Getting the same address back shows that the released block stayed cached through the pool's
    // own construction.
    gc::Pointer<MemoryBlock> reused(memoryBlockPool.create(earlySizeClass));
    EXPECT_EQ(earlyUser.m_released, reused.uget());
}

TEST(StringOrder, ShorterSortsFirstThenBytes)
{
    struct Case {
        String a;
        String b;
        int sign;  // of compare(a, b)
    };
    // Length decides before content, hence "b" before "aa". "\xff" sorts after "a" only if bytes
    // compare as unsigned, and the explicit length 3 makes the bytes behind the NUL count.
    const Case cases[] = {
        {"b", "aa", -1},
        {"aa", "b", 1},
        {"ab", "ac", -1},
        {"ab", "b", 1},
        {"abc", "abc", 0},
        {"", "a", -1},
        {"", "", 0},
        {"\xff", "a", 1},
        {String("a\0b", 3), String("a\0c", 3), -1},
    };
    for (const Case& c : cases) {
        const std::string name = text(c.a) + " vs " + text(c.b);
        int result = compare(&c.a, &c.b);
        // Reduces the result to -1, 0 or 1, because strings of equal length may yield a byte
        // comparison of any magnitude.
        EXPECT_EQ(c.sign, (result > 0) - (result < 0)) << name;
        if (c.a.length() != c.b.length()) {
            EXPECT_EQ(c.sign, result) << name << ": lengths differ, so exactly 1 or -1";
        }
        EXPECT_EQ(c.sign < 0, c.a < c.b) << name;
        EXPECT_EQ(c.sign > 0, c.a > c.b) << name;
        EXPECT_EQ(c.sign == 0, c.a == c.b) << name;
        EXPECT_EQ(c.sign != 0, c.a != c.b) << name;
    }
}

TEST(StringOrder, OrderedMapIteratesShortestFirst)
{
    // The map orders keys through operator<, so length leads. Plain alphabetical order would give
    // a, ab, b, bb, ccc instead.
    std::map<String, int> map;
    for (const char* key : {"bb", "ccc", "a", "ab", "b"}) {
        map[key] = 0;
    }
    std::vector<std::string> keys;
    for (const auto& entry : map) {
        keys.push_back(text(entry.first));
    }
    EXPECT_EQ((std::vector<std::string>{"a", "b", "ab", "bb", "ccc"}), keys);
}

TEST(StringEquality, ComparesLengthAndBytes)
{
    const String s("a\0b", 3);
    EXPECT_TRUE(s.equals("a\0b", 3));
    EXPECT_FALSE(s.equals("a\0c", 3));
    EXPECT_FALSE(s.equals("a"));  // the text form stops at the NUL
    EXPECT_FALSE(s == "a");
    EXPECT_TRUE(s != "a");
    EXPECT_TRUE(String("abc") == "abc");
    EXPECT_TRUE(String("abc").equals(copy("abc")));
    EXPECT_TRUE(s == s);
    // The count limits the comparison: two bytes agree, the third does not. With a count of 0
    // nothing is compared and the result is equality.
    EXPECT_TRUE(equals("abc", "abd", 2));
    EXPECT_FALSE(equals("abc", "abd", 3));
    EXPECT_EQ(0, compare("x", "y", 0));
}

TEST(StringAccess, IndexPastTheEndGivesZero)
{
    const String s = copy("abc");
    EXPECT_EQ('c', s[2]);
    EXPECT_EQ('\0', s[3]);
    // Index 100 lies beyond even the 64-byte block, so the operator must check against the length
    // and not rely on the terminator.
    EXPECT_EQ('\0', s[100]);
    EXPECT_EQ('\0', s[String::npos]);
    EXPECT_EQ(String::npos, s.end());
    EXPECT_EQ(0xFFFFFFFFu, String::npos);
}

TEST(StringConstruction, OneCharacterStringsUseTheStaticTable)
{
    const char characters[] = {'a', '\0', '\xff'};
    for (char c : characters) {
        String s(c);
        EXPECT_EQ(1u, s.length()) << int(c);
        EXPECT_EQ(c, s[0]) << int(c);
        EXPECT_FALSE(s.block().valid()) << int(c);
        // The cast matters where char is signed: '\xff' would give offset -2 without it, and gives
        // 510 with it.
        EXPECT_EQ(String::ms_character.data() + 2 * static_cast<unsigned char>(c), s.array());
        EXPECT_EQ('\0', s.array()[1]) << int(c);
    }
    String assigned = copy("long text");
    // Assigning a character drops the old block and points the string at the table.
    assigned = 'z';
    EXPECT_EQ("z", text(assigned));
    EXPECT_FALSE(assigned.block().valid());
}

TEST(StringConstruction, LiteralsAreViewsAndCopiesOwnABlock)
{
    static const char literal[] = "literal";
    const String view(literal);
    // A literal is not copied, so the characters must outlive the view. They do here because the
    // array is static.
    EXPECT_EQ(literal, view.array());
    EXPECT_EQ(7u, view.length());
    EXPECT_FALSE(view.block().valid());
    EXPECT_EQ(literal, global(literal).array());
    EXPECT_EQ(3u, global(literal, 3).length());

    const String owned = copy(literal);
    EXPECT_NE(literal, owned.array());
    ASSERT_TRUE(owned.block().valid());
    EXPECT_EQ(1, owned.block()->gcRef());
    EXPECT_EQ(reinterpret_cast<const char*>(owned.block()->array()), owned.array());
    EXPECT_STREQ("literal", owned.str());

    // Copying zero bytes takes no block, which is why the result is empty and its block is not
    // valid.
    const String none = copy(literal, 0);
    EXPECT_TRUE(none.empty());
    EXPECT_FALSE(none.block().valid());
    EXPECT_EQ(7u, length(literal));
}

TEST(StringSharing, CopiesShareTheBlock)
{
    String original = copy("shared bytes");
    String other = original;
    EXPECT_EQ(original.array(), other.array());
    EXPECT_EQ(original.block().uget(), other.block().uget());
    // One count each for original and other. Assigning to a third string raises it to 3, and
    // rebinding that string to a literal brings it back to 2.
    EXPECT_EQ(2, original.block()->gcRef());

    String assigned = copy("something else");
    assigned = original;
    EXPECT_EQ(3, original.block()->gcRef());
    assigned = String("literal");
    EXPECT_EQ(2, original.block()->gcRef());
}

TEST(StringSharing, MovingTakesTheBlockAndLeavesTheSourceEmpty)
{
    String source = copy("moved bytes");
    // A bare pointer that adds no count, so the checks for 1 below see only the String's own
    // reference. It stays valid while some String holds the block.
    const MemoryBlock* block = source.block().uget();
    const char* bytes = source.array();

    String moved(std::move(source));
    EXPECT_EQ(block, moved.block().uget());
    EXPECT_EQ(bytes, moved.array());
    EXPECT_EQ(1, block->gcRef());
    EXPECT_TRUE(source.empty());
    EXPECT_FALSE(source.block().valid());
    // A moved-from string must remain usable: str() still gives a terminated empty text.
    EXPECT_STREQ("", source.str());

    String assigned = copy("released on assignment");
    assigned = std::move(moved);
    EXPECT_EQ(block, assigned.block().uget());
    EXPECT_EQ("moved bytes", text(assigned));
    EXPECT_EQ(1, block->gcRef());
    EXPECT_TRUE(moved.empty());

    String& alias = assigned;
    // Moving a string onto itself must keep its content. Releasing the old block before taking the
    // source's would free the very bytes being moved.
    assigned = std::move(alias);
    EXPECT_EQ("moved bytes", text(assigned));
    EXPECT_EQ(1, block->gcRef());
}

TEST(StringCopyOnWrite, WritingACopyLeavesTheOriginal)
{
    const String original = copy("abc");
    String changed = original;
    // Both strings hold the block at this point, so reserve() must give changed its own copy
    // before the byte is written.
    appendBytes(changed, "d");
    EXPECT_EQ("abc", text(original));
    EXPECT_EQ("abcd", text(changed));
    EXPECT_NE(original.block().uget(), changed.block().uget());
    EXPECT_EQ(1, original.block()->gcRef());
    EXPECT_EQ(1, changed.block()->gcRef());
}

TEST(StringCopyOnWrite, SoleHolderGrowsInPlaceUntilTheBlockIsFull)
{
    String s = copy("a");
    const MemoryBlock* block = s.block().uget();
    const char* bytes = s.array();
    ASSERT_EQ(64u, block->length());
    // 63 bytes and their NUL fill the 64-byte block.
    while (s.length() < 63) {
        appendBytes(s, "x");
        ASSERT_EQ(bytes, s.array()) << s.length();
    }
    EXPECT_EQ(64u, block->length());
    // The 64th byte plus its NUL needs 65 bytes, so the capacity doubles to 128. The MemoryBlock
    // object stays the same while its bytes may move, so only the block pointer is compared.
    appendBytes(s, "y");
    EXPECT_EQ(block, s.block().uget());
    EXPECT_EQ(128u, block->length());
    // Skipping the leading 'a' leaves the 62 bytes added by the loop and the final "y".
    EXPECT_EQ(std::string(62, 'x') + "y", text(s).substr(1));
    EXPECT_EQ('\0', s.array()[s.length()]);
}

TEST(StringCopyOnWrite, ViewsGetTheirOwnBlockOnWrite)
{
    struct Case {
        const char* name;
        unsigned int offset;
        bool parentKept;
    };
    // A view that starts inside a block copies even as its only holder; a
    // view that starts at the block copies while the block is shared.
    const Case cases[] = {
        {"inside, only holder", 2, false},
        {"inside, shared", 2, true},
        {"at the start, shared", 0, true},
    };
    for (const Case& c : cases) {
        String parent = copy("abcdef");
        gc::Pointer<MemoryBlock> block = parent.block();
        String view(parent.array() + c.offset, 2, block);
        // The extra reference was needed only to build the view. Dropping it leaves parent and
        // view as the holders, so the counts mean what the case says.
        block.clear();
        if (!c.parentKept) {
            parent.clear();
            EXPECT_EQ(1, view.block()->gcRef()) << c.name;
        }
        const MemoryBlock* before = view.block().uget();
        appendBytes(view, "!");
        // The old bytes have to be copied out before their block can be released, so the new block
        // cannot have the same address.
        EXPECT_NE(before, view.block().uget()) << c.name;
        EXPECT_EQ(reinterpret_cast<const char*>(view.block()->array()), view.array()) << c.name;
        // Offset 2 gives "cd!" and offset 0 gives "ab!".
        EXPECT_EQ(std::string("abcdef").substr(c.offset, 2) + "!", text(view)) << c.name;
        if (c.parentKept) {
            // With offset 0, writing in place would have replaced the parent's 'c' with '!'.
            EXPECT_EQ("abcdef", text(parent)) << c.name;
        }
    }
}

TEST(StringCopyOnWrite, LiteralAndOneCharacterStringsCopyOnWrite)
{
    static const char literal[] = "lit";
    const String sources[] = {String(literal), String('c'), String()};
    for (const String& source : sources) {
        String s = source;
        appendBytes(s, "+");
        EXPECT_TRUE(s.block().valid());
        EXPECT_EQ(text(source) + "+", text(s));
    }
    EXPECT_STREQ("lit", literal);
    // The NUL behind 'c' is shared by each string made from that character. Appending in place
    // would have overwritten it.
    EXPECT_EQ('\0', String::ms_character[2 * 'c' + 1]);
}

TEST(StringCopyOnWrite, SharedBlockIsNeverWrittenFromAnotherThread)
{
    const String original = copy("original");
    std::vector<std::thread> threads;
    // Each thread writes its own int element, so no lock is needed. A vector<bool> would pack the
    // flags together and make these writes race.
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t) {
        // original is captured by value, so each thread adds a holder of the block. The block is
        // therefore shared throughout the loop, and each append has to copy.
        threads.emplace_back([original, &wrong, t] {
            for (int i = 0; i < 2000; ++i) {
                String mine = original;
                appendBytes(mine, "+");
                wrong[t] += text(mine) != "original+";
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(std::vector<int>(4, 0), wrong);
    EXPECT_EQ("original", text(original));
    // The threads' copies are gone after the joins, which leaves one reference. A lost or doubled
    // count update would show here.
    EXPECT_EQ(1, original.block()->gcRef());
}

TEST(StringStr, ViewNotFollowedByNulIsRebound)
{
    const String parent = copy("abcdef");
    gc::Pointer<MemoryBlock> block = parent.block();
    String head(parent.array(), 3, block);
    // The byte behind the view is 'd', not NUL, and it belongs to the parent too. str() therefore
    // moves head to a terminated copy and must not write into the shared block.
    const char* terminated = head.str();
    EXPECT_STREQ("abc", terminated);
    EXPECT_NE(parent.array(), terminated);
    EXPECT_EQ(terminated, head.array());
    EXPECT_NE(parent.block().uget(), head.block().uget());
    EXPECT_EQ(terminated, head.str());
    EXPECT_EQ("abcdef", text(parent));

    // All six bytes are followed by the block's own NUL, so no copy is needed.
    String whole(parent.array(), 6, block);
    EXPECT_EQ(parent.array(), whole.str());
    EXPECT_EQ(parent.block().uget(), whole.block().uget());
}

TEST(StringStr, TerminatedBytesAreReturnedInPlace)
{
    static const char literal[] = "abcdef";
    struct Case {
        const char* name;
        String s;
        const char* expected;
        bool copies;
    };
    // Only the three-byte head of "abcdef" is followed by something other than NUL, so it is the
    // one case in which str() copies and a block appears.
    const Case cases[] = {
        {"literal", String(literal), "abcdef", false},
        {"global whole", global(literal, 6), "abcdef", false},
        {"global head", global(literal, 3), "abc", true},
        {"empty", String(), "", false},
        {"one character", String('q'), "q", false},
    };
    for (const Case& c : cases) {
        // str() can rebind the string it is called on, so the call goes to a copy and the table
        // entry stays as it was.
        String s = c.s;
        const char* before = s.array();
        const char* result = s.str();
        EXPECT_STREQ(c.expected, result) << c.name;
        EXPECT_EQ(c.copies, result != before) << c.name;
        EXPECT_EQ(c.copies, s.block().valid()) << c.name;
    }
}

TEST(StringResize, ShrinkOnlyLowersTheLengthAndGrowthIsTerminated)
{
    String s = copy("abc");
    const char* bytes = s.array();
    s.resize(2);
    EXPECT_EQ("ab", text(s));
    EXPECT_EQ(bytes, s.array());
    EXPECT_STREQ("ab", s.str());
    EXPECT_NE(bytes, s.array());  // "c" followed the content, so str() copied

    String grown = copy("abc");
    grown.resize(10);
    EXPECT_EQ(10u, grown.length());
    // Growing promises the old content and the NUL at index 10. Bytes 3 to 9 are not checked.
    EXPECT_EQ("abc", text(grown).substr(0, 3));
    EXPECT_EQ('\0', grown.array()[10]);
    EXPECT_EQ(grown.array(), grown.str());
}

TEST(StringClear, ReleasesTheBlockOfANonEmptyString)
{
    String s = copy("abc");
    String other = s;
    s.clear();
    EXPECT_TRUE(s.empty());
    EXPECT_FALSE(s.block().valid());
    EXPECT_STREQ("", s.str());
    EXPECT_EQ(1, other.block()->gcRef());

    // An empty String is left alone, block included.
    other.resize(0);
    // resize(0) lowers the length but keeps the block, which makes a string that is empty and
    // still holds memory.
    const MemoryBlock* block = other.block().uget();
    other.clear();
    EXPECT_EQ(block, other.block().uget());
}

TEST(StringClone, MakesAPrivateCopy)
{
    const String s = copy("abc");
    const String twin = s.clone();
    EXPECT_EQ(s, twin);
    EXPECT_NE(s.array(), twin.array());
    // Unlike a plain copy, which would raise one shared count to 2, a clone leaves two blocks with
    // one holder each.
    EXPECT_EQ(1, twin.block()->gcRef());
    EXPECT_EQ(1, s.block()->gcRef());

    const String none = String().clone();
    EXPECT_TRUE(none.empty());
    EXPECT_FALSE(none.block().valid());
}

TEST(StringBlocks, CreateBlockRequestsOneByteForTheNul)
{
    struct Case {
        const char* name;
        MemoryBlock* (*make)();
        unsigned int capacity;
        unsigned int nulAt;
    };
    // Capacity covers the content or requested room plus a NUL: 63 + 1 fits in 64, 64 + 1 needs
    // 128, and so does 100 + 1. The NUL is expected right behind the content, at 3 and not at 100.
    const Case cases[] = {
        {"copy of 63", [] { return stringCreateBlock(std::string(63, 'a').c_str(), 63); }, 64, 63},
        {"copy of 64", [] { return stringCreateBlock(std::string(64, 'a').c_str(), 64); }, 128, 64},
        {"3 with room for 100", [] { return stringCreateBlock("abc", 3, 100); }, 128, 3},
        {"uninitialised 64", [] { return stringCreateBlock(64); }, 128, 64},
    };
    for (const Case& c : cases) {
        // The pointer becomes the only holder of the new block and releases it at the end of each
        // round.
        gc::Pointer<MemoryBlock> block(c.make());
        EXPECT_EQ(1, block->gcRef()) << c.name;
        EXPECT_EQ(c.capacity, block->length()) << c.name;
        EXPECT_EQ('\0', block->array()[c.nulAt]) << c.name;
    }
}

}  // namespace
}  // namespace z2iveroded
