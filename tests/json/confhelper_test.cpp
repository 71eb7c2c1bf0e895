// The configuration-key reader over the JSON keyed reader: records load a
// mediation-like reply through readKey and get.
#include "libs/base/confhelper.h"

#include "libs/base/serializelist.h"
#include "libs/json/JSONReader.h"
#include "tests/support/keyeddocument.h"
#include "tests/support/logcapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace z2iveroded {
namespace {

using json::JSONWrapperFromString;

// Takes the length from the String instead of stopping at a NUL, so a value with a stray zero byte
// compares unequal to the plain text.
std::string text(const String& s)
{
    return std::string(s.array(), s.length());
}

// Gives the whole text of the exception. Callers test its start with rfind(prefix, 0), which tries
// position 0 alone, so what follows "confhelper.h:" may change with edits of the header.
std::string textOf(const Exception& e)
{
    return text(e.toString());
}

// Category, class, method and text of each captured line, in order.
std::vector<std::string> described(const z2test::LogCapture& capture)
{
    std::vector<std::string> out;
    for (const z2test::LogLine& line : capture.lines()) {
        out.push_back(std::to_string(line.category) + " " + line.className + "/" + line.method + " " + line.text);
    }
    return out;
}

// A record with one mandatory and one optional key. The order in keywrite matters: without a
// filename the first call throws and md5 is not asked for.
class Download : public IConf {
public:
    // The reader passed in already stands on this record, so the keys are relative to it: for the
    // module in reply, "filename" is looked up inside "module".
    void keywrite(IKeyReader& reader) override
    {
        ConfReadHelper::readKey(reader, "filename", m_filename, 1);
        ConfReadHelper::readKey(reader, "md5", m_md5, 0);
    }

    String m_filename;
    String m_md5;
};

// Has a member for each kind of value that reply carries: text, bool, unsigned and signed number,
// nested record and list of texts. A new kind needs a member and a readKey call here, a key in
// reply and a check in the first test.
class Configuration : public IConf {
public:
    void keywrite(IKeyReader& reader) override
    {
        ConfReadHelper::readKey(reader, "orgname", m_orgname, 1);
        ConfReadHelper::readKey(reader, "enabled", m_enabled, 1);
        ConfReadHelper::readKey(reader, "timer", m_timer, 1);
        ConfReadHelper::readKey(reader, "safetype", m_safetype, 1);
        ConfReadHelper::readKey(reader, "module", m_module, 1);
        // Flag 0 makes these two keys optional. The text in reply has names but no extra, so one
        // load covers both outcomes of an optional key.
        ConfReadHelper::readKey(reader, "names", m_names, 0);
        ConfReadHelper::readKey(reader, "extra", m_extra, 0);
    }

