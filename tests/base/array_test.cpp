/*
 * Checks that copies of an Array share one block until one of them is changed, and that the change
 * then stays out of the others. Sharing is told from cloning by the address of the first item,
 * read through const access, because non-const access may itself detach the block. The remaining
 * tests cover growth, erasing, sorting, comparison and the free functions on plain arrays. The
 * last one repeats the sharing rule across threads, with InternalMutex in place of NoMutex.
 */
#include "libs/base/array.h"
#include "libs/base/exceptions.h"
#include "libs/base/internalmutex.h"
#include "libs/base/mutex.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace z2iveroded {
namespace {

using Strings = Array<String, NoMutex>;

// An item type that sorts.
struct Number {
    int value = 0;
    // Negative, zero or positive as a sorts before, with or after b. The difference must fit in an
    // int, as it does for the values 1 to 3 used here.
    static int compare(const void* a, const void* b)
    {
        return static_cast<const Number*>(a)->value - static_cast<const Number*>(b)->value;
    }
};

Strings strings(std::initializer_list<const char*> items)
{
    Strings array;
    for (const char* item : items) {
        array.add(String(item));
    }
    return array;
}

// Takes the array as const, so that reading it can neither detach a shared block nor add an item.
std::vector<std::string> contents(const Strings& array)
{
    std::vector<std::string> out;
    for (auto it = array.begin(); it != array.end(); ++it) {
        out.emplace_back(it->array(), it->length());
    }
    return out;
}

// The block an array holds, seen through a const iterator's item address.
const String* firstItem(const Strings& array)
{
    // The array must hold an item, since a const iterator past the end throws NullException.
    return &*array.begin();
}

TEST(ArrayTest, NewArrayIsEmptyWithoutBlock)
{
    Strings array;
    EXPECT_EQ(0u, array.size());
    EXPECT_TRUE(array.empty());
    EXPECT_TRUE(array.begin() == array.end());
    EXPECT_EQ(nullptr, array.begin().m_array);
    EXPECT_EQ(nullptr, array.end().m_array);
    // With no block the iterator carries a null m_array, so the access throws; past the end of a
    // filled array it adds an item instead.
    EXPECT_THROW(*array.begin(), NullException);

    Array<Number, NoMutex> numbers;
    // Neither sort() nor erase() may create a block for an empty array, which the null m_array
    // below confirms.
    numbers.sort();
    Array<Number, NoMutex>::Iterator position;
    numbers.erase(position);
    EXPECT_EQ(nullptr, numbers.begin().m_array);
}

TEST(ArrayTest, SortOrdersByTheItemsCompare)
{
    Array<Number, NoMutex> numbers;
    for (int v : {3, 1, 2}) {
        numbers.add(Number{v});
    }
    Array<Number, NoMutex> copy(numbers);
    // The copy still shares its block here, so sort() has to detach before it reorders, or numbers
    // would change too.
    copy.sort();
    std::vector<int> sorted;
    std::vector<int> original;
    for (auto it = copy.begin(); it != copy.end(); ++it) {
        sorted.push_back(it->value);
    }
    const auto& view = numbers;
    for (auto it = view.begin(); it != view.end(); ++it) {
        original.push_back(it->value);
    }
    EXPECT_EQ((std::vector<int>{1, 2, 3}), sorted);
    EXPECT_EQ((std::vector<int>{3, 1, 2}), original);
}

TEST(ArrayBlockTest, GrowsByOneFifth)
{
    ArrayBlock<int> block;
    // Capacity after each add. A full block grows to the count needed plus a fifth of it, rounded
    // down: the fifth item gives 5 + 1 = 6, the seventh 7 + 1 = 8, the eleventh 11 + 2 = 13. Below
    // five items the fifth is 0, so each add grows the block by one.
    const unsigned int expected[] = {1, 2, 3, 4, 6, 6, 8, 8, 10, 10, 13};
    for (unsigned int i = 0; i < 11; ++i) {
        block.add(static_cast<int>(i));
        EXPECT_EQ(expected[i], block.capacity()) << "after item " << i + 1;
    }
    for (unsigned int i = 0; i < 11; ++i) {
        EXPECT_EQ(static_cast<int>(i), block.at(i));
    }
}

TEST(ArrayTest, AddToACopyClonesAndLeavesTheOriginal)
{
    Strings first = strings({"a", "b", "c"});
    const String* oldItems = firstItem(first);
    Strings copy(first);
    // Equal addresses show that copying made no new block; add() on the copy must then clone
    // before it writes.
    EXPECT_EQ(oldItems, firstItem(copy));
    copy.add(String("d"));
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), contents(first));
    EXPECT_EQ(oldItems, firstItem(first));
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c", "d"}), contents(copy));
    EXPECT_NE(oldItems, firstItem(copy));
}

TEST(ArrayTest, AddBySoleHolderKeepsItsBlock)
{
    Strings array = strings({"a", "b"});
    array.add(String("c"));  // capacity 3 after two adds
    const String* items = firstItem(array);
    Strings other = strings({"x"});
    // Shares the block for a moment and lets it go: clear() gives up only the hold of other, so
    // the items of array stay where they are.
    other = array;
    other.clear();
    EXPECT_EQ(items, firstItem(array));
}

TEST(ArrayTest, EraseMovesLaterItemsDownAndDropsAnEmptiedBlock)
{
    Strings array = strings({"a", "b", "c"});
    Strings::Iterator position(&array, 1);
    array.erase(position);
    // The iterator keeps its index, which now names the item that moved down. A loop that erases
    // must therefore not advance after an erase, or it skips "c".
    EXPECT_EQ(1u, position.m_index);
    EXPECT_EQ("c", std::string(position->str()));
    EXPECT_EQ((std::vector<std::string>{"a", "c"}), contents(array));

    Strings single = strings({"a"});
    Strings::Iterator first = single.begin();
    single.erase(first);
    EXPECT_EQ(0u, single.size());
    EXPECT_EQ(nullptr, single.begin().m_array);
    EXPECT_EQ(nullptr, single.end().m_array);
}

