// The launcher's status tells how its clients ended: 0 when each ended
// with 0; 1 when one was killed by a signal or ended with another status,
// after a line on the standard error that names that end. The client here
// is a script that ends as the case says.
#include "tests/launcher/launcherfixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace z2launchertest;

class LauncherStatus : public LauncherFixture {
protected:
    // The launcher in the folder, beside a client that runs the shell's
    // commands; the launcher's path.
    std::string install(const std::string& folder, const std::string& commands) const
    {
        std::filesystem::create_directories(folder);
        const std::string launcher = folder + "/DarudaZudadu";
        copyProgram(Z2_LAUNCHER_PROGRAM, launcher);
        const std::string client = folder + "/" + clientName;
        std::ofstream(client) << "#!/bin/sh\n" << commands << "\n";
        ::chmod(client.c_str(), 0700);
        return launcher;
    }
};

TEST_F(LauncherStatus, SaysWhenAClientEndedBySignalOrWithAnError)
{
    const struct {
        const char* name;
        const char* client;
        int status;
        // The end that the launcher's line names, after "the client <pid> ".
        const char* end;
    } cases[] = {
        {"exit 0", "exit 0", 0, nullptr},
        {"SIGSEGV", "kill -SEGV $$", 1, "was killed by signal 11 (SIGSEGV)"},
        {"SIGKILL", "kill -KILL $$", 1, "was killed by signal 9 (SIGKILL)"},
        {"exit 5", "exit 5", 1, "ended with status 5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = path(std::string("app-") + std::to_string(&c - cases));
        std::filesystem::remove(logPath());
        auto launcher = run({install(folder, c.client), "darudazudadu://127.0.0.1/start"});
        ASSERT_TRUE(launcher->waitForEnd());
        EXPECT_EQ(launcher->exitCode(), c.status) << log();
        if (c.end == nullptr) {
            EXPECT_EQ(log(), "");
            continue;
        }
        const std::string text = log();
        const std::string start = "DarudaZudadu: the client ";
        ASSERT_EQ(text.compare(0, start.size(), start), 0) << text;
        const std::string::size_type number = text.find_first_not_of("0123456789", start.size());
        EXPECT_GT(number, start.size()) << text;
        EXPECT_EQ(text.substr(number), " " + std::string(c.end) + "\n");
    }
}

// Of two clients, one that failed decides, whichever ends first.
TEST_F(LauncherStatus, OneFailedClientAmongOthersMakesItFail)
{
    const std::string launcher = install(path("app"), "case \"$2\" in *fail*) kill -SEGV $$;; esac; exit 0");
    auto run = this->run({launcher, "darudazudadu://127.0.0.1/fail", "darudazudadu://127.0.0.1/fine"});
    ASSERT_TRUE(run->waitForEnd());
    EXPECT_EQ(run->exitCode(), 1) << log();
    EXPECT_NE(log().find(" was killed by signal 11 (SIGSEGV)\n"), std::string::npos) << log();
}

}  // namespace
