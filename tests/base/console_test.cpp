#include "libs/base/console.h"
#include "libs/base/thread.h"

#include "tests/support/logcapture.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace z2iveroded {
namespace {

std::atomic<unsigned long> g_now(0);

unsigned long fixedClock()
{
    return g_now;
}

// Receives the printed lines on the printing thread. hold() makes the next
// line's printing thread wait (inside the console) until release().
class Lines : public ILineSink {
public:
    void write(LogCategory, const String& line) override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_lines.emplace_back(line.array(), line.length());
        m_changed.notify_all();
        if (m_hold) {
            m_hold = false;
            m_held = true;
            m_changed.notify_all();
            m_changed.wait_for(lock, std::chrono::seconds(30), [this] { return !m_held; });
        }
    }

    std::vector<std::string> lines()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    // Bounded wait for at least n lines.
    bool waitFor(size_t n)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_lines.size() >= n; });
    }
    void hold()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_hold = true;
    }
    bool waitHeld()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_held; });
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_held = false;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_lines;
    bool m_hold = false;
    bool m_held = false;
};

// A console of its own per test, its lines in a temporary directory, its
// clock fixed, in UTC.
class ConsoleTest : public ::testing::Test {
protected:
    ConsoleTest() : m_zone("UTC"), m_console(new Console)
    {
        g_now = 1700000000007ul;  // 14-11-23 22:13:20.007 UTC
        m_console->setSink(&m_lines);
        m_console->setClock(fixedClock);
    }
    ~ConsoleTest() override
    {
        if (m_console) {
            finish();
        }
    }

    // Stops the writer thread and destroys the console, which prints what
    // is still queued and closes its files.
    void finish()
    {
        m_console->quit();
        ASSERT_TRUE(m_console->join(10000));
        m_console.clear();
    }
    String path(const char* name) const { return m_home.at(name); }
    std::string read(const char* name) const { return m_home.readFile(name); }

    z2test::TempHome m_home;
    z2test::ScopedTimeZone m_zone;
    Lines m_lines;
    gc::Pointer<Console> m_console;
};

TEST_F(ConsoleTest, FileLineCarriesDateTimeUnpaddedMillisecondsThreadLabelClassAndMethod)
{
    struct Case {
        const char* zone;
        unsigned long now;
        LogCategory category;
        const char* method;
        const char* expected;
    };
    const Case cases[] = {
        {"UTC", 1700000000007ul, LOG_TRACE, "execute",
         "14-11-23 22:13:20.7 [recycle] TRACE EventManager.execute after: x (150 ms)\n"},
        {"UTC", 1700000000070ul, LOG_DEBUG, "",
         "14-11-23 22:13:20.70 [recycle] DEBUG EventManager: after: x (150 ms)\n"},
        {"UTC", 1704067199999ul, LOG_ERROR, "execute",
         "31-12-23 23:59:59.999 [recycle] ERROR EventManager.execute after: x (150 ms)\n"},
        {"CET-1", 1700000000000ul, LOG_ASSERT, "run",
         "14-11-23 23:13:20.0 [recycle] ASSERT EventManager.run after: x (150 ms)\n"},
    };
    for (const Case& c : cases) {
        z2test::ScopedTimeZone zone(c.zone);
        g_now = c.now;
        m_console->setStream(c.category, path("format.log"));
        m_console->print(c.category, "recycle", "EventManager", c.method, "after: x (150 ms)");
        std::string line = read("format.log");
        EXPECT_EQ(c.expected, line) << c.zone;
        // The system log gets the line without its date.
        std::string expected = c.expected;
        EXPECT_EQ(expected.substr(expected.find('['), expected.size() - expected.find('[') - 1),
                  m_lines.lines().back());
        m_console->setStream(c.category, "stdout");
    }
}

