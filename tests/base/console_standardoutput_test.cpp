// The console's lines to a standard output that takes nothing for a while:
// a pipe whose reader stopped reading, a stream socket (a journal's) whose
// reader did. The output is the standard error here, put over descriptor 2
// for the test (the test program reports on the standard output).
#include "libs/base/console.h"

#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace z2iveroded {
namespace {

unsigned long fixedNow()
{
    return 1700000000007ul;  // 14-11-23 22:13:20.7 UTC
}

// Counts the printed lines, so that a test knows when the writer thread
// has printed what it queued.
class Printed : public ILineSink {
public:
    void write(LogCategory, const String&) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        ++m_count;
        m_changed.notify_all();
    }
    bool waitFor(size_t count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_count >= count; });
    }
    size_t count()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_count;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    size_t m_count = 0;
};

// True when the call returned within a limit that no wait on the output
// fits: a call that waits on a full output never returns (its thread is
// then left to it).
bool returns(std::function<void()> call)
{
    std::packaged_task<void()> task(std::move(call));
    std::future<void> done = task.get_future();
    std::thread thread(std::move(task));
    const bool returned = done.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    if (returned) {
        thread.join();
    } else {
        thread.detach();
    }
    return returned;
}

// A pipe or a stream socket over descriptor 2, blocking there as a
// starter's is; the test keeps the reading end and reads only when told.
class HeldStandardError {
public:
    explicit HeldStandardError(bool socket)
    {
        int ends[2];
        const int made = socket ? ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) : ::pipe2(ends, O_CLOEXEC);
        if (made != 0) {
            return;
        }
        m_reader = ends[0];
        m_saved = ::dup(STDERR_FILENO);
        ::dup2(ends[1], STDERR_FILENO);
        ::close(ends[1]);
        ::fcntl(m_reader, F_SETFL, ::fcntl(m_reader, F_GETFL) | O_NONBLOCK);
    }
    ~HeldStandardError()
    {
        if (m_saved >= 0) {
            ::dup2(m_saved, STDERR_FILENO);
            ::close(m_saved);
        }
        if (m_reader >= 0) {
            ::close(m_reader);
        }
    }
    bool made() const { return m_reader >= 0 && m_saved >= 0; }

    // Fills it until it takes not one byte more, through an opening of its
    // own that does not block.
    void fill()
    {
        const int writer = ::open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        const int fd = writer >= 0 ? writer : ::dup(STDERR_FILENO);
        if (writer < 0) {
            // A socket cannot be opened again: its sends do not wait.
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        }
        const std::string block(4096, 'f');
        for (size_t size : {block.size(), size_t(1)}) {
            while (::write(fd, block.data(), size) > 0 || errno == EINTR) {
            }
        }
        if (writer < 0) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        }
        ::close(fd);
    }
    // Everything it holds now.
    std::string drain()
    {
        std::string all;
        char buffer[65536];
        ssize_t got;
        while ((got = ::read(m_reader, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)) {
            all.append(buffer, static_cast<size_t>(std::max<ssize_t>(got, 0)));
        }
        return all;
    }

private:
    int m_reader = -1;
    int m_saved = -1;
};

struct HeldOutput {
    const char* name;
    bool socket;
};

class ConsoleOnAHeldStandardError : public ::testing::TestWithParam<HeldOutput> {};

