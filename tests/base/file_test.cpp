#include "libs/base/exceptions.h"
#include "libs/base/file.h"

#include "tests/support/childrerun.h"
#include "tests/support/fifowatch.h"
#include "tests/support/logcapture.h"
#include "tests/support/smallfilesystem.h"
#include "tests/support/syscallfilter.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace z2iveroded {
namespace {

std::string text(const String& s)
{
    return std::string(s.array(), s.length());
}

std::string text(const Memory& m)
{
    return std::string(reinterpret_cast<const char*>(m.array()), m.length());
}

// Bytes that differ from their neighbours, enough for several read-ahead
// blocks: a byte read from the wrong place shows.
std::string pattern(std::size_t n)
{
    std::string result(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        result[i] = static_cast<char>(i * 7 + (i >> 8));
    }
    return result;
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

// A file over 4 GiB (sparse: it takes no room) has more to read than the
// 32 bits of sizeToRead say, never its size cut to them: a reader that reads
// until it reaches 0 (a digest) would stop after 6 bytes.
TEST_F(FileArchive, SizeToReadOfAFileOverFourGibibytesIsNotCut)
{
    const std::string path = m_home / "sparse";
    m_home.writeFile("sparse", "");
    ASSERT_EQ(0, ::truncate(path.c_str(), (off_t{1} << 32) + 6));
    File file;
    ASSERT_TRUE(file.open(copy(path.c_str()), File::READ));
    EXPECT_EQ(0xFFFFFFFFu, file.sizeToRead());
    Memory chunk;
    file.read(chunk, 1000);
    EXPECT_EQ(1000u, chunk.length());
    EXPECT_EQ(0x100000006u - 1000, file.sizeToRead());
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

// A mode the stream refuses must not leave the file created for it behind;
// a mode that needs an existing file creates none.
TEST_F(FileArchive, OpensThatFailCreateNoFile)
{
    for (const File::ModeOption mode : {File::APPEND | File::TRUNCATE | File::WRITE, File::READ | File::WRITE}) {
        File file;
        EXPECT_FALSE(file.open(m_home.at("none"), mode)) << mode;
        EXPECT_FALSE(std::filesystem::exists(m_home / "none")) << mode;
    }
}

// Only a regular file that a File writes is given the written-file mode: a
// FIFO, as a device such as /dev/null, is not the writer's and keeps its own.
TEST_F(FileArchive, WritingAFifoLeavesItsModeAlone)
{
    const std::string path = m_home / "pipe";
    ASSERT_EQ(0, ::mkfifo(path.c_str(), 0600));
    ASSERT_EQ(0, ::chmod(path.c_str(), 0644));
    {
        // Opened for reading and writing, a FIFO needs no peer to open.
        File file;
        ASSERT_TRUE(file.open(copy(path.c_str()), File::READ | File::WRITE));
        file.write("x", 1);
    }
    struct stat status {};
    ASSERT_EQ(0, ::stat(path.c_str(), &status));
    EXPECT_EQ(0644u, status.st_mode & 07777);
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

// /dev/full refuses every byte with ENOSPC, as a full disk does. Whether
// the refusal meets the write (more than the File buffers) or only the
// hand-over of the buffered bytes (sync, close), the writer learns of it
// with the system's reason, and the File logs it once.
TEST_F(FileArchive, WritesTheSystemRefusesFailWithItsReason)
{
    struct Case {
        const char* name;
        unsigned int bytes;
        bool sync;
        // The operation that meets the refusal, and logs it.
        std::string refusedBy;
    };
    const Case cases[] = {
        {"more than the buffer", 64 * 1024, false, "write"},
        {"buffered until the close", 10, false, "close"},
        {"buffered until a sync", 10, true, "sync"},
    };
    const std::string data(64 * 1024, 'x');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        z2test::LogCapture capture;
        File file;
        ASSERT_TRUE(file.open("/dev/full", File::WRITE));
        int thrown = 0;
        try {
            file.write(data.data(), c.bytes);
        } catch (const EFile& e) {
            thrown = e.getErrorCode();
        }
        EXPECT_EQ(c.refusedBy == "write" ? ENOSPC : 0, thrown);
        if (c.sync) {
            EXPECT_FALSE(file.sync());
        }
        EXPECT_FALSE(file.close());
        EXPECT_EQ(ENOSPC, file.error());
        EXPECT_EQ("No space left on device", text(file.errorText()));
        ASSERT_EQ(1u, capture.lines().size());
        EXPECT_EQ(LOG_TRACE, capture.lines()[0].category);
        EXPECT_EQ(std::vector<std::string>{"cannot write /dev/full: No space left on device"},
                  capture.texts("File", c.refusedBy));
    }
}

// Once refused, a File writes nothing more and keeps the first reason
// until an open starts afresh; a whole write syncs and closes cleanly, also
// to a device that has no storage to wait for.
TEST_F(FileArchive, ARefusalLastsUntilTheNextOpen)
{
    File file;
    ASSERT_TRUE(file.open("/dev/full", File::WRITE));
    file.write("x", 1);
    EXPECT_FALSE(file.sync());
    EXPECT_THROW(file.write("y", 1), EFile);
    EXPECT_THROW(file.write(String("typed values too")), EFile);
    EXPECT_FALSE(file.close());
    EXPECT_FALSE(file.close());
    EXPECT_FALSE(file.open(m_home.at("missing/file"), File::READ));
    EXPECT_EQ(ENOSPC, file.error());

    for (const std::string& path : {m_home / "whole", std::string("/dev/null")}) {
        SCOPED_TRACE(path);
        ASSERT_TRUE(file.open(copy(path.c_str()), File::WRITE));
        EXPECT_EQ(0, file.error());
        EXPECT_TRUE(file.errorText().empty());
        file.write("whole", 5);
        EXPECT_TRUE(file.sync());
        EXPECT_TRUE(file.close());
    }
    EXPECT_EQ("whole", m_home.readFile("whole"));
    ASSERT_TRUE(file.open(m_home.at("whole"), File::READ));
    EXPECT_FALSE(file.sync()) << "nothing written to sync";
    EXPECT_TRUE(file.close());
}

// Six bytes that the File buffers, written to a target that refuses every
// byte with ENOSPC, then handed over by each call that can: the refusal
// reaches error() at once, no later sync or close says success, and the
// call that met it logs it once, the destructor too, which cannot return it.
void expectEveryHandOverToReportTheRefusal(const String& target)
{
    const std::vector<std::string> refused{"cannot write " + text(target) + ": No space left on device"};
    struct Case {
        const char* name;
        void (*handOver)(File&);
        const char* refusedBy;
    };
    const Case cases[] = {
        {"a seek", [](File& f) { f.seek(2, File::BEGIN); }, "seek"},
        {"a seek, then writes",
         [](File& f) {
             f.seek(0, File::END);
             // One the buffer would take, one it would pass straight on.
             for (const unsigned int n : {1u, 64u * 1024}) {
                 const std::string data(n, 'w');
                 try {
                     f.write(data.data(), n);
                     ADD_FAILURE() << n << " bytes written after the refusal";
                 } catch (const EFile& e) {
                     EXPECT_EQ(ENOSPC, e.getErrorCode()) << n;
                 }
             }
         },
         "seek"},
        {"a sync", [](File& f) { EXPECT_FALSE(f.sync()); }, "sync"},
        {"a close", [](File& f) { EXPECT_FALSE(f.close()); }, "close"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        z2test::LogCapture capture;
        File file;
        ASSERT_TRUE(file.open(target, File::WRITE));
        file.write("buffer", 6);
        ASSERT_EQ(0, file.error()) << "the bytes were not buffered";
        c.handOver(file);
        EXPECT_EQ(ENOSPC, file.error());
        EXPECT_FALSE(file.sync());
        EXPECT_FALSE(file.close());
        EXPECT_EQ(ENOSPC, file.error());
        EXPECT_EQ(1u, capture.lines().size());
        EXPECT_EQ(refused, capture.texts("File", c.refusedBy));
    }
    z2test::LogCapture capture;
    {
        File file;
        ASSERT_TRUE(file.open(target, File::WRITE));
        file.write("buffer", 6);
    }
    EXPECT_EQ(refused, capture.texts("File", "close")) << "the destructor";
}

TEST_F(FileArchive, EveryHandOverOfBufferedBytesReportsTheRefusal)
{
    expectEveryHandOverToReportTheRefusal("/dev/full");
}

class FileOnAFullDisk : public z2test::SmallDiskTest {};

TEST_F(FileOnAFullDisk, EveryHandOverOfBufferedBytesReportsTheRefusal)
{
    if (ranInChild()) {
        return;
    }
    const z2test::TempHome home;
    const std::string disk = home / "disk";
    ASSERT_EQ(0, ::mkdir(disk.c_str(), 0700));
    const std::size_t room = 16 * 1024;
    const z2test::SmallFileSystem small(disk, room);
    ASSERT_TRUE(small.mounted());
    home.writeFile("disk/taken", std::string(room, 't'));
    expectEveryHandOverToReportTheRefusal(copy((disk + "/target").c_str()));
    EXPECT_EQ(0u, std::filesystem::file_size(disk + "/target"));
}

// A read that the system refuses (a failing disk) leaves the File failed,
// never at a seeming end of the file that a later read would go on from: in
// a child whose reads fail once the File has read its first block.
TEST_F(FileArchive, AReadThatFailsLeavesTheFileFailed)
{
    if (z2test::ranInFreshChild("Z2_FILE_READS_FAIL_CHILD", "in the child whose reads fail")) {
        return;
    }
    const std::string content = pattern(200000);
    m_home.writeFile("big", content);
    File file;
    ASSERT_TRUE(file.open(m_home.at("big"), File::READ));
    char first[16] = {};
    file.read(first, sizeof first);
    EXPECT_EQ(content.substr(0, sizeof first), std::string(first, sizeof first));
    z2test::refuseSystemCall(SYS_read, EIO);
    if (HasFatalFailure() || IsSkipped()) {
        return;
    }
    Memory block;
    file.read(block, 100000);
    EXPECT_EQ(0xFFFFFFFFu, file.tell());
    EXPECT_EQ(0u, file.sizeToRead());
    file.setReadPos(0);
    file.read(block, 10);
    EXPECT_EQ(0u, block.length());
    EXPECT_TRUE(file.close());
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

// Pieces of a large file read 1000 bytes at a time (so they straddle the
// read-ahead blocks) and all kept: none changes as the File reads on, and
// one that its holder extends does not change what the File reads next.
TEST_F(FileArchive, ChunksReadIntoMemoryKeepTheirBytesWhileTheFileReadsOn)
{
    const std::string content = pattern(300000);
    m_home.writeFile("big", content);
    File file;
    ASSERT_TRUE(file.open(m_home.at("big"), File::READ));
    std::vector<Memory> chunks;
    Memory chunk;
    while (file.sizeToRead() != 0 && chunks.size() < 1000) {
        file.read(chunk, 1000);
        chunks.push_back(chunk);
    }
    std::string joined;
    for (const Memory& m : chunks) {
        joined += text(m);
    }
    EXPECT_EQ(content, joined);

    ASSERT_TRUE(file.open(m_home.at("big"), File::READ));
    Memory first;
    file.read(first, 4);
    first.append('X');
    Memory next;
    file.read(next, 4);
    EXPECT_EQ(content.substr(0, 4) + "X", text(first));
    EXPECT_EQ(content.substr(4, 4), text(next));
}

TEST_F(FileArchive, MixedReadsAndSeeksFollowTheFileAcrossReadAheadBlocks)
{
    const std::string content = pattern(200000);
    m_home.writeFile("big", content);
    enum Kind { READ_RAW, READ_MEMORY, FROM_BEGIN, FROM_CURRENT, FROM_END };
    struct Step {
        Kind kind;
        int amount;
    };
    const Step steps[] = {
        {READ_RAW, 10},     {READ_MEMORY, 70000}, {READ_RAW, 65536},  {FROM_CURRENT, -100}, {READ_MEMORY, 1024},
        {FROM_CURRENT, 5},  {READ_RAW, 3},        {FROM_END, -5000},  {READ_RAW, 3000},     {FROM_BEGIN, 65530},
        {READ_MEMORY, 12},  {FROM_BEGIN, 0},      {READ_RAW, 131072}, {READ_MEMORY, 1},
    };
    File file;
    ASSERT_TRUE(file.open(m_home.at("big"), File::READ));
    long position = 0;
    int index = 0;
    for (const Step& step : steps) {
        switch (step.kind) {
        case READ_RAW: {
            std::string got(step.amount, '\0');
            file.read(&got[0], step.amount);
            EXPECT_EQ(content.substr(position, step.amount), got) << index;
            position += step.amount;
            break;
        }
        case READ_MEMORY: {
            Memory got;
            file.read(got, step.amount);
            EXPECT_EQ(content.substr(position, step.amount), text(got)) << index;
            position += step.amount;
            break;
        }
        case FROM_BEGIN:
            file.seek(step.amount, File::BEGIN);
            position = step.amount;
            break;
        case FROM_CURRENT:
            file.seek(step.amount, File::CURRENT);
            position += step.amount;
            break;
        case FROM_END:
            file.seek(step.amount, File::END);
            position = static_cast<long>(content.size()) + step.amount;
            break;
        }
        EXPECT_EQ(static_cast<unsigned int>(position), file.tell()) << index;
        EXPECT_EQ(content.size() - position, file.sizeToRead()) << index;
        ++index;
    }
    // Past the end, in one read larger than a read-ahead block: what was
    // there, then the failed state.
    std::string rest(100000, '\0');
    file.read(&rest[0], 100000);
    EXPECT_EQ(content.substr(position), rest.substr(0, content.size() - position));
    EXPECT_EQ(0xFFFFFFFFu, file.tell());
    EXPECT_EQ(0u, file.sizeToRead());
}

TEST_F(FileArchive, ReaderFollowsAFileThatGrows)
{
    m_home.writeFile("log", "0123456789");
    File file;
    ASSERT_TRUE(file.open(m_home.at("log"), File::READ));
    Memory got;
    file.read(got, 10);
    EXPECT_EQ(0u, file.sizeToRead());
    std::ofstream(m_home / "log", std::ios::app | std::ios::binary) << "abcde";
    EXPECT_EQ(5u, file.sizeToRead());
    file.read(got, 5);
    EXPECT_EQ("abcde", text(got));
    EXPECT_EQ(15u, file.tell());
}

// No open waits on what its path names, and a reader takes a regular file
// only (through a link, too): a FIFO without a writer, a folder or a device
// fails at once. A writer of a FIFO without a reader fails at once as well.
TEST_F(FileArchive, OpensNeverWaitAndReadersTakeOnlyRegularFiles)
{
    z2test::FifoWatch fifo(m_home / "pipe");
    ASSERT_EQ(0, ::mkdir((m_home / "folder").c_str(), 0700));
    m_home.writeFile("file", "bytes");
    ASSERT_EQ(0, ::symlink((m_home / "file").c_str(), (m_home / "link").c_str()));
    const struct {
        std::string path;
        File::ModeOption mode;
        bool opens;
    } cases[] = {
        {m_home / "pipe", File::READ, false},
        {m_home / "folder", File::READ, false},
        {"/dev/null", File::READ, false},
        {m_home / "pipe", File::WRITE, false},
        {m_home / "link", File::READ, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " " + std::to_string(c.mode));
        File file;
        EXPECT_EQ(c.opens, file.open(copy(c.path.c_str()), c.mode));
        if (c.opens) {
            char content[5] = {};
            file.read(content, 5);
            EXPECT_EQ("bytes", std::string(content, 5));
        }
    }
    EXPECT_FALSE(fifo.released()) << "an open waited for the FIFO's peer";
}

// A File opened on a descriptor reads or writes that file, whatever its
// path names meanwhile, and leaves the descriptor open.
TEST_F(FileArchive, OnADescriptorItUsesThatFileWhateverThePathNames)
{
    m_home.writeFile("data", "original");
    const int fd = ::open((m_home / "data").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, ::rename((m_home / "data").c_str(), (m_home / "moved").c_str()));
    m_home.writeFile("data", "impostor content");
    {
        File file;
        ASSERT_TRUE(file.open(fd, m_home.at("data"), File::READ));
        EXPECT_EQ(8u, file.size());
        char got[8] = {};
        file.read(got, 8);
        EXPECT_EQ("original", std::string(got, 8));
    }
    {
        File file;
        ASSERT_TRUE(file.open(fd, m_home.at("data"), File::WRITE));
        file.write("-and-more", 9);
        EXPECT_TRUE(file.close());
    }
    EXPECT_EQ(0, ::fcntl(fd, F_GETFD) == -1 ? errno : 0) << "the caller's descriptor was closed";
    ::close(fd);
    EXPECT_EQ("original-and-more", m_home.readFile("moved"));
    EXPECT_EQ("impostor content", m_home.readFile("data"));
    File file;
    EXPECT_FALSE(file.open(-1, m_home.at("data"), File::READ));
}

}  // namespace
}  // namespace z2iveroded