// Whatever bytes a call holds, it stays one line, in the file and in the
// system log alike; only the category's label is the console's own.
TEST_F(ConsoleTest, EveryFieldButTheLabelIsWrittenEscaped)
{
    m_console->setStream(LOG_ERROR, path("fields.log"));
    m_console->print(LOG_ERROR, "t\n1", "C\x1b[2J", "m\r", "a\nb\\n\xc2\x9b");
    const std::string line = "[t\\n1] ERROR C\\x1b[2J.m\\x0d a\\nb\\\\n\\u009b";
    EXPECT_EQ("14-11-23 22:13:20.7 " + line + "\n", read("fields.log"));
    EXPECT_EQ(line, m_lines.lines().back());
}

TEST_F(ConsoleTest, QueuedLinesOfOtherThreadsAreWrittenByTheWriterThreadInOrder)
{
    m_console->setStream(LOG_TRACE, path("queued.log"));
    for (int i = 0; i < 5; ++i) {
        m_console->log(LOG_TRACE, "worker", "Class", "method", String("line ") + toString(static_cast<unsigned int>(i)));
    }
    ASSERT_TRUE(m_lines.waitFor(5));
    finish();
    std::string expected;
    for (int i = 0; i < 5; ++i) {
        expected += "14-11-23 22:13:20.7 [worker] TRACE Class.method line " + std::to_string(i) + "\n";
    }
    EXPECT_EQ(expected, read("queued.log"));
}

// The thread field: an enrolled thread's name, otherwise the thread's id.
TEST_F(ConsoleTest, LineWithoutThreadNamesTheEnrolledCallerOrGivesItsId)
{
    class Named : public Thread {
    public:
        explicit Named(Console& console) : Thread("recycle", PRIORITY_MIN, true), m_console(console) {}
        ~Named() override { join(static_cast<unsigned long>(-1)); }

    protected:
        void main() override { m_console.log(LOG_TRACE, "EventManager", "execute", "from a thread"); }

    private:
        Console& m_console;
    };
    Named named(*m_console);
    named.run(false);
    named.join(10000);
    m_console->log(LOG_TRACE, "Main", "run", "from main");
    ASSERT_TRUE(m_lines.waitFor(2));
    std::vector<std::string> lines = m_lines.lines();
    EXPECT_EQ("[recycle] TRACE EventManager.execute from a thread", lines[0]);
    char id[32];
    std::snprintf(id, sizeof id, "%p", reinterpret_cast<void*>(pthread_self()));
    EXPECT_EQ(std::string("[") + id + "] TRACE Main.run from main", lines[1]);
}

TEST_F(ConsoleTest, EmptyLineIsSkippedWhenQueuedButPrintedWhenWrittenAtOnce)
{
    m_console->log(LOG_TRACE, "t", "", "", "");
    m_console->log(LOG_TRACE, "t", "after", "", "empty");
    ASSERT_TRUE(m_lines.waitFor(1));
    m_console->print(LOG_DEBUG, "t", "", "", "");
    EXPECT_EQ((std::vector<std::string>{"[t] TRACE after: empty", "[t] DEBUG : "}), m_lines.lines());
}

TEST_F(ConsoleTest, NullOutputWritesNoFileButStillReachesTheSystemLog)
{
    m_console->setStream(LOG_ERROR, "null");
    EXPECT_EQ("null", std::string(m_console->getFilename(LOG_ERROR).str()));
    m_console->print(LOG_ERROR, "t", "C", "m", "gone");
    EXPECT_EQ(std::vector<std::string>{"[t] ERROR C.m gone"}, m_lines.lines());
}

TEST_F(ConsoleTest, UnopenableFileLeavesTheCategoryWithoutOutput)
{
    m_console->setStream(LOG_TRACE, path("missing/dir/x.log"));
    m_console->print(LOG_TRACE, "t", "C", "m", "only the system log");
    EXPECT_EQ(1u, m_lines.lines().size());
}

