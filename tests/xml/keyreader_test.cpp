/*
 * Tests reading parsed XML by key, with KeyReader over one element and ParserReader over a whole
 * file. KeyReaderTest parses its text in memory, while ParserReaderTest first writes it to a file
 * in a temporary home. Looking up a child with [] on a KeyReader uses that child up, so the order
 * of the lookups in a test matters; the document tag of a ParserReader can be looked up again and
 * gives the same reader.
 */
#include "libs/base/file.h"
#include "libs/base/serializelist.h"
#include "libs/xml/exceptions.h"
#include "libs/xml/keyreader.h"
#include "libs/xml/parserreader.h"

#include "tests/support/logcapture.h"
#include "tests/support/tempdir.h"
#include "tests/xml/xml_test_helpers.h"

#include <gtest/gtest.h>

namespace z2iveroded {
namespace xml {
namespace {

using testing::str;

class KeyReaderTest : public ::testing::Test {
protected:
    // A reader over the parsed document element.
    KeyReader& over(const std::string& text)
    {
        m_document = testing::parse(text);
        m_reader.reset(new KeyReader(m_document.get()));
        return *m_reader;
    }

    // Reads the text as a T through a fresh document. It goes through over(), so it ends the life
    // of a reader that the test got before; an exception from the read passes to the caller.
    template <class T>
    T readAs(const std::string& text)
    {
        T value{};
        over("<cfg><v>" + text + "</v></cfg>")["v"].read(value);
        return value;
    }

    std::unique_ptr<Element> m_document;
    std::unique_ptr<KeyReader> m_reader;
};

TEST_F(KeyReaderTest, RepeatedKeysAreReadInDocumentOrderOnceEach)
{
    KeyReader& cfg = over("<cfg><a>1</a><!-- c --><b>x</b> text <a>2</a></cfg>");
    EXPECT_TRUE(cfg.exists("a"));
    EXPECT_EQ(2u, cfg.size("a"));
    unsigned int value = 0;
    cfg["a"].read(value);
    EXPECT_EQ(1u, value);
    // size counts the elements not yet taken: two before the first lookup, one after it. The
    // comment and the loose text between them do not count.
    EXPECT_EQ(1u, cfg.size(String("a")));
    cfg[String("a")].read(value);
    EXPECT_EQ(2u, value);
    // With both used up, a third lookup throws, while b is still there to be read.
    EXPECT_THROW(cfg["a"], EKeyReader);
    EXPECT_FALSE(cfg.exists("a"));
    EXPECT_EQ(1u, cfg.size("b"));
}

TEST_F(KeyReaderTest, KeysAreNotFolded)
{
    KeyReader& cfg = over("<cfg><a>1</a></cfg>");
    EXPECT_FALSE(cfg.exists("A"));
    EXPECT_THROW(cfg["A"], EKeyReader);
    // The failed lookup of A has not used up a.
    EXPECT_TRUE(cfg.exists("a"));
}

TEST_F(KeyReaderTest, AnElementWithoutTextReadsEmptyButNotAsABoolean)
{
    KeyReader& cfg = over("<cfg><e/><f/><g/></cfg>");
    String text("unchanged");
    cfg["e"].read(text);
    EXPECT_EQ("", str(text));
    Memory bytes;
    cfg["f"].read(bytes);
    EXPECT_TRUE(bytes.empty());

    z2test::LogCapture capture;
    bool flag = true;
    // No text is a valid empty string and a valid empty byte block, but no boolean word; the read
    // throws and leaves the variable as it was.
    EXPECT_THROW(cfg["g"].read(flag), EKeyReader);
    EXPECT_TRUE(flag);
    EXPECT_EQ(std::vector<std::string>{"cannot read boolean"}, capture.texts("xml.KeyReader", "read"));
}

TEST_F(KeyReaderTest, BooleanWords)
{
    for (const char* yes : {"TRUE", "Yes", "1"}) {
        EXPECT_TRUE(readAs<bool>(yes)) << yes;
    }
    for (const char* no : {"FALSE", "No", "0"}) {
        EXPECT_FALSE(readAs<bool>(no)) << no;
    }
    z2test::LogCapture capture;
    // On and off are refused here, though a ParserReader takes them at the document's level.
    for (const char* word : {"On", "off", "2"}) {
        EXPECT_THROW(readAs<bool>(word), EKeyReader) << word;
    }
}

TEST_F(KeyReaderTest, NumbersNeverFail)
{
    EXPECT_EQ(12u, readAs<unsigned int>("12ab"));
    // Negative text wraps round in an unsigned type: -1 becomes 2^32 - 1 here and 2^16 - 1 for the
    // short.
    EXPECT_EQ(4294967295u, readAs<unsigned int>("-1"));
    EXPECT_EQ(65535, readAs<unsigned short>("-1"));
    EXPECT_EQ(0u, readAs<unsigned int>("abc"));
    // Too large a number keeps its low 16 bits: 70000 - 65536 = 4464.
    EXPECT_EQ(4464, readAs<unsigned short>("70000"));
    EXPECT_EQ(-5, readAs<int>("-5"));
    EXPECT_EQ(-7, readAs<short>("-7"));
    // The character types take the first character of the text, not its number: "65" gives '6',
    // and empty text gives NUL.
    EXPECT_EQ('6', readAs<unsigned char>("65"));
    EXPECT_EQ('\0', readAs<char>(""));
}

TEST_F(KeyReaderTest, Base64TextReadsAsBytesOrAsText)
{
    // The type of the variable decides: Memory decodes the Base64 text to "abc", a String takes it
    // as it stands. There are two elements because each lookup uses one up.
    KeyReader& cfg = over("<cfg><m>YWJj</m><m>YWJj</m></cfg>");
    Memory bytes;
    cfg["m"].read(bytes);
    EXPECT_EQ("abc", std::string(reinterpret_cast<const char*>(bytes.array()), bytes.length()));
    String text;
    cfg["m"].read(text);
    EXPECT_EQ("YWJj", str(text));
}

TEST_F(KeyReaderTest, AttributesAreTheElementsOwn)
{
    KeyReader& cfg = over("<cfg id='7'><child name='x'/></cfg>");
    EXPECT_TRUE(cfg.hasAttribute("id"));
    EXPECT_EQ("7", str(cfg.getAttribute("id")));
    EXPECT_FALSE(cfg.hasAttribute("name"));
    // An absent attribute reads as empty text, so only hasAttribute tells it from an empty one.
    EXPECT_EQ("", str(cfg.getAttribute("name")));
}

TEST_F(KeyReaderTest, CountedReadsAndPositionsAreUnsupported)
{
    KeyReader& cfg = over("<cfg/>");
    Memory bytes;
    char buffer[4];
    // The reader finds values by key and keeps no byte position, so the calls of the interface
    // that need one throw.
    EXPECT_THROW(cfg.read(bytes, 1), EKeyReader);
    EXPECT_THROW(cfg.read(buffer, 1), EKeyReader);
    EXPECT_THROW(cfg.sizeToRead(), EKeyReader);
    EXPECT_THROW(cfg.getReadPos(), EKeyReader);
    EXPECT_THROW(cfg.setReadPos(0), EKeyReader);
}

TEST_F(KeyReaderTest, AListLoadsItsItemsInOrder)
{
    List<String> names;
    // The cast picks the overload of read by which an object loads itself, here from its <element>
    // children.
    over("<cfg><names><element>a</element><element>b</element></names></cfg>")["names"].read(
        static_cast<ISerialize&>(names));
    ASSERT_EQ(2u, names.size());
    EXPECT_EQ("a", str(names.front()));
    EXPECT_EQ("b", str(names.back()));
}

class ParserReaderTest : public ::testing::Test {
protected:
    String file(const std::string& content)
    {
        // Each call replaces the same doc.xml, so a reader must be made before the next call.
        m_home.writeFile("doc.xml", content);
        return m_home.at("doc.xml");
    }