// Logging, changing outputs, the quit and the sudden end's last line all
// return while the standard error takes nothing; the log file keeps every
// line; once the reader reads again, the lines come whole, in order, after
// one that says how many were dropped, and every line is either there or
// counted.
TEST_P(ConsoleOnAHeldStandardError, HoldsNoCallAndCountsWhatItDrops)
{
    z2test::TempHome home;
    z2test::ScopedTimeZone zone("UTC");
    Printed printed;
    gc::Pointer<Console> console(new Console);
    console->setSink(&printed);
    console->setClock(fixedNow);
    HeldStandardError output(GetParam().socket);
    ASSERT_TRUE(output.made());
    output.fill();

    console->setStream(LOG_TRACE, "stderr");
    console->setStream(LOG_DEBUG, home.at("client.log"));
    const std::string stamp = "14-11-23 22:13:20.7 ";
    std::string file;
    const int held = 20;
    ASSERT_TRUE(returns([&] {
        for (int i = 0; i < held; ++i) {
            console->log(LOG_TRACE, "t", "C", "m", String(("held " + std::to_string(i)).c_str()));
            console->log(LOG_DEBUG, "t", "C", "m", String(("file " + std::to_string(i)).c_str()));
            file += stamp + "[t] DEBUG C.m file " + std::to_string(i) + "\n";
        }
        ASSERT_TRUE(printed.waitFor(2 * held));
        console->print(LOG_TRACE, "t", "C", "m", "printed at once");
        // Its complaint is a line of the standard error too.
        console->setStream(LOG_ASSERT, home.at("missing/x.log"));
        console->setStream(LOG_ERROR, "stderr");
    })) << "a call waits on the standard error";
    const unsigned long dropped = held + 2;

    // Lines longer than a pipe takes in one piece, more than it holds: the
    // output takes some whole, one perhaps in part, and drops the others.
    output.drain();
    const std::string padding(1500, '.');
    const int many = 200;
    const auto manyLine = [&padding](int i) { return "many " + std::to_string(i) + " " + padding; };
    for (int i = 0; i < many - 1; ++i) {
        console->log(LOG_TRACE, "t", "C", "m", String(manyLine(i).c_str()));
    }
    ASSERT_TRUE(printed.waitFor(2 * held + many));
    // Printed at once, it hands over the lines that wait before it.
    console->print(LOG_TRACE, "t", "C", "m", String(manyLine(many - 1).c_str()));
    std::string received = output.drain();
    console->log(LOG_TRACE, "t", "C", "m", "after");
    ASSERT_TRUE(printed.waitFor(2 * held + 2 + many));
    ASSERT_TRUE(returns([&] {
        console->quit();
        ASSERT_TRUE(console->join(30000));
        ASSERT_TRUE(console->printLast(LOG_DEBUG, "C", "m", "last", 30000));
        file += stamp + "[" + std::string(Thread::getMyIdString().str()) + "] DEBUG C.m last\n";
    })) << "the end waits on the standard error";
    received += output.drain();
    console.clear();
    EXPECT_EQ(file, home.readFile("client.log"));

    const std::regex noticeLine(stamp + "\\[console\\] ERROR Console: ([0-9]+) lines? (was|were) dropped: "
                                        "the standard error took none for a while");
    std::istringstream lines(received);
    std::vector<std::string> texts;
    unsigned long told = 0;
    unsigned long missing = 0;
    int nextMany = 0;
    for (std::string line; std::getline(lines, line);) {
        std::smatch notice;
        if (std::regex_match(line, notice, noticeLine)) {
            told += std::stoul(notice[1]);
            continue;
        }
        ASSERT_EQ(0u, line.find(stamp + "[t] TRACE C.m ")) << "a line not whole: " << line.substr(0, 80);
        const std::string text = line.substr(stamp.size() + 14);
        if (text == "after") {
            texts.push_back(text);
            continue;
        }
        std::istringstream fields(text);
        std::string word;
        int number = -1;
        std::string rest;
        fields >> word >> number >> rest;
        ASSERT_EQ("many", word) << "a line that was not dropped: " << text.substr(0, 80);
        ASSERT_EQ(padding, rest) << "a line not whole: " << text.substr(0, 80);
        ASSERT_LE(nextMany, number) << "lines out of their order";
        missing += static_cast<unsigned long>(number - nextMany);
        nextMany = number + 1;
    }
    missing += static_cast<unsigned long>(many - nextMany);
    EXPECT_LT(0u, missing) << "none of the many lines was dropped: the output held nothing";
    EXPECT_EQ(dropped + missing, told) << "the lines dropped and those told differ";
    EXPECT_EQ(std::vector<std::string>{"after"}, texts);
    EXPECT_EQ(0u, received.find(stamp + "[console] ERROR Console: " + std::to_string(dropped) +
                                " lines were dropped: the standard error took none for a while\n"))
        << received.substr(0, 200);
}

INSTANTIATE_TEST_SUITE_P(Outputs, ConsoleOnAHeldStandardError,
                         ::testing::Values(HeldOutput{"Pipe", false}, HeldOutput{"StreamSocket", true}),
                         [](const ::testing::TestParamInfo<HeldOutput>& info) { return std::string(info.param.name); });

// A reader that reads only after the lines were written loses none that
// fit in what the output holds.
TEST(ConsoleOnASlowStandardError, LosesNoLineThatFits)
{
    z2test::ScopedTimeZone zone("UTC");
    Printed printed;
    gc::Pointer<Console> console(new Console);
    console->setSink(&printed);
    console->setClock(fixedNow);
    HeldStandardError output(false);
    ASSERT_TRUE(output.made());
    console->setStream(LOG_TRACE, "stderr");
    std::string expected;
    const int count = 200;
    for (int i = 0; i < count; ++i) {
        console->log(LOG_TRACE, "t", "C", "m", String(("line " + std::to_string(i)).c_str()));
        expected += "14-11-23 22:13:20.7 [t] TRACE C.m line " + std::to_string(i) + "\n";
    }
    ASSERT_TRUE(printed.waitFor(count));
    console->quit();
    ASSERT_TRUE(console->join(30000));
    EXPECT_EQ(expected, output.drain());
}

}  // namespace
}  // namespace z2iveroded
