#include "libs/base/console.h"

#include "tests/support/childrerun.h"
#include "tests/support/smallfilesystem.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace z2iveroded;

namespace {

class Lines : public ILineSink {
public:
    void write(LogCategory, const String& line) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_lines.emplace_back(line.array(), line.length());
    }
    size_t count()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_lines.size();
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// A log file at a name that anyone could have prepared: the console writes
// only a regular file of its own user, never through a link, and creates it
// private.
class ConsoleLogFile : public ::testing::Test {
protected:
    ConsoleLogFile() : m_console(new Console) { m_console->setSink(&m_lines); }
    ~ConsoleLogFile() override
    {
        m_console->quit();
        m_console->join(10000);
        m_console.clear();
    }

    void logTo(const std::string& name)
    {
        m_console->setStream(LOG_TRACE, m_home.at(name));
        m_console->print(LOG_TRACE, "t", "C", "m", "line");
        m_console->setStream(LOG_TRACE, "stdout");
    }

    z2test::TempHome m_home;
    Lines m_lines;
    gc::Pointer<Console> m_console;
};

TEST_F(ConsoleLogFile, CreatesAPrivateFileAndTruncatesItsOwn)
{
    m_home.writeFile("old.log", "earlier run\n");
    logTo("old.log");
    EXPECT_EQ(std::string::npos, m_home.readFile("old.log").find("earlier run"));
    EXPECT_NE(std::string::npos, m_home.readFile("old.log").find("TRACE C.m line"));

    logTo("new.log");
    struct stat info;
    ASSERT_EQ(0, ::stat((m_home / "new.log").c_str(), &info));
    EXPECT_EQ(0600u, info.st_mode & 0777);
}

TEST_F(ConsoleLogFile, NeverWritesThroughALinkOrIntoAnythingButAFile)
{
    m_home.writeFile("victim", "precious\n");
    ASSERT_EQ(0, ::symlink((m_home / "victim").c_str(), (m_home / "link.log").c_str()));
    ASSERT_EQ(0, ::symlink((m_home / "absent").c_str(), (m_home / "dangling.log").c_str()));
    ASSERT_EQ(0, ::link((m_home / "victim").c_str(), (m_home / "hard.log").c_str()));
    ASSERT_EQ(0, ::mkfifo((m_home / "fifo.log").c_str(), 0600));
    ASSERT_EQ(0, ::mkdir((m_home / "dir.log").c_str(), 0700));
    for (const char* name : {"link.log", "dangling.log", "hard.log", "fifo.log", "dir.log"}) {
        SCOPED_TRACE(name);
        const size_t before = m_lines.count();
        logTo(name);
        // The line still reaches the system log.
        EXPECT_EQ(before + 1, m_lines.count());
    }
    EXPECT_EQ("precious\n", m_home.readFile("victim"));
    EXPECT_NE(0, ::access((m_home / "absent").c_str(), F_OK));
}

// Two clients (two consoles, each with a file of its own open) write the
// one log at once, the second having truncated it at its start: their lines
// interleave, and each comes whole, once, in its writer's order.
TEST_F(ConsoleLogFile, TwoWritersOfTheOneFileInterleaveWholeLines)
{
    gc::Pointer<Console> clients[] = {new Console, new Console};
    for (gc::Pointer<Console>& console : clients) {
        console->setSink(&m_lines);
        console->setStream(LOG_TRACE, m_home.at("shared.log"));
    }
    const int count = 3000;
    const std::string padding(150, '.');
    auto client = [&](Console& console, const char* name) {
        for (int i = 0; i < count; ++i) {
            const std::string text = std::string(name) + " " + std::to_string(i) + " " + padding;
            console.log(LOG_TRACE, "t", "C", "m", String(text.c_str()));
        }
    };
    std::thread first(client, std::ref(*clients[0]), "A");
    std::thread second(client, std::ref(*clients[1]), "B");
    first.join();
    second.join();
    // Each console writes what is still queued as it goes.
    for (gc::Pointer<Console>& console : clients) {
        console->quit();
        ASSERT_TRUE(console->join(30000));
        console.clear();
    }

    std::istringstream file(m_home.readFile("shared.log"));
    std::map<std::string, int> next{{"A", 0}, {"B", 0}};
    for (std::string line; std::getline(file, line);) {
        const size_t text = line.find(" [t] TRACE C.m ");
        ASSERT_NE(std::string::npos, text) << line;
        std::istringstream fields(line.substr(text + 15));
        std::string name;
        int number = -1;
        std::string rest;
        fields >> name >> number >> rest;
        ASSERT_EQ(1u, next.count(name)) << line;
        ASSERT_EQ(next[name], number) << line;
        ASSERT_EQ(padding, rest) << line;
        ++next[name];
    }
    EXPECT_EQ(count, next["A"]);
    EXPECT_EQ(count, next["B"]);
}

unsigned long fixedNow()
{
    return 1700000000007ul;  // 14-11-23 22:13:20.7 UTC
}

// Takes every free byte of the file system with a file of its own at path
// (the pages that other files have begun keep their room); false when it
// could not.
bool fillWith(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    const std::string page(4096, 'f');
    ssize_t written;
    while ((written = ::write(fd, page.data(), page.size())) > 0) {
    }
    const bool full = written < 0 && errno == ENOSPC;
    ::close(fd);
    return full;
}

// The log on a disk that fills up, then has room again: the line that a
// short write cut ends where it was cut, the lines that found no room are
// lost, and the lines after start on lines of their own.
class ConsoleOnAFullDisk : public z2test::SmallDiskTest {};

TEST_F(ConsoleOnAFullDisk, LinesAfterACutLineStartOnLinesOfTheirOwn)
{
    if (ranInChild()) {
        return;
    }
    const z2test::TempHome home;
    const std::string disk = home / "disk";
    ASSERT_EQ(0, ::mkdir(disk.c_str(), 0700));
    const z2test::SmallFileSystem small(disk, 64 * 1024);
    ASSERT_TRUE(small.mounted());
    const auto onDisk = [&disk](const char* name) { return disk + "/" + name; };
    z2test::ScopedTimeZone zone("UTC");
    Lines lines;
    gc::Pointer<Console> console(new Console);
    console->setSink(&lines);
    console->setClock(fixedNow);
    console->setStream(LOG_TRACE, String(onDisk("client.log").c_str()));
    const std::string stamp = "14-11-23 22:13:20.7 [t] TRACE C.m ";
    console->print(LOG_TRACE, "t", "C", "m", "before");
    ASSERT_TRUE(fillWith(onDisk(".filler")));
    // Longer than the room left in the page that the file has begun.
    const std::string cut = "cut " + std::string(6000, 'x');
    console->print(LOG_TRACE, "t", "C", "m", String(cut.c_str()));
    console->print(LOG_TRACE, "t", "C", "m", "no room");
    ASSERT_EQ(0, ::unlink(onDisk(".filler").c_str()));
    console->print(LOG_TRACE, "t", "C", "m", "after");
    console->log(LOG_TRACE, "t", "C", "m", "queued after");
    console->quit();
    ASSERT_TRUE(console->join(30000));
    console.clear();

    std::istringstream file(z2test::fileText(onDisk("client.log")));
    std::vector<std::string> written;
    for (std::string line; std::getline(file, line);) {
        written.push_back(line);
    }
    ASSERT_EQ(4u, written.size()) << "lines joined or lost";
    EXPECT_EQ(stamp + "before", written[0]);
    const std::string whole = stamp + cut;
    EXPECT_LT(stamp.size(), written[1].size());
    EXPECT_LT(written[1].size(), whole.size()) << "the line was not cut";
    EXPECT_EQ(whole.substr(0, written[1].size()), written[1]);
    EXPECT_EQ(stamp + "after", written[2]);
    EXPECT_EQ(stamp + "queued after", written[3]);
    EXPECT_EQ(5u, lines.count()) << "every line still reaches the system log";
}

}  // namespace