    z2test::TempHome m_home;
};

TEST_F(ParserReaderTest, TheDocumentTagGivesTheSameReaderEachTime)
{
    ParserReader reader(file("<cfg><a>1</a><a>2</a></cfg>"));
    EXPECT_TRUE(reader.exists("cfg"));
    EXPECT_EQ(1u, reader.size("cfg"));
    EXPECT_EQ(0u, reader.size("other"));
    IKeyReader& first = reader["cfg"];
    unsigned int value = 0;
    first["a"].read(value);
    IKeyReader& second = reader[String("cfg")];
    // Both lookups give one object with one state: the second continues after the a that the first
    // has taken.
    EXPECT_EQ(&first, &second);
    second["a"].read(value);
    EXPECT_EQ(2u, value) << "the first a was taken through the first reader";
    EXPECT_THROW(reader["CFG"], EParserReader);
}

TEST_F(ParserReaderTest, MissingOrDamagedFilesAreEParserReader)
{
    z2test::LogCapture capture;
    EXPECT_THROW(ParserReader(m_home.at("missing.xml")), EParserReader);
    // Checked before the damaged files are tried: a missing file throws without a line in the log.
    EXPECT_TRUE(capture.lines().empty());
    for (const char* damaged : {"not xml at all", "<cfg><a b='unclosed></cfg>"}) {
        EXPECT_THROW(ParserReader(file(damaged)), EParserReader) << damaged;
    }
}

TEST_F(ParserReaderTest, DocumentLevelBooleansAlsoTakeOnAndOff)
{
    const std::pair<const char*, bool> words[] = {{"On", true}, {"off", false}, {"Yes", true}, {"0", false}};
    for (const auto& word : words) {
        ParserReader reader(file(std::string("<flag>") + word.first + "</flag>"));
        // Starts as the opposite of the expected value, so a read that changed nothing would fail
        // the test.
        bool value = !word.second;
        reader.read(value);
        EXPECT_EQ(word.second, value) << word.first;
    }
    z2test::LogCapture capture;
    ParserReader reader(file("<flag>maybe</flag>"));
    bool value = false;
    EXPECT_THROW(reader.read(value), EParserReader);
    EXPECT_EQ(std::vector<std::string>{"cannot read boolean"}, capture.texts("xml.ParserReader", "read"));
}

TEST_F(ParserReaderTest, ReadsAndAttributesOfTheDocumentElement)
{
    ParserReader reader(file("<n id='x'>42</n>"));
    int number = 0;
    // Without a key, read works on the document element itself.
    reader.read(number);
    EXPECT_EQ(42, number);
    EXPECT_TRUE(reader.hasAttribute("id"));
    EXPECT_EQ("x", str(reader.getAttribute("id")));
    EXPECT_THROW(reader.sizeToRead(), EParserReader);
}

}  // namespace
}  // namespace xml
}  // namespace z2iveroded
