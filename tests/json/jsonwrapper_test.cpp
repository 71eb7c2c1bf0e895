/*
 * Checks the wrapper around jsoncpp values. JSONWrapperFromString parses a text and owns the
 * value, while the wrappers from operator[], from iterators and from copying to the base class are
 * views that must not outlive it. A failed parse, conversion or member access has to leave one
 * ERROR line and then throw EJsonError, whereas a missing member is simply null. The later tests
 * cover iteration, the reader tree that a wrapper builds on request and shares with copies made
 * afterwards, and writing a value back to text.
 */
#include "libs/json/JSONWrapper.h"

#include "libs/json/JSONReader.h"
#include "tests/support/logcapture.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

namespace z2iveroded {
namespace json {
namespace {

// Copies by length, so a NUL that slipped into the String would make the comparison fail.
std::string text(const String& s)
{
    return std::string(s.array(), s.length());
}

// Keeps the order, so the tests also check the order in which member names are given.
std::vector<std::string> texts(const Vector<String>& strings)
{
    std::vector<std::string> out;
    for (const String& s : strings) {
        out.push_back(text(s));
    }
    return out;
}

// Passes the length explicitly, which lets a NUL in the middle of the input reach the parser; a
// plain character pointer would end there.
String bytes(const std::string& s)
{
    return copy(s.data(), static_cast<unsigned int>(s.size()));
}

// The name of an exception, the part of its text before the first ':'.
std::string nameOf(const Exception& e)
{
    const std::string all = text(e.toString());
    return all.substr(0, all.find(':'));
}

// Copying into a plain JSONWrapper remains possible, and the reader tests below rely on it. Such a
// copy is a view and needs the original alive.
static_assert(!std::is_copy_constructible<JSONWrapperFromString>::value,
              "a copy would view the value that the original destroys");
static_assert(!std::is_copy_assignable<JSONWrapperFromString>::value,
              "an assigned wrapper would view the value that the source destroys");

TEST(JSONWrapperFromString, UnparsableTextLogsAndThrows)
{
    // Besides broken syntax, the list has texts without any value (the empty one and the lone
    // comment), a trailing comma, and 1e400, which is too large for a double.
    const char* const cases[] = {"", "{", "not json", "[1,]", "{\"a\" 1}", "\"open", "// only a comment",
                                 "1e400"};
    for (const char* input : cases) {
        z2test::LogCapture capture;
        try {
            JSONWrapperFromString document(input);
            ADD_FAILURE() << "parsed: " << input;
        } catch (const EJsonError& e) {
            EXPECT_EQ("EJsonError", nameOf(e)) << input;
            EXPECT_EQ(0, e.getErrorCode()) << input;
        }
        // One line in total: the parser's own failure must not be reported a second time.
        ASSERT_EQ(1u, capture.lines().size()) << input;
        EXPECT_EQ(LOG_ERROR, capture.lines()[0].category);
        EXPECT_EQ(std::vector<std::string>{"unable to parse json !"}, capture.texts("JSONWrapperFromString", ""))
            << input;
    }
}

TEST(JSONWrapperFromString, ParsesUpToTheFirstNulByte)
{
    // The 16 bytes are eight of valid JSON, the NUL and seven of "{broken". The parse succeeds, so
    // the rest was not looked at.
    JSONWrapperFromString document(bytes(std::string("{\"a\": 7}\0{broken", 16)));
    EXPECT_EQ(7u, document["a"].asUInt32());

    z2test::LogCapture capture;
    // Here the NUL comes first, so nothing is left before it and the input fails like an empty
    // text, although valid JSON follows.
    EXPECT_THROW(JSONWrapperFromString(bytes(std::string("\0{\"a\": 7}", 9))), EJsonError);
}

TEST(JSONWrapperFromString, AcceptsAnyValueAtTheRootAndBothCommentForms)
{
    // Each temporary lives until the end of its statement, long enough to convert the value that
    // it owns.
    EXPECT_EQ(5u, JSONWrapperFromString("5").asUInt32());
    EXPECT_EQ("x", text(JSONWrapperFromString("\"x\"").asString()));
    EXPECT_EQ(JSON::nullValue, JSONWrapperFromString("null").getType());

    JSONWrapperFromString commented("// line comment\n{ /* block */ \"a\": 1 // after\n}");
    EXPECT_EQ(1u, commented["a"].asUInt32());
}

// jsoncpp stops nesting past its limit (1,000 levels) with an exception of
// its own: such a text is as unparsable as any other, however deep.
TEST(JSONWrapperFromString, NestingPastTheParsersLimitIsUnparsable)
{
    // The first two shapes are well-formed and fail by depth alone. The unclosed arrays are wrong
    // in syntax too, and must end in the same single line and exception.
    const struct {
        const char* shape;
        std::string (*make)(size_t depth);
    } shapes[] = {
        {"arrays", [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }},
        {"objects",
         [](size_t depth) {
             std::string text;
             for (size_t i = 0; i < depth; ++i) {
                 text += "{\"a\":";
             }
             return text + "1" + std::string(depth, '}');
         }},
        {"unclosed arrays", [](size_t depth) { return std::string(depth, '['); }},
    };
    for (const auto& shape : shapes) {
        // 1001 lies just past the limit; a million levels would exhaust the stack if the parser
        // went on nesting instead of stopping there.
        for (size_t depth : {size_t(1001), size_t(10000), size_t(1000000)}) {
            SCOPED_TRACE(std::string(shape.shape) + " " + std::to_string(depth) + " deep");
            const String text = bytes(shape.make(depth));
            z2test::LogCapture capture;
            // The variable name is needed: JSONWrapperFromString(text) as a statement would
            // declare a variable called text and parse nothing.
            EXPECT_THROW(JSONWrapperFromString document(text), EJsonError);
            ASSERT_EQ(1u, capture.lines().size());
            EXPECT_EQ(LOG_ERROR, capture.lines()[0].category);
            EXPECT_EQ(std::vector<std::string>{"unable to parse json !"},
                      capture.texts("JSONWrapperFromString", ""));
        }
    }
}

TEST(JSONWrapperFromString, NestingAtTheParsersLimitReadsAndWrites)
{
    // 999 arrays and the 5 inside them are 1,000 nested values, the deepest text that still
    // parses.
    const size_t depth = 999;
    JSONWrapperFromString document(bytes(std::string(depth, '[') + "5" + std::string(depth, ']')));

    IKeyReader* reader = &document.getReader();
    for (size_t i = 0; i < depth; ++i) {
        // Asking for the size does not use up the element, so the lookup that follows still finds
        // it.
        ASSERT_EQ(1u, reader->size("element"));
        reader = &(*reader)["element"];
    }
    unsigned int value = 0;
    reader->read(value);
    EXPECT_EQ(5u, value);
    // Writing must cope with the same depth as reading.
    EXPECT_FALSE(toString(document).empty());
}

class JSONWrapperObject : public ::testing::Test {
protected:
    JSONWrapperFromString m_document{"{\"a\": 1, \"n\": null}"};
};

TEST_F(JSONWrapperObject, MembersAndMissingMembers)
{
    EXPECT_EQ(JSON::objectValue, m_document.getType());
    EXPECT_EQ(1u, m_document["a"].asUInt32());
    EXPECT_EQ(1u, m_document[String("a")].asUInt32());

    // A missing member gives a wrapper of null instead of an exception, and null converts to ""
    // and 0. Neither result tells a caller that the member was absent.
    const JSONWrapper missing = m_document["b"];
    EXPECT_EQ(JSON::nullValue, missing.getType());
    EXPECT_EQ("", text(missing.asString()));
    EXPECT_EQ(0u, missing.asUInt32());
    // A member of null is null again.
    EXPECT_EQ(JSON::nullValue, missing["c"].getType());

    // The names include "n", whose value is null, but not "b", so this is the way to tell a null
    // member from a missing one.
    EXPECT_EQ((std::vector<std::string>{"a", "n"}), texts(m_document.getMemberNames()));
    EXPECT_TRUE(missing.getMemberNames().empty());
}

TEST(JSONWrapper, TypeCodesAreJsoncppsCodes)
{
    // The number's type follows from its text: 18446744073709551615 is 2^64 - 1, beyond the signed
    // 64-bit range and therefore unsigned, and 2.5 is real because of its fraction.
    const struct {
        const char* text;
        JSON type;
    } cases[] = {
        {"null", JSON::nullValue},     {"-3", JSON::intValue},    {"18446744073709551615", JSON::uintValue},
        {"2.5", JSON::realValue},      {"\"s\"", JSON::stringValue}, {"true", JSON::booleanValue},
        {"[]", JSON::arrayValue},      {"{}", JSON::objectValue},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.type, JSONWrapperFromString(c.text).getType()) << c.text;
    }
}

TEST(JSONWrapper, ConversionsThatSucceed)
{
    EXPECT_EQ("5", text(JSONWrapperFromString("5").asString()));
    EXPECT_EQ("true", text(JSONWrapperFromString("true").asString()));
    EXPECT_EQ("a", text(JSONWrapperFromString("\"a\\u0000b\"").asString()));
    // Anything but zero is true, even 0.5, which as an integer would be cut to 0.
    EXPECT_TRUE(JSONWrapperFromString("0.5").asBool());
    EXPECT_FALSE(JSONWrapperFromString("0").asBool());
    EXPECT_EQ(2, JSONWrapperFromString("2.9").asInt32());
    // Written as a subtraction because 2147483648 does not fit an int, so its negated literal
    // would have a wider type than the result.
    EXPECT_EQ(-2147483647 - 1, JSONWrapperFromString("-2147483648").asInt32());
    EXPECT_EQ(4294967295u, JSONWrapperFromString("4294967295").asUInt32());
    EXPECT_EQ(1u, JSONWrapperFromString("true").asUInt32());
}

TEST(JSONWrapper, ConversionsThatFailLogJsoncppsTextAndThrow)
{
    // The messages depend on how jsoncpp stores the number: -1 is a LargestInt, while 2147483648,
    // one past the largest int, is a LargestUInt. The words are the library's, so changing the
    // library may change them.
    const struct {
        const char* text;
        const char* conversion;
        const char* message;
    } cases[] = {
        {"-1", "asUInt32", "JsonLogicError: LargestInt out of UInt range"},
        {"\"5\"", "asUInt32", "JsonLogicError: Value is not convertible to UInt."},
        {"4294967296", "asUInt32", "JsonLogicError: LargestUInt out of UInt range"},
        {"2147483648", "asInt32", "JsonLogicError: LargestUInt out of Int range"},
        {"\"true\"", "asBool", "JsonLogicError: Value is not convertible to bool."},
        {"[1]", "asString", "JsonLogicError: Type is not convertible to string"},
        {"{}", "asString", "JsonLogicError: Type is not convertible to string"},
    };
    for (const auto& c : cases) {
        JSONWrapperFromString document(c.text);
        z2test::LogCapture capture;
        // A std::string makes the comparisons below look at the characters; two const char
        // pointers would compare addresses.
        const std::string conversion = c.conversion;
        try {
            if (conversion == "asUInt32") {
                document.asUInt32();
            } else if (conversion == "asInt32") {
                document.asInt32();
            } else if (conversion == "asBool") {
                document.asBool();
            } else {
                document.asString();
            }
            // Reached when the chosen conversion returns instead of throwing.
            ADD_FAILURE() << c.text << " converted by " << conversion;
        } catch (const EJsonError& e) {
            EXPECT_EQ("EJsonError", nameOf(e));
        }
        ASSERT_EQ(1u, capture.lines().size()) << c.text;
        EXPECT_EQ(LOG_ERROR, capture.lines()[0].category);
        EXPECT_EQ(std::vector<std::string>{c.message}, capture.texts("JSONWrapper", "_as")) << c.text;
    }
}

// Member access on the wrong kind of value fails as a conversion does:
// jsoncpp's text in an ERROR line, then the toolkit's exception.
TEST(JSONWrapper, MemberAccessOnAnArrayOrStringLogsJsoncppsTextAndThrows)
{
    for (const char* input : {"[1]", "\"s\"", "3"}) {
        SCOPED_TRACE(input);
        JSONWrapperFromString document(input);
        z2test::LogCapture capture;
        EXPECT_THROW(document["a"], EJsonError);
        EXPECT_THROW(document.getMemberNames(), EJsonError);
        // Two failing calls give two lines, in the order of the calls, so the index pairs each
        // line with its entry in methods.
        const std::vector<z2test::LogLine> lines = capture.lines();
        ASSERT_EQ(2u, lines.size());
        const char* const methods[] = {"operator[]", "getMemberNames"};
        for (size_t i = 0; i < lines.size(); ++i) {
            const z2test::LogLine& line = lines[i];
            EXPECT_EQ(LOG_ERROR, line.category);
            EXPECT_EQ("JSONWrapper", line.className);
            EXPECT_EQ(methods[i], line.method);
            // jsoncpp's own text follows; its words are the library's.
            EXPECT_EQ(0u, line.text.rfind("JsonLogicError: in Json::Value::", 0)) << line.text;
        }
    }
}

TEST(JSONWrapper, IteratesArrayElementsAndObjectValuesInOrder)
{
    JSONWrapperFromString array("[{\"i\": 0}, {\"i\": 1}]");
    std::vector<unsigned int> seen;
    // A wrapper is walked with begin, end, != and ++; the loop works without asking for the type
    // or size first.
    for (auto it = array.begin(); it != array.end(); ++it) {
        EXPECT_EQ(JSON::objectValue, (*it).getType());
        seen.push_back((*it)["i"].asUInt32());
    }
    EXPECT_EQ((std::vector<unsigned int>{0, 1}), seen);

    JSONWrapperFromString object("{\"b\": \"second\", \"a\": \"first\"}");
    std::vector<std::string> values;
    for (auto it = object.begin(); it != object.end(); ++it) {
        values.push_back(text((*it).asString()));
    }
    // Object values come in the order of their names, not of the text: "b" is written first, but
    // the value of "a" is seen first.
    EXPECT_EQ((std::vector<std::string>{"first", "second"}), values);
}

TEST(JSONWrapper, DereferencedViewFollowsTheIterator)
{
    JSONWrapperFromString array("[10, 20]");
    auto it = array.begin();
    // Refers to the one view that the iterator holds. After ++it the same reference shows 20
    // instead of 10, so code that wants to keep an element must copy the wrapper, not hold the
    // reference.
    JSONWrapper& current = *it;
    EXPECT_EQ(10u, current.asUInt32());
    EXPECT_EQ(&current, &*it);
    ++it;
    EXPECT_EQ(&current, &*it);
    EXPECT_EQ(20u, current.asUInt32());
}

TEST(JSONWrapper, ScalarsAndNullYieldNothing)
{
    for (const char* input : {"3", "\"s\"", "null", "[]", "{}"}) {
        JSONWrapperFromString document(input);
        // Scalars and null behave like empty containers, so a loop over an unexpected kind of
        // value runs zero times and throws nothing.
        EXPECT_FALSE(document.begin() != document.end()) << input;
    }
}

TEST(JSONWrapper, ReaderIsBuiltOncePerWrapperAndSharedByLaterCopies)
{
    JSONWrapperFromString document("{\"a\": 1}");
    // Copied before any reader exists, so there is nothing to share yet and this wrapper builds
    // its own when asked.
    const JSONWrapper before = document;
    JSONReader& reader = document.getReader();
    EXPECT_EQ(&reader, &document.getReader());

    // Copied after the reader was built, so it takes over the same one. With arrays that means a
    // shared position as well.
    const JSONWrapper after = document;
    EXPECT_EQ(&reader, &after.getReader());
    EXPECT_NE(&reader, &before.getReader());

    // A view of a member has no reader of its own yet.
    EXPECT_NE(&reader, &document["a"].getReader());
}

// The reader tree goes with the last wrapper that shares it.
TEST(JSONWrapper, ReaderIsReleasedWithTheLastWrapperSharingIt)
{
    // Declared outside the block so that it outlives both wrappers and can still count the
    // references.
    gc::Pointer<JSONReader> kept;
    {
        JSONWrapperFromString document("[1, [2]]");
        kept = &document.getReader();
        {
            const JSONWrapper copy = document;
            EXPECT_EQ(&*kept, &copy.getReader());
        }
        // The two references are kept and document; the copy has given its own back at the end of
        // the inner block.
        EXPECT_EQ(2, kept->gcRef());
    }
    // With document gone, kept alone holds the reader. It is used for the count and not for
    // reading, since the parsed value has gone with its owner.
    EXPECT_EQ(1, kept->gcRef());
}

TEST(JSONWrapper, WrittenTextReadsBackAsTheSameValue)
{
    JSONWrapperFromString document("{\"a\": [1, 2.5, \"x\"], \"b\": {\"c\": null, \"d\": true}}");
    const String written = toString(document);
    // Pins the layout of the writer: a line for each member, indented by a tab, with spaces around
    // the colon.
    EXPECT_NE(std::string::npos, text(written).find("\n\t\"a\" : "));
    JSONWrapperFromString back(written);
    // Compares the jsoncpp values by content, so types and nesting must survive the round trip,
    // not just the text.
    EXPECT_TRUE(back.get_ref() == document.get_ref()) << text(written);
    // A scalar is written bare, without a line break at the end.
    EXPECT_EQ("5", text(toString(JSONWrapperFromString("5"))));
}

}  // namespace
}  // namespace json
}  // namespace z2iveroded
