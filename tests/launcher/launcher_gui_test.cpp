// The launcher program, run from a folder of the test's own beside a
// stand-in client that records how it was started.
#include "tests/launcher/launcherfixture.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace z2launchertest;
namespace fs = std::filesystem;

class LauncherTest : public LauncherFixture {
protected:
    // Copies the launcher, and the stand-in client unless told otherwise,
    // into the folder; returns the launcher's path.
    std::string install(const std::string& folder, bool withClient = true) const
    {
        const std::string launcher = folder + "/DarudaZudadu";
        copyProgram(Z2_LAUNCHER_PROGRAM, launcher);
        if (withClient) {
            copyProgram(Z2_STANDIN_CLIENT, folder + "/" + clientName);
        }
        return launcher;
    }

    std::unique_ptr<ProgramRun> start(const std::string& launcher, std::vector<std::string> urls) const
    {
        urls.insert(urls.begin(), launcher);
        return run(urls);
    }
};

TEST_F(LauncherTest, WithoutUrlEndsAtTheFirstTick)
{
    auto launcher = start(install(path("app")), {});
    ASSERT_TRUE(launcher->waitForEnd());
    EXPECT_EQ(launcher->exitCode(), 0);
    EXPECT_GE(launcher->lifetime().count(), 950);
    EXPECT_LT(launcher->lifetime().count(), 15000);
    EXPECT_TRUE(clientRecords().empty());
}

// A client starts with SIGXFSZ ignored as the launcher takes it: past the
// file-size limit a write fails rather than ending the program. Its URL
// follows "--", so that nothing of it is read as an option.
TEST_F(LauncherTest, StartsOneClientPerUrlWithTheUrlAsItsOnlyOperand)
{
    const std::string folder = path("app");
    // The bytes pass as they are, whatever the locale makes of them, and
    // no shell ever sees them.
    const std::vector<std::string> urls{
        "darudazudadu://127.0.0.1:8443/start?lang=fr",
        "darudazudadu://user@127.0.0.1/caf\xc3\xa9 \xff;$(false)'\"",
    };
    auto launcher = start(install(folder), urls);
    ASSERT_TRUE(launcher->waitForEnd());
    EXPECT_EQ(launcher->exitCode(), 0);

    std::vector<ClientRecord> clients = clientRecords();
    ASSERT_EQ(clients.size(), urls.size());
    std::vector<std::string> served;
    for (const ClientRecord& client : clients) {
        ASSERT_EQ(client.args.size(), 3u);
        EXPECT_EQ(client.args[0], folder + "/" + clientName);
        EXPECT_EQ(client.args[1], "--");
        served.push_back(client.args[2]);
        EXPECT_EQ(client.cwd, workDir());
        EXPECT_EQ(client.ppid, launcher->pid());
        EXPECT_TRUE(client.fileSizeSignalIgnored);
    }
    std::sort(served.begin(), served.end());
    EXPECT_EQ(served, urls);
}

// The launcher takes URLs and no option: an option, its toolkit's or any
// other, is refused with a line and changes nothing (no module is loaded,
// no other display opened), and every URL still gets its client. After
// "--" every argument is a URL to hand on, whatever it begins with.
TEST_F(LauncherTest, RefusesEveryOptionAndServesEveryUrl)
{
    const std::string mark = path("module-loaded");
    setEnv("Z2_MODULE_MARK", mark.c_str());
    const std::string module = std::string("--gtk-module=") + Z2_MARKER_MODULE;
    const std::string a = "darudazudadu://127.0.0.1/a";
    const std::string b = "darudazudadu://127.0.0.1/b";
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::vector<std::string> urls;
        std::vector<std::string> refused;
    };
    const Case cases[] = {
        {"a module for the toolkit", {module, a, b}, {a, b}, {module}},
        {"another display", {"--display=:77", a}, {a}, {"--display=:77"}},
        {"options between URLs", {a, "--sync", "-", b}, {a, b}, {"--sync", "-"}},
        {"the end of the options", {"--display=:77", "--", a, module, "-x"}, {a, module, "-x"}, {"--display=:77"}},
    };
    const std::string folder = path("app");
    const std::string launcher = install(folder);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(logPath());
        fs::remove_all(records());
        fs::create_directories(records());
        auto run = start(launcher, c.arguments);
        ASSERT_TRUE(run->waitForEnd());
        EXPECT_EQ(run->exitCode(), 0);

        std::string refusals;
        for (const std::string& option : c.refused) {
            refusals += "DarudaZudadu: refused \"" + option + "\": the program takes no option\n";
        }
        EXPECT_EQ(log(), refusals);
        EXPECT_FALSE(fs::exists(mark)) << "the module was loaded";
        std::vector<std::string> served;
        for (const ClientRecord& client : clientRecords()) {
            ASSERT_EQ(client.args.size(), 3u);
            EXPECT_EQ(client.args[1], "--");
            served.push_back(client.args[2]);
        }
        std::sort(served.begin(), served.end());
        std::vector<std::string> expected = c.urls;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(served, expected);
    }
}

