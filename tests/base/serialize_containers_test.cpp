/*
 * Checks how containers, reference-counted pointers and the objects in them are saved and loaded,
 * in two forms. The archive form is a plain run of bytes in a file of a temporary home; the keyed
 * form is a tree of named nodes in memory. Typed cases put three string sequences through the same
 * steps, and the rest cover item keys, storable items, copies and null pointers. Saving calls an
 * object's read() with a writer and loading calls its write() with a reader.
 */
#include "libs/base/datetime.h"
#include "libs/base/file.h"
#include "libs/base/serializearray.h"
#include "libs/base/serializelist.h"
#include "libs/base/serializepointer.h"

#include "tests/support/keyeddocument.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace z2iveroded {
namespace {

std::string text(const String& s)
{
    return std::string(s.array(), s.length());
}

template <class Container>
std::vector<std::string> items(const Container& container)
{
    std::vector<std::string> result;
    for (auto it = container.begin(); it != container.end(); ++it) {
        result.push_back(text(*it));
    }
    return result;
}

template <class Container>
void append(Container& container, const String& item)
{
    container.push_back(item);
}

// Strings has add() where the others have push_back(). A plain function is preferred to a template
// that matches equally well, so makeContainer() picks this one for Strings.
void append(Strings& container, const String& item)
{
    container.add(item);
}

template <class Container>
Container makeContainer(std::initializer_list<const char*> values)
{
    Container container;
    for (const char* value : values) {
        append(container, value);
    }
    return container;
}

// The three storable sequences of Strings behave alike.
template <class Container>
class StorableSequence : public ::testing::Test {
protected:
    z2test::TempHome m_home;
};

using Sequences = ::testing::Types<List<String>, Vector<String>, Strings>;
TYPED_TEST_SUITE(StorableSequence, Sequences);

TYPED_TEST(StorableSequence, ArchiveFormIsACountThenTheItems)
{
    const TypeParam saved = makeContainer<TypeParam>({"a", "b", "c"});
    {
        File file;
        ASSERT_TRUE(file.open(this->m_home.at("list"), File::WRITE));
        file.write(saved);
    }
    // A four-byte count with its low byte first, then a four-byte length and the bytes for each
    // item: 4 + 3 * (4 + 1) = 19. The length is passed because the zeros would otherwise end the
    // string early.
    const std::string expected("\3\0\0\0\1\0\0\0a\1\0\0\0b\1\0\0\0c", 19);
    EXPECT_EQ(expected, this->m_home.readFile("list"));

    // The item already present must be gone after loading: a load replaces the contents.
    TypeParam loaded = makeContainer<TypeParam>({"x"});
    File file;
    ASSERT_TRUE(file.open(this->m_home.at("list"), File::READ));
    file.read(loaded);
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), items(loaded));
}

TYPED_TEST(StorableSequence, KeyedFormIsOneValuePerItemWithoutACount)
{
    z2test::KeyedNode document;
    z2test::KeyedWriter writer(document);
    writer.write(makeContainer<TypeParam>({"one", "two"}));
    ASSERT_EQ(2u, document.count("element"));
    // Both items are under the single key "element", so one child key also means that no count was
    // written.
    EXPECT_EQ(1u, document.children.size());
    EXPECT_EQ("one", document.childText("element", 0));
    EXPECT_EQ("two", document.childText("element", 1));

    TypeParam loaded = makeContainer<TypeParam>({"old"});
    z2test::KeyedReader reader(document);
    reader.read(loaded);
    EXPECT_EQ((std::vector<std::string>{"one", "two"}), items(loaded));
}

TYPED_TEST(StorableSequence, EmptyKeyedFormWritesNothingAndLoadsEmpty)
{
    z2test::KeyedNode document;
    z2test::KeyedWriter writer(document);
    writer.write(TypeParam());
    EXPECT_TRUE(document.children.empty());

    // With no matching node the load still clears the container; old items do not survive a
    // document that lacks them.
    TypeParam loaded = makeContainer<TypeParam>({"old", "older"});
    z2test::KeyedReader reader(document);
    reader.read(loaded);
    EXPECT_TRUE(items(loaded).empty());
}

TEST(StorableList, OwnItemKeyReplacesElement)
{
    // The name given to the constructor becomes the item key for both saving and loading. A list
    // with the default key finds nothing in the same document.
    List<String> domains("domains");
    domains.push_back("a.example");
    domains.push_back("b.example");
    z2test::KeyedNode document;
    z2test::KeyedWriter writer(document);
    writer.write(domains);
    EXPECT_EQ(2u, document.count("domains"));
    EXPECT_EQ(0u, document.count("element"));

    List<String> loaded("domains");
    z2test::KeyedReader reader(document);
    reader.read(loaded);
    EXPECT_EQ((std::vector<std::string>{"a.example", "b.example"}), items(loaded));
    List<String> otherKey;
    z2test::KeyedReader again(document);
    again.read(otherKey);
    EXPECT_TRUE(otherKey.empty());
}

