/*
 * Checks a dictionary kept as one sorted block of items, which copies share until one of them
 * writes. Iterators consist of a block pointer and an index, and the tests look at both to tell an
 * empty dictionary from a filled one. The helpers read through const access, so that looking at a
 * dictionary does not detach its block. Besides the single rules, a long random run compares the
 * contents with a std::map that has the same order.
 */
#include "libs/base/dict.h"
#include "libs/base/internalmutex.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace z2iveroded {
namespace {

using Texts = StringDict<String, NoMutex>;

std::string text(const String& s)
{
    return std::string(s.array(), s.length());
}

std::vector<std::string> keys(const Texts& dict)
{
    std::vector<std::string> out;
    for (auto it = dict.begin(); it != dict.end(); ++it) {
        out.push_back(text(it->key));
    }
    return out;
}

// Gives "<absent>" for a missing key, so that it cannot be confused with a stored empty value.
std::string valueOf(Texts& dict, const char* key)
{
    const Texts& view = dict;
    Texts::Iterator found = dict.find(key);
    if (found == dict.end()) {
        return "<absent>";
    }
    // Reads through a ConstIterator at the found index, because the plain Iterator gives write
    // access, and that detaches a shared block.
    return text((*Texts::ConstIterator(&view, found.m_index)).value);
}

TEST(DictTest, FindOnAnEmptyDictionaryIsEnd)
{
    Texts dict;
    Texts::Iterator found = dict.find("a");
    EXPECT_TRUE(found == dict.end());
    // A dictionary that never held an item has no block at all.
    EXPECT_EQ(nullptr, found.m_array);
}

TEST(DictTest, InsertReplacesOrAddsInKeyOrder)
{
    Texts dict;
    dict.insert(String("b"), String("1"));
    dict.insert(String("a"), String("2"));
    dict.insert(String("b"), String("3"));
    EXPECT_EQ(2u, dict.size());
    EXPECT_EQ("3", valueOf(dict, "b"));
    // The second insert of "b" replaced "1" with "3" in place, hence two items, and "a" comes
    // first although it was added later.
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), keys(dict));
}

TEST(DictTest, StringKeysIterateShorterFirst)
{
    // Length decides before the letters do: "b" comes before "aa", and "zzzz" before "aaaaaa".
    const std::vector<std::vector<const char*>> orders = {
        {"a", "b", "aa"}, {"aa", "b", "a"}, {"b", "aa", "a"}, {"aaaaaa", "zzzz", "b"}};
    for (const auto& order : orders) {
        Texts dict;
        for (const char* key : order) {
            dict[key] = String("v");
        }
        std::vector<std::string> got = keys(dict);
        std::vector<std::string> sorted = got;
        // States the expected order on its own, without using String's comparison.
        std::stable_sort(sorted.begin(), sorted.end(), [](const std::string& x, const std::string& y) {
            return x.size() != y.size() ? x.size() < y.size() : x < y;
        });
        EXPECT_EQ(sorted, got) << order[0];
    }
    Texts dict;
    dict["aa"] = String();
    dict["b"] = String();
    dict["a"] = String();
    EXPECT_EQ((std::vector<std::string>{"a", "b", "aa"}), keys(dict));
}

TEST(DictTest, IndexingAMissingKeyAddsAnEmptyValue)
{
    Texts dict;
    // The reference points at the stored value, so the assignment below changes the dictionary. It
    // is not used again once another key is added, since that can move the items.
    String& value = dict["key"];
    EXPECT_TRUE(value.empty());
    EXPECT_EQ(1u, dict.size());
    value = String("set");
    EXPECT_EQ("set", valueOf(dict, "key"));
    // Indexing with a whole item supplies the value to store when the key is missing, here "ready"
    // in place of an empty one.
    dict[DictItem<String, String>(String("other"), String("ready"))];
    EXPECT_EQ("ready", valueOf(dict, "other"));
}

TEST(DictTest, ErasingTheLastItemDropsTheBlock)
{
    Texts dict;
    dict.insert(String("a"), String("1"));
    Texts::Iterator found = dict.find("a");
    ASSERT_FALSE(found == dict.end());
    dict.erase(found);
    // Erasing the last item leads back to the state of a dictionary that was never filled.
    EXPECT_EQ(nullptr, dict.begin().m_array);
    EXPECT_TRUE(dict.find("a") == dict.end());
}

// Every write to a value detaches a shared block first: copies keep theirs.
TEST(DictTest, ValueWritesOnACopyDoNotShowInTheOriginal)
{
    Texts first;
    first.insert(String("a"), String("old"));
    first.insert(String("b"), String("old"));

    // Four copies, each changed by a different route: replacing by insert, indexing, writing
    // through an iterator, and adding a key. The original is examined after the last of them, so a
    // leak from any route shows.
    Texts byInsert(first);
    byInsert.insert(String("a"), String("new"));
    Texts byIndex(first);
    byIndex["a"] = String("new");
    Texts byIterator(first);
    byIterator.find("a")->value = String("new");
    Texts byNewKey(first);
    byNewKey.insert(String("c"), String("new"));

    EXPECT_EQ("old", valueOf(first, "a"));
    EXPECT_EQ("<absent>", valueOf(first, "c"));
    EXPECT_EQ(2u, first.size());
    EXPECT_EQ("new", valueOf(byInsert, "a"));
    EXPECT_EQ("new", valueOf(byIndex, "a"));
    EXPECT_EQ("new", valueOf(byIterator, "a"));
    EXPECT_EQ("new", valueOf(byNewKey, "c"));
}

