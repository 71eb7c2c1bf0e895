/*
 * Checks how a parsed JSON text is read through keyed readers. A test parses a literal, takes the
 * root reader with getReader and goes down with operator[] until a read converts a scalar or an
 * exception is thrown. The root reader and those below it are cached in the document, and an array
 * reader remembers its position, so the order and number of lookups count. Failures are judged by
 * the exception's name, by the captured log lines and by an argument that must stay unchanged. The
 * last tests take nesting to the parser's limit and build readers for the wrong kind of value.
 */
#include "libs/json/JSONReader.h"

#include "tests/support/callthread.h"
#include "tests/support/logcapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace z2iveroded {
namespace json {
namespace {

// Copies by length, so a NUL inside the String would stay visible in a comparison.
std::string text(const String& s)
{
    return std::string(s.array(), s.length());
}

// The text begins with the exception's name and a colon, so the part before the first colon tells
// a derived class from its base, which a catch clause for the base cannot do.
std::string nameOf(const Exception& e)
{
    const std::string all = text(e.toString());
    return all.substr(0, all.find(':'));
}

// Runs an operation that must throw a toolkit exception; gives its name.
std::string thrownBy(const std::function<void()>& operation)
{
    // An exception from outside the toolkit is not caught here and fails the test by itself. A
    // call that returns gives "nothing thrown", which no expected name equals.
    try {
        operation();
    } catch (const Exception& e) {
        return nameOf(e);
    }
    return "nothing thrown";
}

// The fixture is built anew for each test, so the position that one test leaves in the array
// reader cannot reach another.
class JSONReaderObject : public ::testing::Test {
protected:
    JSONWrapperFromString m_document{"{\"a\": 1, \"s\": \"x\", \"n\": null, \"o\": {}, \"l\": [1, 2]}"};
    // Must stay declared after m_document: members are initialised in the order of declaration,
    // and this reference comes from the parsed document.
    IKeyReader& m_reader = m_document.getReader();
};

TEST_F(JSONReaderObject, ExistsAndSizeCountOnlyPresentNonNullMembers)
{
    const struct {
        const char* key;
        bool exists;
    } cases[] = {{"a", true}, {"s", true}, {"o", true}, {"l", true}, {"n", false}, {"zz", false}, {"A", false}};
    // For "l" the size is 1, not 2: an object's size(key) counts the members of that name, not the
    // elements inside. "A" fails because names are case-sensitive.
    for (const auto& c : cases) {
        EXPECT_EQ(c.exists, m_reader.exists(c.key)) << c.key;
        EXPECT_EQ(c.exists, m_reader.exists(String(c.key))) << c.key;
        EXPECT_EQ(c.exists ? 1u : 0u, m_reader.size(c.key)) << c.key;
        EXPECT_EQ(c.exists ? 1u : 0u, m_reader.size(String(c.key))) << c.key;
    }
}

// Names are found bytewise among prefixes of each other; a name is cut at
// its first NUL byte and then stands for the member of exactly that name.
TEST(JSONObjectReader, MemberNamesWithSharedPrefixesAndNulBytes)
{
    // The doubled backslash leaves the escape to the JSON parser, which puts a real NUL into the
    // names. "c" then exists as a cut name without a value, while "d" gives 9 from the member
    // named exactly so, not 8 from the longer one.
    JSONWrapperFromString document("{\"ab\": 1, \"a\": 2, \"b\": 3, \"B\": 4, \"aab\": 5, \"\": 6,"
                                   " \"c\\u0000x\": 7, \"d\\u0000x\": 8, \"d\": 9}");
    IKeyReader& reader = document.getReader();
    const struct {
        const char* key;
        unsigned int value;  // 0: no value
    } cases[] = {{"ab", 1}, {"a", 2},   {"b", 3},  {"B", 4},  {"aab", 5},
                 {"", 6},   {"c", 0},   {"d", 9},  {"aa", 0}, {"abc", 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.value != 0, reader.exists(c.key)) << c.key;
        if (c.value != 0) {
            unsigned int value = 0;
            reader[c.key].read(value);
            EXPECT_EQ(c.value, value) << c.key;
        }
    }
    // The cut name has a reader, of null.
    EXPECT_EQ("EJsonKeyReader", thrownBy([&] { String s; reader["c"].read(s); }));
    // Unlike the cut name, "aa" is no name at all, merely a prefix of "aab", so the lookup itself
    // throws.
    EXPECT_EQ("EJsonKeyReader", thrownBy([&] { reader["aa"]; }));
}

TEST_F(JSONReaderObject, MembersReadThroughTheirReaders)
{
    unsigned int number = 0;
    m_reader["a"].read(number);
    EXPECT_EQ(1u, number);
    String asText;
    m_reader[String("a")].read(asText);
    // A number can be read as text as well as a number, from the same member.
    EXPECT_EQ("1", text(asText));

    // A null member has a reader, which serves nothing.
    String untouched("kept");
    EXPECT_EQ("EJsonKeyReader", thrownBy([&] { m_reader["n"].read(untouched); }));
    EXPECT_EQ("kept", text(untouched));
    EXPECT_FALSE(m_reader["n"].exists("anything"));

    // An object serves no scalar read, whether it is a member or, as in the next check, the root.
    EXPECT_EQ("EJsonKeyReader", thrownBy([&] { m_reader["o"].read(asText); }));
    EXPECT_EQ("EJsonKeyReader", thrownBy([&] { m_reader.read(number); }));

    IKeyReader& list = m_reader["l"];
    // On an array, size ignores the key and gives the number of elements, while exists is false
    // even for a key that size and lookup accept. Testing exists before reading an array would
    // therefore skip it.
    EXPECT_EQ(2u, list.size("element"));
    EXPECT_EQ(2u, list.size("anything"));
    EXPECT_FALSE(list.exists("element"));
}

TEST_F(JSONReaderObject, AbsentMemberThrowsWithoutALogLine)
{
    z2test::LogCapture capture;
    // The lambda does no read, so the exception comes from the lookup. It is silent, unlike a
    // failed conversion, and leaves logging to the caller.
    EXPECT_EQ("EJsonKeyReader", thrownBy([&] { m_reader["zz"]; }));
    EXPECT_EQ("EJsonKeyReader", thrownBy([&] { m_reader[String("A")]; }));
    EXPECT_TRUE(capture.lines().empty());
}

TEST_F(JSONReaderObject, UnconvertibleScalarLogsAndThrowsTheBaseKeyReaderException)
{
    z2test::LogCapture capture;
    unsigned int number = 42;
    try {
        m_reader["s"].read(number);
        ADD_FAILURE() << "read";
    } catch (const EJsonKeyReader&) {
        ADD_FAILURE() << "EJsonKeyReader instead of EKeyReader";
    } catch (const EKeyReader& e) {
        EXPECT_EQ("EKeyReader", nameOf(e));
    }
    EXPECT_EQ(42u, number);
    // The line comes from the wrapper's conversion, below the reader, and carries jsoncpp's own
    // words.
    EXPECT_EQ(std::vector<std::string>{"JsonLogicError: Value is not convertible to UInt."},
              capture.texts("JSONWrapper", "_as"));
}

std::string shown(unsigned int value)
{
    return std::to_string(value);
}

std::string shown(int value)
{
    return std::to_string(value);
}

// Without this overload a bool would be promoted to int and shown as "1" or "0", which the table
// does not expect.
std::string shown(bool value)
{
    return value ? "true" : "false";
}

std::string shown(const String& value)
{
    return text(value);
}

// What the read gives, or the name of its exception; a failed read must
// leave the argument as it was.
template <class T>
std::string readAs(IKeyReader& reader, const T& initial)
{
    T value = initial;
    try {
        reader.read(value);
    } catch (const EKeyReader& e) {
        // Compares the shown forms, so one template serves all four types. A changed argument is
        // added to the name and so fails the caller's comparison.
        return shown(value) == shown(initial) ? nameOf(e) : nameOf(e) + " and the argument changed";
    }
    return shown(value);
}

TEST(JSONValueReader, ConvertsAsJsoncppDoes)
{
    // A column holds either the converted value or the name of the exception. 4294967295 is 2^32 -
    // 1, so the unsigned read gives it and the signed one fails; one more fails both, yet still
    // reads as bool and text. Fractions are cut towards zero: 2.9 gives 2 and -2.9 gives -2. A
    // text converts to no number or bool, not even "5", and ends at its first NUL.
    const struct {
        const char* json;
        const char* asUnsigned;
        const char* asSigned;
        const char* asBool;
        const char* asText;
    } cases[] = {
        {"7", "7", "7", "true", "7"},
        {"0", "0", "0", "false", "0"},
        {"-1", "EKeyReader", "-1", "true", "-1"},
        {"4294967295", "4294967295", "EKeyReader", "true", "4294967295"},
        {"4294967296", "EKeyReader", "EKeyReader", "true", "4294967296"},
        {"-2147483649", "EKeyReader", "EKeyReader", "true", "-2147483649"},
        {"2.9", "2", "2", "true", "2.8999999999999999"},
        {"-2.9", "EKeyReader", "-2", "true", "-2.8999999999999999"},
        {"0.0", "0", "0", "false", "0.0"},
        {"true", "1", "1", "true", "true"},
        {"false", "0", "0", "false", "false"},
        {"\"5\"", "EKeyReader", "EKeyReader", "EKeyReader", "5"},
        {"\"a\\u0000b\"", "EKeyReader", "EKeyReader", "EKeyReader", "a"},
    };
    // Open during the whole loop because failed conversions log a line; the lines themselves are
    // checked elsewhere.
    z2test::LogCapture capture;
    for (const auto& c : cases) {
        JSONWrapperFromString document(c.json);
        IKeyReader& reader = document.getReader();
        // The second argument chooses the overload of read by its type, as well as the value that
        // must survive a failure.
        EXPECT_EQ(c.asUnsigned, readAs(reader, 12345u)) << c.json;
        EXPECT_EQ(c.asSigned, readAs(reader, 12345)) << c.json;
        EXPECT_EQ(c.asBool, readAs(reader, false)) << c.json;
        EXPECT_EQ(c.asText, readAs(reader, String("before"))) << c.json;
    }
}

TEST(JSONValueReader, MemoryHoldsTheTextsBytesUndecoded)
{
    JSONWrapperFromString document("{\"cert\": \"TUlJQw==\"}");
    Memory value;
    document.getReader()["cert"].read(value);
    // The eight characters arrive as eight bytes, padding included, so a caller that needs the
    // decoded form has to decode it.
    EXPECT_EQ("TUlJQw==", std::string(reinterpret_cast<const char*>(value.array()), value.length()));
}

TEST(JSONArrayReader, EachLookupTakesTheNextElementWhateverTheKey)
{
    JSONWrapperFromString document("[\"x\", \"y\", \"z\"]");
    IKeyReader& array = document.getReader();
    std::vector<std::string> seen;
    for (const char* key : {"element", "anything", ""}) {
        String value;
        array[key].read(value);
        seen.push_back(text(value));
    }
    EXPECT_EQ((std::vector<std::string>{"x", "y", "z"}), seen);
    // Three lookups have used up the three elements, so the fourth throws instead of starting
    // again, for both overloads of the key.
    EXPECT_EQ("EJsonKeyReader", thrownBy([&] { array["element"]; }));
    EXPECT_EQ("EJsonKeyReader", thrownBy([&] { array[String("element")]; }));
}

// The position of an array reader never goes back: a second pass through
// the same cached root reader finds nothing.
TEST(JSONArrayReader, SecondPassThroughTheSameRootReaderFails)
{
    JSONWrapperFromString document("{\"names\": [\"a\", \"b\"]}");
    List<String> first;
    document.getReader()["names"].read(first);
    EXPECT_EQ(2u, first.size());

    List<String> second;
    // The first pass left the position behind "b", and this lookup of "names" gives the same array
    // reader. Reading the list twice takes a newly parsed document.
    EXPECT_EQ("EJsonKeyReader", thrownBy([&] { document.getReader()["names"].read(second); }));
}

// Loads itself from a keyed reader; the other three functions are empty because the interface asks
// for them and no test here needs them.
class Point : public ISerialize {
public:
    void write(IReader&) override {}
    void write(IKeyReader& reader) override
    {
        m_className = static_cast<JSONReader&>(reader).getClassName();
        m_hasX = reader.exists("x");
        if (m_hasX) {
            reader["x"].read(m_x);
        }
    }
    void read(IWriter&) const override {}
    void read(IKeyWriter&) const override {}