TEST(StorableList, StorableItemsLoadThemselves)
{
    z2test::TempHome home;
    Vector<DateTime> times;
    times.push_back(DateTime(10L));
    times.push_back(DateTime(20L));
    {
        File file;
        ASSERT_TRUE(file.open(home.at("times"), File::WRITE));
        file.write(times);
    }
    // Four bytes of count and four for each of the two times: 4 + 2 * 4 = 12.
    EXPECT_EQ(12u, home.readFile("times").size());
    Vector<DateTime> loaded;
    File file;
    ASSERT_TRUE(file.open(home.at("times"), File::READ));
    file.read(loaded);
    ASSERT_EQ(2u, loaded.size());
    EXPECT_EQ(10L, static_cast<long>(loaded[0]));
    EXPECT_EQ(20L, static_cast<long>(loaded[1]));
}

TEST(StorableArray, CopyMadeBeforeLoadingKeepsItsItems)
{
    Strings array = makeContainer<Strings>({"x", "y"});
    // The copy is made before the load, so if it shares storage with the array, loading must
    // detach it instead of changing the items in place.
    const Strings copyBefore = array;
    z2test::KeyedNode document;
    z2test::KeyedWriter writer(document);
    writer.write(makeContainer<Strings>({"new"}));
    z2test::KeyedReader reader(document);
    reader.read(array);
    EXPECT_EQ(std::vector<std::string>{"new"}, items(array));
    EXPECT_EQ((std::vector<std::string>{"x", "y"}), items(copyBefore));
}

// A storable reference-counted object.
class Counter : public gc::ObjectDelete, public ISerialize {
public:
    const char* getClassName() const override { return "Counter"; }
    void write(IReader& reader) override { reader.read(m_value); }
    void write(IKeyReader& reader) override { reader["value"].read(m_value); }
    void read(IWriter& writer) const override { writer.write(m_value); }
    void read(IKeyWriter& writer) const override { writer["value"].write(m_value); }

    int m_value = 0;
};

TEST(StorablePointer, NullSavesNothing)
{
    z2test::TempHome home;
    const gc::SerializePointer<Counter> null;
    {
        File file;
        ASSERT_TRUE(file.open(home.at("null"), File::WRITE));
        file.write(null);
    }
    // Null leaves no mark in either form, so nothing in the saved data tells that a pointer was
    // there.
    EXPECT_EQ("", home.readFile("null"));
    z2test::KeyedNode document;
    z2test::KeyedWriter writer(document);
    writer.write(null);
    EXPECT_TRUE(document.children.empty());
}

TEST(StorablePointer, KeyedFormIsTheObjectUnderGcAndLoadingCreatesIt)
{
    Counter* counter = new Counter;
    counter->m_value = 42;
    const gc::SerializePointer<Counter> saved(counter);
    z2test::KeyedNode document;
    z2test::KeyedWriter writer(document);
    writer.write(saved);
    ASSERT_EQ(1u, document.count("gc"));
    // The object is one level down: the pointer adds the key "gc" and the object writes its own
    // "value" below it.
    EXPECT_EQ("42", document.children.at("gc")[0]->childText("value"));

    gc::SerializePointer<Counter> loaded;
    z2test::KeyedReader reader(document);
    reader.read(loaded);
    ASSERT_TRUE(loaded.valid());
    EXPECT_EQ(42, loaded->m_value);
}

TEST(StorablePointer, ArchiveFormIsTheObjectAlone)
{
    z2test::TempHome home;
    Counter* counter = new Counter;
    counter->m_value = 7;
    {
        const gc::SerializePointer<Counter> saved(counter);
        File file;
        ASSERT_TRUE(file.open(home.at("pointer"), File::WRITE));
        file.write(saved);
    }
    // An int of four bytes, low byte first, with neither count nor mark from the pointer.
    EXPECT_EQ(std::string("\7\0\0\0", 4), home.readFile("pointer"));
    gc::SerializePointer<Counter> loaded;
    File file;
    ASSERT_TRUE(file.open(home.at("pointer"), File::READ));
    file.read(loaded);
    ASSERT_TRUE(loaded.valid());
    EXPECT_EQ(7, loaded->m_value);
}

}  // namespace
}  // namespace z2iveroded
