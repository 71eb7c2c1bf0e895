/*
 * Checks the storing of objects as XML, first as text in memory and then as files on disk. The
 * in-memory tests pass a lambda through Storing to a WriterKeyWriter and compare the whole output,
 * line ends and indentation included. The file tests send objects through Parser::write and load
 * them with ParserReader or Parser::read, which covers escaping, trimming, file modes and
 * failures. Configuration stands for a real record there, and its keyed write and read must name
 * the same keys for a round trip to work.
 */
#include "libs/base/exceptions.h"
#include "libs/base/file.h"
#include "libs/base/serializelist.h"
#include "libs/base/stringwriter.h"
#include "libs/xml/exceptions.h"
#include "libs/xml/parserreader.h"
#include "libs/xml/writerkeywriter.h"
#include "libs/xml/xmlparser.h"

#include "tests/support/logcapture.h"
#include "tests/support/scopedumask.h"
#include "tests/support/tempdir.h"
#include "tests/xml/xml_test_helpers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace z2iveroded {
namespace xml {
namespace {

using testing::str;

// A storable object whose keyed store is given by the test.
class Storing : public ISerialize {
public:
    explicit Storing(std::function<void(IKeyWriter&)> store) : m_store(std::move(store)) {}

    void write(IReader&) override {}
    void write(IKeyReader&) override {}
    void read(IWriter&) const override {}
    // Reading is meant from the object's side: its content is read out into the writer, so this is
    // the storing direction. The other three directions do nothing because the tests store these
    // objects by key and never load them.
    void read(IKeyWriter& writer) const override { m_store(writer); }

private:
    std::function<void(IKeyWriter&)> m_store;
};

// What an object stored under the tag gives, written with the given
// indentation.
std::string stored(const char* tag, const std::function<void(IKeyWriter&)>& store, const char* indent = "")
{
    String text;
    StringWriter output(text);
    {
        // The inner scope ends the writer's life before the text is read, so anything it still
        // puts out on destruction is part of the result.
        WriterKeyWriter writer(output, indent);
        writer[tag].write(Storing(store));
    }
    return str(text);
}

TEST(WriterKeyWriter, WorkedExampleByteForByte)
{
    const std::string text = stored("doc", [](IKeyWriter& w) {
        w["name"].write(String("alpha"));
        w["list"].write(Storing([](IKeyWriter& list) {
            list["item"].write(String("a"));
            list["item"].write(String("b"));
        }));
        w["enabled"].write(true);
    });
    // Each level adds one blank: name sits at one, item at two. An element with a plain value
    // closes on the same line, while one that holds an object closes on a line of its own at its
    // start tag's indentation. The root has no line break before it.
    EXPECT_EQ("<doc>\r\n <name>alpha</name>\r\n <list>\r\n  <item>a</item>\r\n  <item>b</item>\r\n </list>\r\n"
              " <enabled>true</enabled>\r\n</doc>",
              text);
}

TEST(WriterKeyWriter, ElementShapes)
{
    const struct {
        const char* description;
        std::function<void(IKeyWriter&)> store;
        const char* expected;
    } cases[] = {
        {"an object that writes nothing", [](IKeyWriter&) {}, "<doc>\r\n</doc>"},
        {"a key left without value", [](IKeyWriter& w) { w["x"]; }, "<doc>\r\n <x></x>\r\n</doc>"},
        {"an attribute then a value", [](IKeyWriter& w) { w["x"]("id", "7").write(String("v")); },
         "<doc>\r\n <x id=\"7\">v</x>\r\n</doc>"},
        {"a nested object that writes nothing", [](IKeyWriter& w) { w["x"].write(Storing([](IKeyWriter&) {})); },
         "<doc>\r\n <x>\r\n </x>\r\n</doc>"},
        {"a list of Strings under its item key",
         [](IKeyWriter& w) {
             // The list is given no item name here, so its entries appear under the default tag
             // element.
             List<String> list;
             list.push_back("a");
             list.push_back("b");
             w["list"].write(list);
         },
         "<doc>\r\n <list>\r\n  <element>a</element>\r\n  <element>b</element>\r\n </list>\r\n</doc>"},
        {"values of every type",
         [](IKeyWriter& w) {
             w["b"].write(false);
             w["i"].write(-5);
             // An unsigned char is stored as a number, 65 and not the letter A, whereas the char
             // in the next line is stored as a character and therefore escaped.
             w["u"].write(static_cast<unsigned char>(65));
             w["c"].write('<');
             // Memory is stored as Base64: the bytes abc give YWJj. The next line passes a length
             // of 3, so just the first three of its six bytes are stored and the text is the same.
             w["m"].write(Memory(String("abc")));
             w["n"].write(Memory(String("abcdef")), 3);
         },
         "<doc>\r\n <b>false</b>\r\n <i>-5</i>\r\n <u>65</u>\r\n <c>&lt;</c>\r\n <m>YWJj</m>\r\n <n>YWJj</n>\r\n</doc>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, stored("doc", c.store)) << c.description;
    }
}

TEST(WriterKeyWriter, IndentationOnlyBeforeStartTagsOfIndentedWriters)
{
    String text;
    StringWriter output(text);
    {
        WriterKeyWriter flat(output, String::null);
        flat["a"].write(1);
        flat["b"].write(2);
    }
    EXPECT_EQ("<a>1</a><b>2</b>", str(text));
    // The same output goes on filling this String, so the flat result has to go before the
    // indented one is compared.
    text.clear();
    {
        WriterKeyWriter indented(output, "  ");
        indented["a"].write(1);
    }
    EXPECT_EQ("\r\n  <a>1</a>", str(text));
}

TEST(WriterKeyWriter, MarkupAndEndBlanksAreEscaped)
{
    String text;
    StringWriter output(text);
    {
        WriterKeyWriter writer(output, String::null);
        // The leading blank and the trailing tab become character references because the reader
        // trims raw blanks at the ends of a value. The blank before d is inside and stays as it
        // is. Quotes stay plain in element text, but in the attribute below the double quote must
        // be escaped, as it would end the value.
        writer["v"].write(String(" a<b&c>\"' d\t"));
    }
    EXPECT_EQ("<v>&#32;a&lt;b&amp;c&gt;\"' d&#9;</v>", str(text));
    EXPECT_EQ("<doc>\r\n <x q=\"&quot;&lt;&amp;\">v</x>\r\n</doc>",
              stored("doc", [](IKeyWriter& w) { w["x"]("q", "\"<&").write(String("v")); }));
}

// A configuration record with texts, a number, a flag and a list.
class Configuration : public ISerialize {
public:
    String m_login;
    String m_password;
    unsigned int m_port = 0;
    bool m_enabled = false;
    List<String> m_domains;

    void write(IReader&) override {}
    void read(IWriter&) const override {}
    void write(IKeyReader& reader) override
    {
        // The order matters to the test of failed reads: login is filled before a missing password
        // ends the loading with an exception.
        reader["login"].read(m_login);
        reader["password"].read(m_password);
        reader["port"].read(m_port);
        reader["enabled"].read(m_enabled);
        // The cast hands the list over as a serializable object, which then reads its own entries.
        reader["domains"].read(static_cast<ISerialize&>(m_domains));
    }
    void read(IKeyWriter& writer) const override
    {
        writer["login"].write(m_login);
        writer["password"].write(m_password);
        writer["port"].write(m_port);
        writer["enabled"].write(m_enabled);
        writer["domains"].write(m_domains);
    }
};

class DocumentFiles : public ::testing::Test {
protected:
    z2test::TempHome m_home;
};

TEST_F(DocumentFiles, StoredValuesReadBackByteForByte)
{
    // The values include text that already looks like escapes, which must come back literally and
    // not decoded once too often. The last one needs an explicit length, since construction from a
    // plain literal would stop at the first NUL. Its 12 bytes are the 11 written ones and the
    // literal's own terminator.
    const std::string values[] = {
        "p<a>s&s\"w'o;rd", " leading", "trailing\t", "\r\n both \n", "&amp; &#32; &lt;", "a]]>b", "",
        "\xc3\xa9t\xc3\xa9", std::string("nul\0inside\0", 12),
    };
    for (const std::string& value : values) {
        Configuration original;
        original.m_login = "user";
        original.m_password = testing::own(value);
        original.m_port = 3128;
        original.m_enabled = true;
        original.m_domains.push_back(" <b> ");
        original.m_domains.push_back("c&d");
        Parser::write(m_home.at("conf.xml"), "darudazudadu", original);

        ParserReader reader(m_home.at("conf.xml"));
        Configuration loaded;
        reader["darudazudadu"].read(static_cast<ISerialize&>(loaded));
        EXPECT_EQ(value, str(loaded.m_password)) << value;
        EXPECT_EQ("user", str(loaded.m_login));
        EXPECT_EQ(3128u, loaded.m_port);
        EXPECT_TRUE(loaded.m_enabled);
        // This has to stop the test on a wrong size, because front and back below rely on the
        // entries being there.
        ASSERT_EQ(2u, loaded.m_domains.size());
        EXPECT_EQ(" <b> ", str(loaded.m_domains.front()));
        EXPECT_EQ("c&d", str(loaded.m_domains.back()));
    }
}

TEST_F(DocumentFiles, FilesWrittenRawBeforeStillRead)
{
    // The ampersands are unescaped and the password has raw blanks around it. Such a file must
    // still load: a&b is taken literally, and the password comes back trimmed to p&x.
    m_home.writeFile("old.xml", "<darudazudadu>\r\n <login>a&b</login>\r\n <password> p&x </password>\r\n</darudazudadu>");
    ParserReader reader(m_home.at("old.xml"));
    IKeyReader& root = reader["darudazudadu"];
    String login;
    String password;
    root["login"].read(login);
    root["password"].read(password);
    EXPECT_EQ("a&b", str(login));
    EXPECT_EQ("p&x", str(password));
}

TEST_F(DocumentFiles, AFailedSaveRaisesEParserAndKeepsTheOldFile)
{
    m_home.writeFile("conf.xml", "<old/>");
    z2test::LogCapture capture;
    // Throws after one element has been stored, so the failure comes in the middle of the
    // document. The old file must survive that, and the caller must see EParser instead of the
    // original exception type.
    const Storing failing([](IKeyWriter& w) {
        w["a"].write(1);
        throw ENotImplemented("ENotImplemented", __FILE__, __LINE__);
    });
    EXPECT_THROW(Parser::write(m_home.at("conf.xml"), "doc", failing), EParser);
    EXPECT_EQ("<old/>", m_home.readFile("conf.xml"));
    EXPECT_EQ(1u, capture.texts("Exception", "catch").size());

    EXPECT_THROW(Parser::write(m_home.at("missing/conf.xml"), "doc", Storing([](IKeyWriter&) {})), EParser);
    EXPECT_EQ(std::vector<std::string>{"cannot write " + m_home / "missing/conf.xml"},
              capture.texts("xml.Parser", "write"));

    List<String> entries;
    File::getFilesList(m_home.at(""), entries);
    // The one entry is conf.xml itself.
    EXPECT_EQ(1u, entries.size()) << "no temporary file is left behind";
}

// The toolkit's writers follow one rule: the file they leave is its owner's
// alone, whether they created it (whatever the mask would allow or take
// away) or wrote over one that had another mode.
TEST_F(DocumentFiles, EveryWriterLeavesItsFileToItsOwnerAlone)
{
    const struct {
        const char* name;
        std::function<void(const String&)> write;
    } writers[] = {
        {"File::writeAllFile", [](const String& path) { File::writeAllFile(path, "new"); }},
        {"File APPEND | WRITE",
         [](const String& path) {
             File file;
             // ASSERT_TRUE leaves just this lambda, not the test; the mode check after the call
             // still runs.
             ASSERT_TRUE(file.open(path, File::APPEND | File::WRITE));
             file.write("new", 3);
         }},
        {"Parser::write", [](const String& path) { Parser::write(path, "doc", Storing([](IKeyWriter&) {})); }},
    };
    const struct {
        const char* name;
        // Zero is no real mode here: it means that no file exists before the writer runs.
        mode_t mode;
    } targets[] = {{"a new file", 0}, {"an existing file with 0644", 0644}, {"an existing file with 0600", 0600}};
    const struct {
        const char* name;
        // The masks show that the creation mode alone is not enough. With 0277, a file created
        // with 0600 would end up as 0400, and with 000 one created with 0666 would stay open to
        // everybody.
        mode_t mask;
    } masks[] = {{"umask 000", 0}, {"umask 022", 022}, {"umask 277", 0277}};
    const std::string path = m_home / "written";
    for (const auto& writer : writers) {
        for (const auto& target : targets) {
            for (const auto& mask : masks) {
                SCOPED_TRACE(std::string(writer.name) + ", " + target.name + ", " + mask.name);
                ::unlink(path.c_str());
                if (target.mode != 0) {
                    m_home.writeFile("written", "old");
                    // Set by chmod, so that the starting mode does not depend on the mask in force
                    // when the file was made.
                    ASSERT_EQ(0, ::chmod(path.c_str(), target.mode));
                }
                {
                    // The mask covers the writer's call alone; the preparation of the next target
                    // must not run under it.
                    const z2test::ScopedUmask scoped(mask.mask);
                    writer.write(copy(path.c_str()));
                }
                struct stat status {};
                ASSERT_EQ(0, ::stat(path.c_str(), &status));
                // 07777 drops the file type and keeps the set-user-ID, set-group-ID and sticky
                // bits, so these must be clear as well.
                EXPECT_EQ(0600u, status.st_mode & 07777);
            }
        }
    }
}

TEST_F(DocumentFiles, ReadFoldsTheTagAndTurnsEveryFailureIntoEParser)
{
    m_home.writeFile("doc.xml", "<doc><login>u</login></doc>");
    Configuration partial;
    EXPECT_THROW(Parser::read(m_home.at("doc.xml"), "DOC", partial), EParser) << "the mandatory password is missing";
    // A failed read is not rolled back: what was loaded before the exception stays in the object.
    EXPECT_EQ("u", str(partial.m_login)) << "the tag DOC found the document doc";

    z2test::LogCapture capture;
    EXPECT_THROW(Parser::read(m_home.at("doc.xml"), "other", partial), EParser);
    EXPECT_EQ(std::vector<std::string>{"cannot find the document: other"}, capture.texts("xml.Parser", "read"));
    EXPECT_THROW(Parser::read(m_home.at("absent.xml"), "doc", partial), EParser);

    Configuration original;
    // The other members keep their defaults. They are stored all the same, so the document has
    // every key that loading asks for.
    original.m_password = "x";
    Parser::write(m_home.at("full.xml"), "doc", original);
    Configuration loaded;
    Parser::read(m_home.at("full.xml"), "doc", loaded);
    EXPECT_EQ("x", str(loaded.m_password));
}

}  // namespace
}  // namespace xml
}  // namespace z2iveroded