TEST_F(LauncherTest, EndsAtTheFirstTickAfterItsLastClientEnds)
{
    auto launcher = start(install(path("app")), {"darudazudadu://127.0.0.1/a?stay=200",
                                                 "darudazudadu://127.0.0.1/b?stay=2500"});
    ASSERT_TRUE(launcher->waitForEnd());
    EXPECT_EQ(launcher->exitCode(), 0);

    const std::vector<ClientRecord> clients = clientRecords();
    ASSERT_EQ(clients.size(), 2u);
    const long long lastEnd = std::max(clients[0].end, clients[1].end);
    ASSERT_GT(std::min(clients[0].end, clients[1].end), 0);
    EXPECT_GE(launcher->endedAt(), lastEnd);
    // A tick is a second; the rest is the launcher's own exit, which takes
    // seconds of its own on a loaded machine.
    EXPECT_LT(launcher->endedAt() - lastEnd, 10000);
}

TEST_F(LauncherTest, ReapsAClientThatEndedWhileAnotherKeepsItRunning)
{
    // The same URL twice: the second stand-in finds the first one's lock
    // and ends at once, as a second client for one URL does.
    const std::string url = "darudazudadu://127.0.0.1/lock?stay=6000";
    auto launcher = start(install(path("app")), {url, url});

    const std::vector<ClientRecord> first = waitForRecords(1);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_TRUE(first[0].lockedOut);
    const std::string proc = "/proc/" + std::to_string(first[0].pid);
    long long reapedAt = -1;
    const auto deadline = Clock::now() + milliseconds(20000);
    while (launcher->running() && Clock::now() < deadline) {
        if (!fs::exists(proc)) {
            reapedAt = monotonicNow();
            break;
        }
        sleepFor(milliseconds(20));
    }
    ASSERT_TRUE(launcher->waitForEnd());
    EXPECT_EQ(launcher->exitCode(), 0);

    const std::vector<ClientRecord> clients = clientRecords();
    ASSERT_EQ(clients.size(), 2u);
    const ClientRecord& kept = clients[0].lockedOut ? clients[1] : clients[0];
    ASSERT_GT(kept.end, 0);
    EXPECT_NE(reapedAt, -1) << "the ended client stayed defunct while the launcher ran";
    EXPECT_LT(reapedAt, kept.end);
    EXPECT_GE(launcher->endedAt(), kept.end);
}

TEST_F(LauncherTest, FindsItsFolderWhenItsPathIsLongerThan512Bytes)
{
    std::string folder = path("app");
    while (folder.size() <= 600) {
        folder += "/" + std::string(100, 'd');
    }
    auto launcher = start(install(folder), {"darudazudadu://127.0.0.1/deep"});
    ASSERT_TRUE(launcher->waitForEnd());

    const std::vector<ClientRecord> clients = clientRecords();
    ASSERT_EQ(clients.size(), 1u);
    ASSERT_EQ(clients[0].args.size(), 3u);
    EXPECT_EQ(clients[0].args[0], folder + "/" + clientName);
}

TEST_F(LauncherTest, EndsQuietlyAtTheFirstTickWhenNoClientCanStart)
{
    auto launcher = start(install(path("app"), false), {"darudazudadu://127.0.0.1/a"});
    ASSERT_TRUE(launcher->waitForEnd());
    EXPECT_EQ(launcher->exitCode(), 0);
    EXPECT_GE(launcher->lifetime().count(), 950);
    EXPECT_EQ(log(), "");
}

// Whatever signal state the launcher is started with, each client starts
// with an empty mask and every signal's default action, but for SIGXFSZ,
// which the launcher ignores for it, and a hang-up that the launcher's
// starter ignored on purpose (nohup), which stays ignored.
TEST_F(LauncherTest, StartsEachClientWithAnEmptyMaskAndDefaultActionsButThoseIgnoredOnPurpose)
{
    const struct {
        const char* name;
        std::vector<std::string> starterOptions;
        std::set<int> ignored;
    } cases[] = {
        {"blocked", {"--block", "15", "--block", "2", "--block", "1", "--block", "17"}, {SIGXFSZ}},
        {"ignored",
         {"--ignore", "15", "--ignore", "2", "--ignore", "1", "--ignore", "13", "--ignore", "17"},
         {SIGHUP, SIGXFSZ}},
        {"a hang-up ignored alone", {"--ignore", "1"}, {SIGHUP, SIGXFSZ}},
    };
    const std::string launcher = install(path("app"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(records());
        fs::create_directories(records());
        std::vector<std::string> command{Z2_STARTER_PROGRAM};
        command.insert(command.end(), c.starterOptions.begin(), c.starterOptions.end());
        command.insert(command.end(), {"--", launcher, "darudazudadu://127.0.0.1/a"});
        auto run = this->run(command);
        ASSERT_TRUE(run->waitForEnd());
        EXPECT_EQ(run->exitCode(), 0) << log();
        const std::vector<ClientRecord> clients = clientRecords();
        ASSERT_EQ(clients.size(), 1u);
        EXPECT_EQ(clients[0].blockedSignals, std::set<int>());
        EXPECT_EQ(clients[0].ignoredSignals, c.ignored);
    }
}

}  // namespace