TEST(ArrayTest, EraseAndSortOnACopyLeaveTheOriginal)
{
    Strings first = strings({"c", "a", "b"});
    Strings copy(first);
    Strings::Iterator position = copy.begin();
    copy.erase(position);
    EXPECT_EQ((std::vector<std::string>{"c", "a", "b"}), contents(first));
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), contents(copy));
}

TEST(ArrayTest, EraseAtOrPastTheEndChangesNothing)
{
    Strings array = strings({"a"});
    // Index 1 in an array of one item is the end position.
    Strings::Iterator position(&array, 1);
    array.erase(position);
    EXPECT_EQ(1u, array.size());
}

TEST(ArrayTest, ClearOnOneCopyLeavesTheOther)
{
    Strings first = strings({"a", "b"});
    Strings copy(first);
    copy.clear();
    EXPECT_TRUE(copy.empty());
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), contents(first));
}

// Writes through a non-const access detach a shared block first, so the
// other copies never see them.
TEST(ArrayTest, WriteThroughIteratorDoesNotShowInCopies)
{
    Strings first = strings({"a", "b"});
    Strings copy(first);
    *copy.begin() = String("z");
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), contents(first));
    EXPECT_EQ((std::vector<std::string>{"z", "b"}), contents(copy));
}

TEST(ArrayTest, DereferencingPastTheEndGrowsOnlyThisArray)
{
    Strings first = strings({"a"});
    Strings copy(first);
    Strings::Iterator end = copy.end();
    // Non-const access at the end adds an empty item, so even this read lengthens copy from 1 to
    // 2. The block is detached first, which keeps first at 1.
    EXPECT_TRUE(end->empty());
    EXPECT_EQ(2u, copy.size());
    EXPECT_EQ(1u, first.size());
}

TEST(ArrayTest, ConstAccessNeverGrowsOrClones)
{
    Strings first = strings({"a"});
    Strings copy(first);
    const Strings& view = copy;
    EXPECT_EQ(firstItem(first), &*view.begin());
    EXPECT_THROW(*view.end(), NullException);
    EXPECT_EQ(1u, copy.size());
}

struct CompareCase {
    const char* description;
    std::initializer_list<const char*> a;
    std::initializer_list<const char*> b;
    bool less;
    bool greater;
    bool different;
};

TEST(ArrayTest, StringArraysCompareItemByItem)
{
    // The first differing item decides, and the length counts only when one array is the start of
    // the other: [b] is above [a, c], [a] below [a, b]. Items do not follow dictionary order, as
    // "bb" ranks above "c".
    const CompareCase cases[] = {
        {"[] vs [a]", {}, {"a"}, true, false, true},
        {"[a] vs []", {"a"}, {}, false, true, true},
        {"[] vs []", {}, {}, false, false, false},
        {"[a] vs [a, b]", {"a"}, {"a", "b"}, true, false, true},
        {"[b] vs [a, c]", {"b"}, {"a", "c"}, false, true, true},
        {"[a, b] vs [a]", {"a", "b"}, {"a"}, false, true, true},
        {"[bb] vs [c]", {"bb"}, {"c"}, false, true, true},
        {"[a, b] vs [a, b]", {"a", "b"}, {"a", "b"}, false, false, false},
    };
    for (const CompareCase& c : cases) {
        Strings a = strings(c.a);
        Strings b = strings(c.b);
        EXPECT_EQ(c.less, a < b) << c.description;
        EXPECT_EQ(c.greater, a > b) << c.description;
        EXPECT_EQ(c.different, a != b) << c.description;
    }
}

TEST(ArrayFunctionsTest, LeftshiftMovesTheFirstItemToTheEndAndResetsIt)
{
    String items[3] = {String("a"), String("b"), String("c")};
    leftshift(items, 3);
    EXPECT_EQ(String("b"), items[0]);
    EXPECT_EQ(String("c"), items[1]);
    // The place freed at the end is left empty and does not receive "a".
    EXPECT_TRUE(items[2].empty());

    int a[3] = {1, 2, 3};
    int b[3] = {4, 5, 6};
    swap(a, b, 3);
    EXPECT_EQ(4, a[0]);
    EXPECT_EQ(3, b[2]);
}

// A copy taken on one thread while another thread writes its own copy: each
// thread only ever changes a block it holds alone.
TEST(ArrayTest, CopiesOnOtherThreadsNeverSeeWrites)
{
    Array<String, InternalMutex> shared;
    for (int i = 0; i < 50; ++i) {
        shared.add(String("x"));
    }
    // Copied before the thread starts, so the thread works on writer alone and does not touch
    // shared.
    Array<String, InternalMutex> writer(shared);
    std::thread t([&writer] {
        for (int i = 0; i < 200; ++i) {
            *writer.begin() = String("y");
            writer.add(String("y"));
        }
    });
    for (int i = 0; i < 200; ++i) {
        Array<String, InternalMutex> reader(shared);
        // A const view, so that reading the first item does not clone the block.
        const auto& view = reader;
        EXPECT_EQ(String("x"), *view.begin());
        EXPECT_EQ(50u, reader.size());
    }
    // The size may be read only after the join. Writes to the first item add nothing, so it is the
    // 50 copied items plus 200 added, 250.
    t.join();
    EXPECT_EQ(250u, writer.size());
}

}  // namespace
}  // namespace z2iveroded
