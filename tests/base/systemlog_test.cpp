#include "libs/base/arch/systemlog.h"

#include "tests/support/privatesystemlog.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using z2iveroded::arch::systemLog;

class SystemLog : public z2test::PrivateMountsTest {};

// True when the line was handed over (or dropped) within a time that no
// wait on the daemon fits: a call that waits for the daemon never returns.
bool returnsAtOnce(const char* line)
{
    std::packaged_task<void()> call([line] { systemLog(line); });
    std::future<void> done = call.get_future();
    std::thread(std::move(call)).detach();
    return done.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
}

std::string tagged(const std::string& text)
{
    return std::string(program_invocation_short_name) + ": " + text;
}

TEST_F(SystemLog, EachLineIsOneMessageAsTheCLibrarysSyslogWritesIt)
{
    if (ranInChild()) {
        return;
    }
    z2test::TempHome folder;
    z2test::PrivateSystemLog log(folder.path());
    ASSERT_TRUE(log.mounted());
    systemLog("a line");
    const std::vector<std::string> messages = log.drain();
    ASSERT_FALSE(messages.empty());
    // A user-level message at the informational level, dated in English.
    EXPECT_TRUE(std::regex_match(messages.back(), std::regex("<14>(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                                                             "[ 1-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] .*")))
        << messages.back();
    EXPECT_EQ(messages.back().substr(messages.back().size() - tagged("a line").size()), tagged("a line"));
}

// A daemon that reads nothing: each line is dropped at once, and the first
// line that the log takes again comes after one that says how many were.
TEST_F(SystemLog, ALogThatTakesNothingDropsLinesAtOnceAndCountsThem)
{
    if (ranInChild()) {
        return;
    }
    z2test::TempHome folder;
    z2test::PrivateSystemLog log(folder.path());
    ASSERT_TRUE(log.mounted());
    // Lines of the program dropped before the log was there are told here.
    systemLog("before");
    log.drain();

    log.fill();
    for (const char* line : {"one", "two", "three"}) {
        ASSERT_TRUE(returnsAtOnce(line)) << "the line \"" << line << "\" waits for the log";
    }
    EXPECT_TRUE(log.drain().empty());
    systemLog("again");
    const std::vector<std::string> messages = log.drain();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_NE(messages[0].find(tagged("3 lines were dropped: the system log took none for a while")), std::string::npos)
        << messages[0];
    EXPECT_NE(messages[1].find(tagged("again")), std::string::npos) << messages[1];

    systemLog("as before");
    EXPECT_EQ(log.drain().size(), 1u) << "the count was told again";
}

}  // namespace