    std::string m_className;
    // Starts as true so that the false found for the null member proves that write has run.
    bool m_hasX = true;
    int m_x = 0;
};

TEST(JSONReader, NestedObjectLoadsItselfFromItsMembersReader)
{
    JSONWrapperFromString document("{\"p\": {\"x\": -4}, \"q\": null}");
    Point p;
    document.getReader()["p"].read(p);
    EXPECT_TRUE(p.m_hasX);
    EXPECT_EQ(-4, p.m_x);

    Point q;
    // A null member refuses scalar reads but accepts an object: write is called with a reader in
    // which no key exists, so optional fields keep their defaults.
    document.getReader()["q"].read(q);
    EXPECT_EQ("JSONReader", q.m_className);
    EXPECT_FALSE(q.m_hasX);
}

// Every kind of reader refuses the same operations in the same way.
TEST(JSONReader, RefusalsOfEveryKindOfReader)
{
    JSONWrapperFromString document("{\"null\": null, \"value\": 1, \"array\": [1], \"object\": {}}");
    IKeyReader& root = document.getReader();
    unsigned short u16 = 0;
    short i16 = 0;
    unsigned char u8 = 0;
    char c = 0;
    char buffer[4];
    Memory memory;
    unsigned int u = 0;
    // The calls take the reader as a parameter, so one table runs against all four kinds. The
    // targets outside are shared, as no refused call is expected to fill them.
    const struct {
        const char* operation;
        std::function<void(IKeyReader&)> call;
        const char* exception;
    } refusals[] = {
        {"read(unsigned short&)", [&](IKeyReader& r) { r.read(u16); }, "ENotImplemented"},
        {"read(short&)", [&](IKeyReader& r) { r.read(i16); }, "ENotImplemented"},
        {"read(unsigned char&)", [&](IKeyReader& r) { r.read(u8); }, "ENotImplemented"},
        {"read(char&)", [&](IKeyReader& r) { r.read(c); }, "ENotImplemented"},
        {"read(Memory&, n)", [&](IKeyReader& r) { r.read(memory, 1); }, "ENotImplemented"},
        {"read(char*, n)", [&](IKeyReader& r) { r.read(buffer, 1); }, "ENotImplemented"},
        {"sizeToRead", [&](IKeyReader& r) { r.sizeToRead(); }, "ENotImplemented"},
        {"getReadPos", [&](IKeyReader& r) { r.getReadPos(); }, "ENotImplemented"},
        {"setReadPos", [&](IKeyReader& r) { r.setReadPos(0); }, "ENotImplemented"},
    };
    z2test::LogCapture capture;
    for (const char* kind : {"null", "value", "array", "object"}) {
        JSONReader& reader = static_cast<JSONReader&>(root[kind]);
        for (const auto& refusal : refusals) {
            EXPECT_EQ(refusal.exception, thrownBy([&] { refusal.call(reader); })) << kind << " " << refusal.operation;
        }
        EXPECT_STREQ("JSONReader", reader.getClassName()) << kind;
        EXPECT_FALSE(reader.hasAttribute("id")) << kind;
        EXPECT_FALSE(reader.hasAttribute(String("id"))) << kind;
        EXPECT_TRUE(reader.getAttribute("id").empty()) << kind;
        EXPECT_TRUE(reader.getAttribute(String("id")).empty()) << kind;
    }
    // "value" is left out because its number can be read into both targets.
    for (const char* kind : {"null", "array", "object"}) {
        EXPECT_EQ("EJsonKeyReader", thrownBy([&] { root[kind].read(u); })) << kind;
        EXPECT_EQ("EJsonKeyReader", thrownBy([&] { root[kind].read(memory); })) << kind;
    }
    // "array" is left out because any key there would give its element and a size of 1.
    for (const char* kind : {"null", "value"}) {
        EXPECT_EQ("EJsonKeyReader", thrownBy([&] { root[kind]["x"]; })) << kind;
        EXPECT_EQ(0u, root[kind].size("x")) << kind;
    }
    EXPECT_TRUE(capture.lines().empty());
}

// A reader built by hand for the wrong kind of value is a programming error
// that stops the process.
// The readers of a document are built one call deeper per level; the
// parser's own limit bounds the depth, and at that limit the whole tree is
// built, read and destroyed on a toolkit thread (1 MiB of stack).
TEST(JSONReader, DocumentAtTheParsersDepthLimitOnAToolkitThread)
{
    // 999 containers and the number inside them make 1,000 nested values, the most that the parser
    // accepts.
    const size_t depth = 999;
    std::string arrays = std::string(depth, '[') + "7" + std::string(depth, ']');
    std::string objects;
    for (size_t i = 0; i < depth; ++i) {
        objects += "{\"k\": ";
    }
    objects += "7" + std::string(depth, '}');

    for (const std::string* document : {&arrays, &objects}) {
        unsigned int leaf = 0;
        z2test::CallThread reader([&] {
            // Parsing happens inside the thread, so that building, reading and destroying the tree
            // all use the small stack under test.
            JSONWrapperFromString parsed(copy(document->c_str()));
            IKeyReader* level = &parsed.getReader();
            for (size_t i = 0; i < depth; ++i) {
                // One key serves both documents: the objects have a member "k", and the arrays
                // take their next element whatever the key.
                level = &(*level)["k"];
            }
            level->read(leaf);
        });
        reader.run(false);
        ASSERT_TRUE(reader.join(static_cast<unsigned long>(-1)));
        EXPECT_TRUE(reader.returned);
        // The thread writes leaf through a reference, so it may be looked at only after the join.
        EXPECT_EQ(7u, leaf);
    }
}

TEST(JSONReaderDeathTest, ReaderForTheWrongKindOfValueStops)
{
    // A number is the wrong kind for all three readers. EXPECT_DEATH runs its statement in a child
    // process and matches a regular expression, hence the escaped parentheses.
    JSONWrapperFromString number("1");
    EXPECT_DEATH(JSONNullReader reader(number), "Assertion failed: json.getType\\(\\) == JSON::nullValue");
    EXPECT_DEATH(JSONArrayReader reader(number), "Assertion failed: json.getType\\(\\) == JSON::arrayValue");
    EXPECT_DEATH(JSONObjectReader reader(number), "Assertion failed: json.getType\\(\\) == JSON::objectValue");
}

}  // namespace
}  // namespace json
}  // namespace z2iveroded
