#include "libs/base/exceptions.h"
#include "libs/base/file.h"

#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

namespace z2iveroded {
namespace {

std::string text(const String& s)
{
    return std::string(s.array(), s.length());
}

std::string bytes(std::initializer_list<int> values)
{
    std::string result;
    for (int v : values) {
        result.push_back(static_cast<char>(v));
    }
    return result;
}

// A nested storable record: a number and a name.
class Record : public ISerialize {
public:
    Record() = default;
    Record(int number, const String& name) : m_number(number), m_name(name) {}

    void write(IReader& reader) override
    {
        reader.read(m_number);
        reader.read(m_name);
    }
    void write(IKeyReader&) override { throw ENotImplemented("ENotImplemented", __FILE__, __LINE__); }
    void read(IWriter& writer) const override
    {
        writer.write(m_number);
        writer.write(m_name);
    }
    void read(IKeyWriter&) const override { throw ENotImplemented("ENotImplemented", __FILE__, __LINE__); }

    int m_number = 0;
    String m_name;
};

class FileArchive : public ::testing::Test {
protected:
    z2test::TempHome m_home;
};

TEST_F(FileArchive, ValuesReadBackInWriteOrder)
{
    const String path = m_home.at("values");
    const unsigned char memoryBytes[] = {0, 1, 2, 255};
    Memory memory;
    memory.append(memoryBytes, 4);
    {
        File file;
        ASSERT_TRUE(file.open(path, File::WRITE));
        file.write(static_cast<unsigned short>(65535));
        file.write(static_cast<short>(-2));
        file.write(4000000000u);
        file.write(-5);
        file.write(true);
        file.write(static_cast<unsigned char>(200));
        file.write('x');
        file.write(String("hello"));
        file.write(memory);
        file.write(Record(7, "seven"));
        file.write(memory, 2);
        file.write("raw", 3);
    }
    File file;
    ASSERT_TRUE(file.open(path, File::READ));
    unsigned short us = 0;
    short s = 0;
    unsigned int ui = 0;
    int i = 0;
    bool b = false;
    unsigned char uc = 0;
    char c = 0;
    String str;
    Memory mem;
    Record record;
    Memory firstTwo;
    char raw[3] = {};
    file.read(us);
    file.read(s);
    file.read(ui);
    file.read(i);
    file.read(b);
    file.read(uc);
    file.read(c);
    file.read(str);
    file.read(mem);
    file.read(record);
    file.read(firstTwo, 2);
    file.read(raw, 3);
    EXPECT_EQ(65535, us);
    EXPECT_EQ(-2, s);
    EXPECT_EQ(4000000000u, ui);
    EXPECT_EQ(-5, i);
    EXPECT_TRUE(b);
    EXPECT_EQ(200, uc);
    EXPECT_EQ('x', c);
    EXPECT_EQ("hello", text(str));
    EXPECT_EQ("000102ff", text(mem.toHex()));
    EXPECT_EQ(7, record.m_number);
    EXPECT_EQ("seven", text(record.m_name));
    EXPECT_EQ("0001", text(firstTwo.toHex()));
    EXPECT_EQ("raw", std::string(raw, 3));
    EXPECT_EQ(0u, file.sizeToRead());
}

TEST_F(FileArchive, WritesRawBytesInHostOrder)
{
    struct Case {
        const char* name;
        void (*write)(File&);
        std::string expected;
    };
    const Case cases[] = {
        {"true", [](File& f) { f.write(true); }, bytes({1, 0})},
        {"false", [](File& f) { f.write(false); }, bytes({0, 0})},
        {"abc", [](File& f) { f.write(String("abc")); }, bytes({3, 0, 0, 0, 'a', 'b', 'c'})},
        {"empty string", [](File& f) { f.write(String()); }, bytes({0, 0, 0, 0})},
        {"int", [](File& f) { f.write(0x01020304); }, bytes({4, 3, 2, 1})},
        {"short", [](File& f) { f.write(static_cast<short>(0x0102)); }, bytes({2, 1})},
    };
    for (const Case& c : cases) {
        {
            File file;
            ASSERT_TRUE(file.open(m_home.at("bytes"), File::WRITE));
            c.write(file);
        }
        EXPECT_EQ(c.expected, m_home.readFile("bytes")) << c.name;
    }
}

TEST_F(FileArchive, ReadsAnyNonZeroBoolAsTrue)
{
    m_home.writeFile("bool", bytes({2, 0, 0, 0}));
    File file;
    ASSERT_TRUE(file.open(m_home.at("bool"), File::READ));
    bool first = false;
    bool second = true;
    file.read(first);
    file.read(second);
    EXPECT_TRUE(first);
    EXPECT_FALSE(second);
}

TEST_F(FileArchive, StringsUpToOneMebibyteReadBackAndLongerOnesThrow)
{
    const String path = m_home.at("long");
    const std::string limit(File::ms_maxReadLength, 'a');
    const std::string over(File::ms_maxReadLength + 1, 'b');
    {
        File file;
        ASSERT_TRUE(file.open(path, File::WRITE));
        file.write(copy(limit.data(), static_cast<unsigned int>(limit.size())));
        file.write(copy(over.data(), static_cast<unsigned int>(over.size())));
    }
    File file;
    ASSERT_TRUE(file.open(path, File::READ));
    String value;
    file.read(value);
    EXPECT_EQ(limit, text(value));
    EXPECT_THROW(file.read(value), EFile);
    EXPECT_EQ(limit, text(value));
    // Only the 4 length bytes were consumed.
    EXPECT_EQ(over.size(), file.sizeToRead());
}

TEST_F(FileArchive, MemoryReadRefusesCountsAboveTheCap)
{
    m_home.writeFile("small", "abc");
    File file;
    ASSERT_TRUE(file.open(m_home.at("small"), File::READ));
    Memory value = Memory(String("kept"));
    EXPECT_THROW(file.read(value, File::ms_maxReadLength + 1), EFile);
    EXPECT_THROW(file.read(value, 0xFFFFFFFFu), EFile);
    EXPECT_EQ("kept", text(String(value)));
    EXPECT_EQ(0u, file.getReadPos());
    file.read(value, 3);
    EXPECT_EQ("abc", text(String(value)));
}

TEST_F(FileArchive, SizeToReadReachesZeroAfterReadingPastTheEnd)
{
    m_home.writeFile("ten", "0123456789");
    File file;
    ASSERT_TRUE(file.open(m_home.at("ten"), File::READ));
    EXPECT_EQ(10u, file.sizeToRead());
    unsigned int value = 0;
    file.read(value);
    EXPECT_EQ(6u, file.sizeToRead());
    Memory rest;
    file.read(rest, 100);
    EXPECT_EQ(6u, rest.length());
    EXPECT_EQ(0u, file.sizeToRead());
    EXPECT_EQ(0xFFFFFFFFu, file.tell());
}

TEST_F(FileArchive, ReadLoopEndsWhenTheFileShrinks)
{
    m_home.writeFile("shrinking", std::string(4096, 'x'));
    File file;
    ASSERT_TRUE(file.open(m_home.at("shrinking"), File::READ));
    Memory chunk;
    file.read(chunk, 1024);
    std::filesystem::resize_file(m_home / "shrinking", 100);
    unsigned int rounds = 0;
    while (file.sizeToRead() != 0 && rounds < 100) {
        file.read(chunk, 1024);
        ++rounds;
    }
    EXPECT_EQ(0u, file.sizeToRead());
    EXPECT_LT(rounds, 100u);
}

TEST_F(FileArchive, FailedOpenLeavesAnInertFile)
{
    File file;
    EXPECT_FALSE(file.open(m_home.at("missing/file"), File::READ));
    EXPECT_FALSE(file.isOpened());
    EXPECT_EQ(0xFFFFFFFFu, file.size());
    EXPECT_EQ(0xFFFFFFFFu, file.tell());
    EXPECT_EQ(0u, file.sizeToRead());
    String value("before");
    file.read(value);
    EXPECT_TRUE(value.empty());
    file.write(String("ignored"));
    EXPECT_FALSE(std::filesystem::exists(m_home / "missing"));
}

TEST_F(FileArchive, ReadsDeliverNothingWhileWritingAndWritesNothingWhileReading)
{
    m_home.writeFile("data", "0123456789");
    {
        File file;
        ASSERT_TRUE(file.open(m_home.at("data"), File::READ));
        file.write(String("ignored"));
        EXPECT_EQ(10u, file.sizeToRead());
    }
    EXPECT_EQ("0123456789", m_home.readFile("data"));
    File file;
    ASSERT_TRUE(file.open(m_home.at("data"), File::READ | File::WRITE));
    String value("before");
    file.read(value);
    EXPECT_TRUE(value.empty());
    EXPECT_EQ(0u, file.sizeToRead());
}

TEST_F(FileArchive, OpenModesTruncateOrUpdate)
{
    m_home.writeFile("ten", "0123456789");
    {
        File file;
        ASSERT_TRUE(file.open(m_home.at("ten"), File::READ | File::WRITE));
        file.write("ab", 2);
    }
    EXPECT_EQ("ab23456789", m_home.readFile("ten"));
    {
        File file;
        ASSERT_TRUE(file.open(m_home.at("ten"), File::APPEND | File::WRITE));
        file.write("z", 1);
    }
    EXPECT_EQ("ab23456789z", m_home.readFile("ten"));
    {
        File file;
        ASSERT_TRUE(file.open(m_home.at("ten"), File::WRITE));
    }
    EXPECT_EQ("", m_home.readFile("ten"));
    File file;
    EXPECT_FALSE(file.open(m_home.at("ten"), File::BINARY));
}

TEST_F(FileArchive, BackslashPathsOpenTheSameFileAndStoreTheConvertedPath)
{
    m_home.writeFile("dir/name", "content");
    const std::string withBackslashes = m_home.path() + "\\dir\\name";
    File file;
    ASSERT_TRUE(file.open(copy(withBackslashes.c_str()), File::READ));
    EXPECT_EQ(7u, file.size());
    char head[4] = {};
    file.read(head, 4);
    EXPECT_EQ("cont", std::string(head, 4));
    // The times come from the stored path, which has slashes.
    EXPECT_NE(0L, static_cast<long>(file.getLastWrite()));
}

TEST_F(FileArchive, WrittenFilesGetMode0777WhateverTheMask)
{
    const mode_t old = ::umask(022);
    {
        File file;
        ASSERT_TRUE(file.open(m_home.at("open"), File::WRITE));
    }
    ::umask(old);
    struct stat status {};
    ASSERT_EQ(0, ::stat((m_home / "open").c_str(), &status));
    EXPECT_EQ(0777u, status.st_mode & 0777u);
}

TEST_F(FileArchive, CloseKeepsThePathAndForgetsTheState)
{
    m_home.writeFile("data", "0123");
    File file;
    ASSERT_TRUE(file.open(m_home.at("data"), File::READ));
    EXPECT_TRUE(file.isOpened());
    file.close();
    EXPECT_FALSE(file.isOpened());
    EXPECT_EQ(0xFFFFFFFFu, file.size());
    EXPECT_EQ(0u, file.sizeToRead());
    EXPECT_NE(0L, static_cast<long>(file.getLastWrite()));
}

TEST_F(FileArchive, SeekAndReadPositions)
{
    m_home.writeFile("data", "0123456789");
    File file;
    ASSERT_TRUE(file.open(m_home.at("data"), File::READ));
    file.setReadPos(4);
    char c = 0;
    file.read(c);
    EXPECT_EQ('4', c);
    file.seek(-2, File::END);
    EXPECT_EQ(8u, file.getReadPos());
    file.seek(-1, File::CURRENT);
    file.read(c);
    EXPECT_EQ('7', c);
}

}  // namespace
}  // namespace z2iveroded