    String m_orgname;
    // The defaults differ from the values in reply (true, 30 and -2), so a read that stored
    // nothing would show.
    bool m_enabled = false;
    unsigned int m_timer = 0;
    int m_safetype = 0;
    Download m_module;
    List<String> m_names;
    Download m_extra;
};

const char* const reply =
    "{\"success\": true, \"result\": {\"orgname\": \"acme\", \"enabled\": true, \"timer\": 30,"
    " \"safetype\": -2, \"module\": {\"filename\": \"m.zip\", \"md5\": \"ab\"},"
    " \"names\": [\"one\", \"two\"]}}";

TEST(ConfReadHelper, RecordReadsEveryValueTypeThroughItsKeys)
{
    JSONWrapperFromString document(reply);
    Configuration configuration;
    z2test::LogCapture capture;
    // One call loads the whole tree: readKey finds "result" and lets the record read its own keys,
    // and the call for module goes one level deeper in the same way.
    EXPECT_TRUE(ConfReadHelper::readKey(document.getReader(), "result", configuration, 1));

    EXPECT_EQ("acme", text(configuration.m_orgname));
    EXPECT_TRUE(configuration.m_enabled);
    EXPECT_EQ(30u, configuration.m_timer);
    EXPECT_EQ(-2, configuration.m_safetype);
    EXPECT_EQ("m.zip", text(configuration.m_module.m_filename));
    EXPECT_EQ("ab", text(configuration.m_module.m_md5));
    std::vector<std::string> names;
    for (const String& name : configuration.m_names) {
        names.push_back(text(name));
    }
    EXPECT_EQ((std::vector<std::string>{"one", "two"}), names);
    // Download demands a filename, yet the absent extra raises nothing: a record whose optional
    // key is missing is not asked to read its own keys.
    EXPECT_TRUE(configuration.m_extra.m_filename.empty());
    EXPECT_TRUE(capture.lines().empty());
}

// Absent and null keys alike: optional gives false and keeps the default,
// mandatory logs the missing tag and throws.
TEST(ConfReadHelper, AbsentKey)
{
    JSONWrapperFromString document("{\"present\": 1, \"n\": null}");
    // "PRESENT" differs from the existing member in case alone and still counts as absent, so keys
    // are matched case by case.
    for (const char* key : {"absent", "n", "PRESENT"}) {
        z2test::LogCapture capture;
        // 77 is no value of the document, so finding it again after both calls shows that a
        // missing key leaves the argument alone.
        unsigned int value = 77;
        EXPECT_FALSE(ConfReadHelper::readKey(document.getReader(), key, value, 0)) << key;
        EXPECT_EQ(77u, value);
        EXPECT_TRUE(capture.lines().empty());

        try {
            ConfReadHelper::readKey(document.getReader(), key, value, 1);
            ADD_FAILURE() << key;
        } catch (const EConfMissingKey& e) {
            EXPECT_EQ(0u, textOf(e).rfind("EConfMissingKey:confhelper.h:", 0)) << textOf(e);
        }
        EXPECT_EQ(77u, value);
        // The optional call above has logged nothing, so this single line belongs to the mandatory
        // call. It names the key as the caller spelled it.
        EXPECT_EQ(std::vector<std::string>{"2 ConfReadHelper/readKey Missing tag: <" + std::string(key) + ">"},
                  described(capture));
    }
}

// Only bit 0 of the flags makes a key mandatory.
TEST(ConfReadHelper, OnlyTheLowestFlagBitCounts)
{
    JSONWrapperFromString document("{}");
    unsigned int value = 0;
    z2test::LogCapture capture;
    // 2 is binary 10, with bit 0 clear, so the key stays optional; 3 is binary 11, with bit 0 set,
    // so the same missing key throws.
    EXPECT_FALSE(ConfReadHelper::readKey(document.getReader(), "k", value, 2));
    EXPECT_THROW(ConfReadHelper::readKey(document.getReader(), "k", value, 3), EConfMissingKey);
}

// A value the reader cannot serve: the reader's exception is traced at the
// catch site, the key is named, and only a mandatory key fails the load.
TEST(ConfReadHelper, UnreadableValue)
{
    // A text fails inside the conversion to bool, which logs a line of its own first. An object or
    // array has no scalar to convert, so its reader throws at once and conversionLine is null.
    const struct {
        const char* json;
        const char* conversionLine;  // the JSON conversion's own line, if any
        const char* exception;
    } cases[] = {
        {"{\"flag\": \"yes\"}", "2 JSONWrapper/_as JsonLogicError: Value is not convertible to bool.", "EKeyReader"},
        {"{\"flag\": {\"a\": 1}}", nullptr, "EJsonKeyReader"},
        {"{\"flag\": [true]}", nullptr, "EJsonKeyReader"},
    };
    for (const auto& c : cases) {
        for (unsigned int flags : {0u, 1u}) {
            JSONWrapperFromString document(c.json);
            z2test::LogCapture capture;
            // Starts as true because a failed read that cleared the flag would otherwise go
            // unnoticed.
            bool value = true;
            if (flags == 0) {
                EXPECT_FALSE(ConfReadHelper::readKey(document.getReader(), "flag", value, flags)) << c.json;
            } else {
                EXPECT_THROW(ConfReadHelper::readKey(document.getReader(), "flag", value, flags), EConfMissingKey)
                    << c.json;
            }
            EXPECT_TRUE(value) << c.json;

            // The conversion's line comes first if there is one. Once it is checked and removed,
            // the same two lines must remain in all cases and for both flags, so a mandatory key
            // adds an exception but no further line.
            std::vector<std::string> lines = described(capture);
            if (c.conversionLine != nullptr) {
                ASSERT_FALSE(lines.empty());
                EXPECT_EQ(c.conversionLine, lines.front());
                lines.erase(lines.begin());
            }
            ASSERT_EQ(2u, lines.size()) << c.json;
            // The trace names the place of the throw in JSONReader.cpp and, after the arrow, the
            // catch site in confhelper.h. The line numbers are left unchecked.
            const std::string tracePrefix = "0 Exception/catch " + std::string(c.exception) + ":JSONReader.cpp:";
            EXPECT_EQ(0u, lines[0].rfind(tracePrefix, 0)) << lines[0];
            EXPECT_NE(std::string::npos, lines[0].find(" -> confhelper.h:")) << lines[0];
            EXPECT_EQ("2 ConfReadHelper/readKey Error while reading key: \"flag\"", lines[1]);
        }
    }
}

// A record under an optional key still fails on its own mandatory key:
// the inner EConfMissingKey is not a key-reader exception, so it passes.
TEST(ConfReadHelper, MandatoryKeyOfAnOptionalRecordAbortsTheLoad)
{
    JSONWrapperFromString document("{\"extra\": {\"md5\": \"ab\"}}");
    Download extra;
    z2test::LogCapture capture;
    EXPECT_THROW(ConfReadHelper::readKey(document.getReader(), "extra", extra, 0), EConfMissingKey);
    // Just the inner key is reported; the outer readKey adds no line about "extra" as the
    // exception goes through it.
    EXPECT_EQ(std::vector<std::string>{"2 ConfReadHelper/readKey Missing tag: <filename>"}, described(capture));
}

// Only the key-reader family is absorbed: an unsupported read passes.
TEST(ConfReadHelper, OtherExceptionsPassUnlogged)
{
    JSONWrapperFromString document("{\"small\": 1}");
    // The number 1 would fit, but the JSON readers have no read for unsigned short. Flag 0 does
    // not soften this, as ENotImplemented lies outside the exceptions that readKey catches.
    unsigned short value = 5;
    z2test::LogCapture capture;
    EXPECT_THROW(ConfReadHelper::readKey(document.getReader(), "small", value, 0), ENotImplemented);
    EXPECT_TRUE(capture.lines().empty());
}

TEST(ConfReadHelper, ListOfTextsWithAnUnreadableItem)
{
    JSONWrapperFromString document("{\"names\": [\"one\", {}]}");
    List<String> names;
    z2test::LogCapture capture;
    // The second item is an object and cannot be read as text. The key is optional, so the result
    // is false, although the list has already changed.
    EXPECT_FALSE(ConfReadHelper::readKey(document.getReader(), "names", names, 0));
    // The list keeps what was read before the failure.
    ASSERT_EQ(1u, names.size());
    EXPECT_EQ("one", text(names.front()));
    // The filter by class and method leaves out the trace line of the caught exception.
    EXPECT_EQ(std::vector<std::string>{"Error while reading key: \"names\""},
              capture.texts("ConfReadHelper", "readKey"));
}

TEST(ConfReadHelper, GetGivesTheSubReaderOfAPresentKey)
{
    JSONWrapperFromString document("{\"result\": {\"inner\": {\"x\": 1}}}");
    ConfReadHelper root(document.getReader());
    z2test::LogCapture capture;
    ConfReadHelper result = root.get("result", 1);
    // The mandatory get also accepts "x", whose value is a plain number: it asks for presence, not
    // for a record.
    EXPECT_NO_THROW(result.get("inner", 1).get("x", 1));
    EXPECT_TRUE(capture.lines().empty());
}

TEST(ConfReadHelper, GetOfAnAbsentKey)
{
    JSONWrapperFromString document("{\"result\": null}");
    ConfReadHelper root(document.getReader());
    z2test::LogCapture capture;

    // Optional: a missing record, below which optional keys are missing too.
    ConfReadHelper missing = root.get("result", 0);
    ConfReadHelper below = missing.get("anything", 0);
    EXPECT_TRUE(capture.lines().empty());

    // Mandatory: fails, also below a missing parent whatever the key.
    EXPECT_THROW(root.get("result", 1), EConfMissingKey);
    EXPECT_THROW(missing.get("x", 1), EConfMissingKey);
    EXPECT_THROW(below.get("y", 1), EConfMissingKey);
    // The lines follow the order of the three mandatory calls and name the last key alone, not the
    // path to it.
    EXPECT_EQ((std::vector<std::string>{"Missing tag: <result>", "Missing tag: <x>", "Missing tag: <y>"}),
              capture.texts("ConfReadHelper", "get"));
}

TEST(IConf, LoadsOnlyThroughAKeyedReader)
{
    JSONWrapperFromString document("{\"filename\": \"f\"}");
    Download download;
    // Goes through the general read for serializable objects, which ends in keywrite because this
    // reader is keyed.
    document.getReader().read(download);
    EXPECT_EQ("f", text(download.m_filename));

    z2test::KeyedNode node;
    z2test::KeyedWriter keyed(node);
    const struct {
        const char* operation;
        // The casts choose the overload: without them the static type of the argument would decide
        // which read or write is called.
        std::function<void()> call;
    } refusals[] = {
        {"read(IKeyWriter&)", [&] { download.read(static_cast<IKeyWriter&>(keyed)); }},
        {"read(IWriter&)", [&] { download.read(static_cast<IWriter&>(keyed)); }},
        {"write(IReader&)", [&] { download.write(static_cast<IReader&>(document.getReader())); }},
    };
    z2test::LogCapture capture;
    for (const auto& refusal : refusals) {
        try {
            refusal.call();
            ADD_FAILURE() << refusal.operation;
        } catch (const ENotImplemented& e) {
            EXPECT_EQ(0u, textOf(e).rfind("ENotImplemented:confhelper.h:", 0)) << textOf(e);
        }
    }
    EXPECT_TRUE(capture.lines().empty());
    // The refused writes must also leave no partial output behind in the node.
    EXPECT_TRUE(node.children.empty());
}

}  // namespace
}  // namespace z2iveroded
