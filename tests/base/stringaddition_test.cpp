/*
 * Checks string concatenation, where operator+ gathers parts in a StringAddition and the bytes are
 * joined when the chain becomes a String. StringAdditionBlock is also used directly, to build
 * chains that span several blocks, link to one another or are shared. The main rule under test is
 * that a chain someone still holds does not change when it is extended elsewhere. Other tests
 * cover empty parts, appending to an existing string and handing the result to Memory.
 */
#include "libs/base/memory.h"
#include "libs/base/string.h"

#include <gtest/gtest.h>

#include <string>

namespace z2iveroded {
namespace {

std::string text(const String& s)
{
    return std::string(s.array(), s.length());
}

TEST(StringAddition, MixedPartsConvertInOneReservation)
{
    // The additions run from left to right and build one chain, which is converted when it
    // initialises result. Four bytes and a NUL fit in a single 64-byte block.
    String result = String("a") + "b" + 'c' + String("d");
    EXPECT_EQ("abcd", text(result));
    ASSERT_TRUE(result.block().valid());
    EXPECT_EQ(1, result.block()->gcRef());
    EXPECT_EQ(64u, result.block()->length());
    EXPECT_EQ('\0', result.array()[4]);
}

TEST(StringAddition, EveryOperatorForm)
{
    String s("S");
    EXPECT_EQ("SS", text(s + s));
    EXPECT_EQ("St", text(s + "t"));
    EXPECT_EQ("tS", text("t" + s));
    EXPECT_EQ("Sc", text(s + 'c'));
    EXPECT_EQ("cS", text('c' + s));
    EXPECT_EQ("SSSt!", text(s + s + s + "t" + '!'));
}

TEST(StringAddition, TextOnTheLeftIsCopied)
{
    char buffer[] = "left";
    String result = buffer + String("|right");
    // Changing the buffer afterwards must not show in the result, so the result cannot refer to
    // the caller's array.
    buffer[0] = 'X';
    EXPECT_EQ("left|right", text(result));
}

TEST(StringAddition, LongChainSpansSeveralBlocks)
{
    const char* words[] = {"zero", "one", "two",   "three",  "four",    "five",    "six",
                           "seven", "eight", "nine", "ten", "eleven", "twelve", "thirteen",
                           "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
    StringAdditionBlock chain{String(words[0]), String(words[1])};
    std::string expected = std::string(words[0]) + words[1];
    for (unsigned int i = 2; i < 20; ++i) {
        chain.add(String(words[i]));
        expected += words[i];
    }
    EXPECT_EQ(expected.size(), chain.totalLength());
    EXPECT_EQ(expected, text(chain.toString()));

    StringAddition handle{String(words[0]), String(words[1])};
    for (unsigned int i = 2; i < 20; ++i) {
        // handle is a named chain, so the addition yields a new value that then replaces it. Over
        // 18 rounds this must give the same text as add() on a single chain.
        handle = handle + words[i];
    }
    EXPECT_EQ(expected, text(handle.toString()));
}

TEST(StringAddition, VeryLongChainIsFreedWithoutDeepRecursion)
{
    // Built from the tail, so that each link is one step: 200000 blocks,
    // far more than a recursive destruction would survive.
    gc::Pointer<StringAdditionBlock> head = new StringAdditionBlock(String("x"));
    for (unsigned int i = 1; i < 200000; ++i) {
        gc::Pointer<StringAdditionBlock> block = new StringAdditionBlock(String("x"));
        // Links the chain so far behind the new block. Once head moves on, each older block is
        // held only by the block in front of it.
        block->add(head);
        head = block;
    }
    // One starting block and 199999 rounds, each contributing one byte.
    EXPECT_EQ(200000u, head->totalLength());
    EXPECT_EQ(200000u, head->toString().length());
    // Drops the only outside reference to the front, so the entire chain is freed at this point.
    head.clear();
}

TEST(StringAddition, AllEmptyPartsGiveAnEmptyString)
{
    String result = String() + String() + "" + String();
    EXPECT_TRUE(result.empty());
    // With a total length of 0, no block is allocated.
    EXPECT_FALSE(result.block().valid());
}

TEST(StringAddition, KeptChainIsNotChangedByLaterExtensions)
{
    String a("a"), b("b"), c("c"), d("d");
    StringAddition x = a + b;
    String first = x + c;
    // If x + c had extended x in place, this would give "abcd" and not "abd".
    String second = x + d;
    EXPECT_EQ("abc", text(first));
    EXPECT_EQ("abd", text(second));
    EXPECT_EQ("ab", text(String(x)));

    // A copy of a kept chain, extended as a temporary, leaves the original too.
    StringAddition y = x;
    // Moving y permits reuse of its chain, but anything it shares with x must be copied first, or
    // x would become "abe".
    String third = std::move(y) + "e";
    EXPECT_EQ("abe", text(third));
    EXPECT_EQ("ab", text(String(x)));
}

TEST(StringAddition, LinkedChainSharedElsewhereIsNotExclusive)
{
    gc::Pointer<StringAdditionBlock> tail = new StringAdditionBlock(String("t1"), String("t2"));
    gc::Pointer<StringAdditionBlock> head = new StringAdditionBlock(String("h"));
    EXPECT_TRUE(head->exclusive());
    head->add(tail);
    // Counts the linked parts as well: 1 + 2 + 2.
    EXPECT_EQ(5u, head->totalLength());
    // head itself has one holder, but the linked block is also held by tail. Exclusiveness depends
    // on the whole chain, not just its first block.
    EXPECT_FALSE(head->exclusive());

    gc::Pointer<StringAdditionBlock> own = head->copyChain();
    EXPECT_TRUE(own->exclusive());
    // The copied chain has its own blocks, so the added part reaches neither head nor tail.
    own->add(String("!"));
    EXPECT_EQ("ht1t2!", text(own->toString()));
    EXPECT_EQ("ht1t2", text(head->toString()));
    EXPECT_EQ("t1t2", text(tail->toString()));
}

TEST(StringAddition, PartsKeepTheBytesTheyWereAddedWith)
{
    String part = copy("old");
    StringAddition chain = part + "!";
    // The chain still refers to the three bytes "old". The append must leave them intact and must
    // not lengthen the part the chain recorded.
    part.append("er");
    EXPECT_EQ("older", text(part));
    EXPECT_EQ("old!", text(String(chain)));
}

TEST(StringAddition, AppendsToAnExistingString)
{
    String s = copy("start:");
    String a("a"), b("b");
    s += a + b;
    EXPECT_EQ("start:ab", text(s));
    s.append(String("-") + "end");
    EXPECT_EQ("start:ab-end", text(s));
}

TEST(StringAddition, MemorySharesTheBuiltString)
{
    Memory m(String("ab") + "cd");
    ASSERT_EQ(4u, m.length());
    EXPECT_EQ(0, std::string(reinterpret_cast<const char*>(m.array()), 4).compare("abcd"));
    // A valid block shows that Memory holds a reference to the built bytes and is not a bare view
    // of a temporary.
    EXPECT_TRUE(m.block().valid());
}

}  // namespace
}  // namespace z2iveroded