TEST(DictTest, NumericKeysOrderAsUnsignedNumbers)
{
    Dict<unsigned long, int, InternalMutex> dict;
    // ~0ul is the largest unsigned value; a signed comparison would take it as -1 and put it
    // first.
    dict.insert(~0ul, 1);
    dict.insert(5ul, 2);
    dict.insert(0ul, 3);
    std::vector<unsigned long> got;
    for (auto it = dict.begin(); it != dict.end(); ++it) {
        got.push_back(it->key);
    }
    EXPECT_EQ((std::vector<unsigned long>{0ul, 5ul, ~0ul}), got);
    EXPECT_EQ(2, dict[5ul]);
}

TEST(SortedArrayTest, KeepsEqualItemsAndFindsOne)
{
    SortedArray<DictItem<String, int>, NoMutex> array;
    array.add(DictItem<String, int>(String("k"), 1));
    array.add(DictItem<String, int>(String("k"), 2));
    array.add(DictItem<String, int>(String("a"), 3));
    EXPECT_EQ(3u, array.size());
    auto found = array.find(DictItem<String, int>(String("k")));
    ASSERT_FALSE(found == array.end());
    EXPECT_EQ(String("k"), found->key);
    // The sorted items are a, k, k, so a match is at index 1 or 2. Which of the equal items is
    // found is left open.
    EXPECT_GE(found.m_index, 1u);
}

TEST(SortedArrayTest, AddKeepsTheOrderForManyItems)
{
    Dict<unsigned long, int, NoMutex> dict;
    unsigned long x = 12345;
    for (int i = 0; i < 500; ++i) {
        // A pseudo-random sequence from a fixed start, so that a failure repeats. Unsigned
        // overflow is meant here and wraps at 2^64.
        x = x * 6364136223846793005ul + 1442695040888963407ul;
        // The shift keeps the upper 24 bits of x.
        dict.insert(x >> 40, i);
    }
    unsigned long previous = 0;
    bool first = true;
    for (auto it = dict.begin(); it != dict.end(); ++it) {
        if (!first) {
            // Strictly less, because inserting a key again replaces its item and never leaves two
            // equal keys.
            EXPECT_LT(previous, it->key);
        }
        previous = it->key;
        first = false;
    }
}

// Inserts, replacements, lookups, erasures and copies in a random mix give
// the same contents, in the same order, as std::map with the String order.
TEST(DictTest, RandomMixMatchesAnOrderedMap)
{
    struct StringOrder {
        bool operator()(const std::string& x, const std::string& y) const
        {
            return x.size() != y.size() ? x.size() < y.size() : x < y;
        }
    };
    std::map<std::string, int, StringOrder> model;
    StringDict<int, NoMutex> dict;
    StringDict<int, NoMutex> snapshot;
    std::map<std::string, int, StringOrder> snapshotModel;
    unsigned long x = 7;
    for (int step = 0; step < 4000; ++step) {
        x = x * 6364136223846793005ul + 1442695040888963407ul;
        // 700 possible keys over 4000 steps bring many repeats. Their one to three digits put the
        // length rule to work: "9" comes before "10".
        std::string key = std::to_string((x >> 33) % 700);
        String k = copy(key.c_str());
        // Of seven draws, 0 erases, 1 assigns by index, 2 may take a snapshot, and the other four
        // insert.
        switch ((x >> 20) % 7) {
        case 0: {
            auto found = dict.find(k);
            EXPECT_EQ(model.count(key) == 1, !(found == dict.end())) << key;
            if (!(found == dict.end())) {
                dict.erase(found);
                model.erase(key);
            }
            break;
        }
        case 1:
            dict[k] = step;
            model[key] = step;
            break;
        case 2:
            // A snapshot needs both a draw of 2 and a step divisible by 50. Later writes to dict
            // must then leave the shared snapshot unchanged.
            if (step % 50 == 0) {
                snapshot = dict;
                snapshotModel = model;
            }
            break;
        default:
            dict.insert(k, step);
            model[key] = step;
            break;
        }
    }
    for (auto* pair : {&dict, &snapshot}) {
        const auto& expected = pair == &dict ? model : snapshotModel;
        const StringDict<int, NoMutex>& view = *pair;
        // Has to hold before the walk below, which moves both sequences together and would
        // otherwise run past the end of the shorter one.
        ASSERT_EQ(expected.size(), view.size());
        auto it = view.begin();
        for (const auto& entry : expected) {
            EXPECT_EQ(entry.first, text(it->key));
            EXPECT_EQ(entry.second, it->value);
            ++it;
        }
    }
}

}  // namespace
}  // namespace z2iveroded