// The client routes all four categories to one path: each category after
// the first shares the open file instead of truncating it, also when the
// path is spelt differently.
TEST_F(ConsoleTest, CategoriesRoutedToOnePathShareItWithoutTruncating)
{
    const LogCategory categories[] = {LOG_TRACE, LOG_DEBUG, LOG_ERROR, LOG_ASSERT};
    const char* spellings[] = {"one.log", "./one.log", "one.log", ".//one.log"};
    std::string expected;
    for (int i = 0; i < 4; ++i) {
        String spelt = m_home.at(spellings[i]);
        m_console->setStream(categories[i], spelt);
        EXPECT_EQ(std::string(spelt.str()), m_console->getFilename(categories[i]).str());
        m_console->print(categories[i], "t", "C", "m", "before the next category");
        static const char* const labels[] = {"TRACE", "DEBUG", "ERROR", "ASSERT"};
        expected += std::string("14-11-23 22:13:20.7 [t] ") + labels[i] + " C.m before the next category\n";
    }
    for (int i = 3; i >= 0; --i) {
        m_console->print(categories[i], "t", "C", "m", "after");
    }
    expected +=
        "14-11-23 22:13:20.7 [t] ASSERT C.m after\n"
        "14-11-23 22:13:20.7 [t] ERROR C.m after\n"
        "14-11-23 22:13:20.7 [t] DEBUG C.m after\n"
        "14-11-23 22:13:20.7 [t] TRACE C.m after\n";
    EXPECT_EQ(expected, read("one.log"));
    // Routing a category to the path again keeps the file.
    m_console->setStream(LOG_TRACE, path("one.log"));
    EXPECT_EQ(expected, read("one.log"));
    finish();
    EXPECT_EQ(expected, read("one.log"));
}

TEST_F(ConsoleTest, CategoryLeavingASharedFileSendsTheOthersToStdoutAndClosesItOnce)
{
    std::FILE* file = std::fopen(path("shared.log").str(), "w");
    ASSERT_NE(nullptr, file);
    m_console->setStream(LOG_TRACE, file, "shared");
    m_console->setStream(LOG_DEBUG, file, "shared");
    m_console->print(LOG_DEBUG, "t", "C", "m", "x");
    m_console->setStream(LOG_TRACE, "stdout");
    EXPECT_EQ("stdout", std::string(m_console->getFilename(LOG_DEBUG).str()));
    EXPECT_EQ("stdout", std::string(m_console->getFilename(LOG_TRACE).str()));
    EXPECT_EQ("14-11-23 22:13:20.7 [t] DEBUG C.m x\n", read("shared.log"));
    // The same FILE* again only renames.
    std::FILE* other = std::fopen(path("other.log").str(), "w");
    m_console->setStream(LOG_ERROR, other, "first");
    m_console->setStream(LOG_ERROR, other, "second");
    EXPECT_EQ("second", std::string(m_console->getFilename(LOG_ERROR).str()));
    m_console->print(LOG_ERROR, "t", "C", "m", "still open");
    EXPECT_EQ("14-11-23 22:13:20.7 [t] ERROR C.m still open\n", read("other.log"));
}

// Lines still queued when the writer thread stops are printed, in order,
// by the console's destructor; a text that was only a view of the caller's
// buffer is printed as it was at the call.
TEST_F(ConsoleTest, LinesQueuedAtQuitArePrintedByTheDestructorInOrder)
{
    m_console->setStream(LOG_TRACE, path("drain.log"));
    m_lines.hold();
    m_console->log(LOG_TRACE, "t", "C", "m", "in hand");
    ASSERT_TRUE(m_lines.waitHeld());
    char buffer[16];
    std::vector<std::string> texts;
    for (int i = 0; i < 3; ++i) {
        std::snprintf(buffer, sizeof buffer, "queued %d", i);
        m_console->log(LOG_TRACE, "t", "C", "m", global(buffer));
        std::memset(buffer, 'X', sizeof buffer - 1);
    }
    m_console->quit();
    m_lines.release();
    EXPECT_TRUE(m_console->join(10000));
    finish();
    EXPECT_EQ("14-11-23 22:13:20.7 [t] TRACE C.m in hand\n"
              "14-11-23 22:13:20.7 [t] TRACE C.m queued 0\n"
              "14-11-23 22:13:20.7 [t] TRACE C.m queued 1\n"
              "14-11-23 22:13:20.7 [t] TRACE C.m queued 2\n",
              read("drain.log"));
}

