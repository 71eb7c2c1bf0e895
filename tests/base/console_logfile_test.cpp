#include "libs/base/console.h"

#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>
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

}  // namespace