// After quit every thread prints its own lines: they never mix.
TEST_F(ConsoleTest, LinesPrintedFromManyThreadsAfterQuitStayWhole)
{
    m_console->setStream(LOG_TRACE, path("many.log"));
    m_console->setStream(LOG_DEBUG, path("many.log"));
    m_console->quit();
    ASSERT_TRUE(m_console->join(10000));
    const int kThreads = 4;
    const int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t] {
            std::string text(100, static_cast<char>('a' + t));
            for (int i = 0; i < kLines; ++i) {
                m_console->log(t % 2 ? LOG_DEBUG : LOG_TRACE, "t", "C", "m", String(text.c_str()));
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    std::istringstream file(read("many.log"));
    std::string line;
    int count = 0;
    while (std::getline(file, line)) {
        ++count;
        char c = line.back();
        std::string label = (c - 'a') % 2 ? "DEBUG" : "TRACE";
        ASSERT_EQ("14-11-23 22:13:20.7 [t] " + label + " C.m " + std::string(100, c), line);
    }
    EXPECT_EQ(kThreads * kLines, count);
}

// A line logged on the writer thread itself (here from inside the printing
// of another line) is printed at once.
TEST_F(ConsoleTest, WriterThreadsOwnLineIsPrintedAtOnce)
{
    class Echo : public ILineSink {
    public:
        explicit Echo(Console& console, Lines& lines) : m_console(console), m_lines(lines) {}
        void write(LogCategory category, const String& line) override
        {
            m_lines.write(category, line);
            if (line.find("first") != String::npos) {
                m_console.log(LOG_TRACE, "w", "C", "m", "from the writer");
            }
        }

    private:
        Console& m_console;
        Lines& m_lines;
    };
    Echo echo(*m_console, m_lines);
    m_console->setSink(&echo);
    m_console->log(LOG_TRACE, "t", "C", "m", "first");
    ASSERT_TRUE(m_lines.waitFor(2));
    EXPECT_EQ((std::vector<std::string>{"[t] TRACE C.m first", "[w] TRACE C.m from the writer"}),
              m_lines.lines());
    finish();
}

TEST_F(ConsoleTest, OperatingSystemComesFromUname)
{
    utsname system;
    ASSERT_EQ(0, uname(&system));
    EXPECT_EQ(system.sysname, std::string(m_console->getOsName().str()));
    EXPECT_EQ(system.release, std::string(m_console->getOsVersion().str()));
    EXPECT_EQ(system.version, std::string(m_console->getOsPatch().str()));
    std::string os = std::string(system.sysname) + " " + system.release + " " + system.version;
    EXPECT_EQ(os, m_console->getOs().str());
    z2test::LogCapture capture;
    m_console->infoSystem(true);
    EXPECT_EQ(std::vector<std::string>{os + " " + system.nodename + " " + system.machine},
              capture.texts("Console", "infoSystem"));
    EXPECT_EQ("console", std::string(m_console->getClassName()));
}

// The threads of this process.
size_t processThreads()
{
    size_t count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(tasks)) {
            count += entry->d_name[0] != '.';
        }
        closedir(tasks);
    }
    return count;
}

// After quit() alone, the writer thread may drop the last reference as it
// leaves: the console, and with it the writer's Thread, then goes on that
// very thread, which must still end cleanly.
TEST(ConsoleLifetime, ConsoleReleasedAfterQuitMayGoOnItsOwnWriterThread)
{
    class Quiet : public ILineSink {
    public:
        void write(LogCategory, const String&) override {}
    };
    static Quiet quiet;
    size_t before = processThreads();
    for (int i = 0; i < 300; ++i) {
        gc::Pointer<Console> console(new Console);
        console->setSink(&quiet);
        for (LogCategory c : {LOG_TRACE, LOG_DEBUG, LOG_ERROR, LOG_ASSERT}) {
            console->setStream(c, String("null"));
        }
        console->log(LOG_TRACE, "t", "C", "m", "queued");
        console->quit();
    }
    for (int i = 0; i < 1000 && processThreads() > before; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A thread of an earlier test may still have been on its way out.
    EXPECT_GE(before, processThreads());
}

// The process-wide console in a fresh child process: lines of several
// threads still queued when the process exits are all written.
TEST(ConsoleAtExit, NothingQueuedIsLostAtExit)
{
    // The child is a new run of this test: it finds the parent's path in
    // its environment.
    std::unique_ptr<z2test::TempHome> home;
    const char* inherited = std::getenv("Z2_CONSOLE_EXIT_LOG");
    std::string path = inherited != nullptr ? inherited : "";
    if (path.empty()) {
        home.reset(new z2test::TempHome);
        path = *home / "exit.log";
    }
    z2test::ScopedEnv env("Z2_CONSOLE_EXIT_LOG", path.c_str());
    const int kThreads = 4;
    const int kLines = 100;
    EXPECT_EXIT(
        {
            // Slow printing keeps lines queued until the exit.
            class Slow : public ILineSink {
            public:
                void write(LogCategory, const String&) override
                {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            };
            // Still printing after this scope's statics are gone.
            static Slow* slow = new Slow;
            Console* global = console.uget();
            global->setSink(slow);
            for (LogCategory c : {LOG_TRACE, LOG_DEBUG, LOG_ERROR, LOG_ASSERT}) {
                global->setStream(c, String(path.c_str()));
            }
            std::vector<std::thread> threads;
            for (int t = 0; t < kThreads; ++t) {
                threads.emplace_back([t] {
                    for (int i = 0; i < kLines; ++i) {
                        log(static_cast<LogCategory>(t), "T", "m",
                            String(("line " + std::to_string(t * kLines + i)).c_str()));
                    }
                });
            }
            for (auto& t : threads) {
                t.join();
            }
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    std::ifstream file(path);
    std::set<int> seen;
    std::string line;
    while (std::getline(file, line)) {
        seen.insert(std::stoi(line.substr(line.rfind(' ') + 1)));
    }
    EXPECT_EQ(static_cast<size_t>(kThreads * kLines), seen.size());
}

// A writer that its output holds (the sink stands for a file system that
// does not answer) holds the console's end and a sudden end's last line
// only within their bounds; once it goes on, the last line follows its own.
TEST_F(ConsoleTest, AWriterHeldByItsOutputHoldsTheEndOnlyWithinItsBound)
{
    m_console->setStream(LOG_TRACE, path("held.log"));
    m_lines.hold();
    m_console->log(LOG_TRACE, "t", "C", "m", "held");
    ASSERT_TRUE(m_lines.waitHeld());
    EXPECT_FALSE(m_console->quit_and_join());
    EXPECT_FALSE(m_console->printLast(LOG_TRACE, "C", "m", "last", 10));
    m_lines.release();
    ASSERT_TRUE(m_console->join(10000));
    EXPECT_TRUE(m_console->printLast(LOG_TRACE, "C", "m", "last", 10000));
    const std::string log = read("held.log");
    EXPECT_NE(log.find("held\n"), std::string::npos) << log;
    EXPECT_LT(log.find("held\n"), log.find("C.m last\n")) << log;
}

// The child of a fork has no writer thread: its lines are printed at once,
// and its exit does not wait for a thread that exists only in its parent.
TEST_F(ConsoleTest, ForkedChildPrintsItsOwnLinesAndExitsWithoutWaiting)
{
    m_console->setStream(LOG_TRACE, path("fork.log"));
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        m_console->log(LOG_TRACE, "child", "C", "m", "printed at once");
        m_console->quit_and_join();
        _exit(m_console->getFilename(LOG_TRACE).empty() ? 3 : 0);
    }
    int status = -1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_EQ("14-11-23 22:13:20.7 [child] TRACE C.m printed at once\n", read("fork.log"));
}

}  // namespace
}  // namespace z2iveroded
