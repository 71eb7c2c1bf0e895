// The folders that a start of the client program needs, as another local
// user or an unlucky one meets them: a data folder that cannot be made, a
// lock at the old place in /tmp, a lock file that a killed client left,
// and a killed client's module helper that lives on (another user's lock
// folder in /tmp: secondstart_gui_test.cpp). The program runs as its own process
// against a gateway that refuses it (it then waits in its connection-error
// dialog for the test's SIGTERM), in the test program's own /tmp.
#include "apps/darudazudadu/gui/darudazudadugui.h"
#include "tests/darudazudadu/controllertest.h"
#include "tests/gui/clientprogram.h"
#include "tests/gui/gatewaysession.h"
#include "tests/gui/harness.h"
#include "tests/support/childrerun.h"
#include "tests/support/openfiles.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

using namespace std::chrono_literals;
using z2guitest::ClientProgram;

const uid_t anotherUser = 65534;

bool logHas(const std::string& text)
{
    return z2test::fileText(ClientProgram::logPath).find(text) != std::string::npos;
}

std::set<std::string> namesIn(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// The old place of the lock of the URL.
std::string oldLockPath(const std::string& url)
{
    return "/tmp/" + instanceLockName(z2iveroded::String(url.c_str())).utf8_string();
}

// SIGTERM ends the client as Quit does, from its connection-error dialog.
void quit(ClientProgram& client)
{
    client.signal(SIGTERM);
    const int status = client.waitForExit(30s);
    EXPECT_TRUE(status == 0 || status == clientThreadLeftExitStatus) << status;
    EXPECT_NE(::access(client.lockPath().c_str(), F_OK), 0) << "the lock file is left";
}

// With a file at the data folder's name the start ends at the fatal-error
// box (its text: the in-process start-up test), here by a SIGTERM, which
// ends the box as it would end the program: not with status 0 (nor kept
// alive by the box), without a lock (it has no place), nothing written in
// the home folder nor in the working folder.
TEST(StartFolders, DataFolderThatCannotBeMadeEndsTheStartWithoutATrace)
{
    z2test::TempHome home;
    home.writeFile(".Nuvora", "a file");
    const std::string working = home / "working";
    ASSERT_EQ(0, ::mkdir(working.c_str(), 0700));
    const std::string url = z2guitest::refusedGatewayUrl("?lang=en");
    // Started from a folder of its own, which it inherits.
    const std::filesystem::path folder = std::filesystem::current_path();
    std::filesystem::current_path(working);
    ClientProgram client(url, home.path());
    std::filesystem::current_path(folder);
    const std::string line = "ERROR DarudaZudadu.DarudaZudadu Can not create the Nuvora directory " + home.path() +
                             "/.Nuvora/: Not a directory\n";
    ASSERT_TRUE(z2guitest::pumpUntil([&] { return logHas(line); }, 30s)) << z2test::fileText(ClientProgram::logPath);
    // The lock's place is in the data folder.
    EXPECT_NE(::access(client.lockPath().c_str(), F_OK), 0);

    client.signal(SIGTERM);
    // OnInit's false: wxEntry's -1 (a leak report would make it 23).
    EXPECT_EQ(client.waitForExit(30s), 255) << z2test::fileText(home / "client.out");
    EXPECT_NE(::access(client.lockPath().c_str(), F_OK), 0) << "the lock file is left";
    EXPECT_EQ(namesIn(home.path()), (std::set<std::string>{".Nuvora", "client.out", "lsan.supp", "working"}));
    EXPECT_EQ(home.readFile(".Nuvora"), "a file");
    EXPECT_TRUE(namesIn(working).empty());
    EXPECT_EQ(z2test::fileText(ClientProgram::logPath).back(), '\n');
}

// Another user planted a file, or a link to a file of the user's, at the
// name the lock had in /tmp: the client starts as ever, with its lock in
// its own folder, and leaves the planted thing and what it points at as
// they were.
TEST(StartFolders, AnotherUsersFileOrLinkAtTheOldLockNameChangesNothing)
{
    z2test::TempHome home;
    home.writeFile("precious", "the user's\n");
    const struct {
        const char* what;
        bool link;
    } cases[] = {{"a file", false}, {"a link", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string url = z2guitest::refusedGatewayUrl("?lang=en");
        const std::string planted = oldLockPath(url);
        if (c.link) {
            ASSERT_EQ(0, ::symlink((home / "precious").c_str(), planted.c_str()));
        } else {
            std::ofstream(planted) << "planted\n";
        }
        if (::lchown(planted.c_str(), anotherUser, anotherUser) != 0) {
            ::unlink(planted.c_str());
            GTEST_SKIP() << "no other user to give a file to here";
        }
        struct stat before;
        ASSERT_EQ(0, ::lstat(planted.c_str(), &before));

        ClientProgram client(url, home.path());
        ASSERT_TRUE(z2guitest::pumpUntil(
            [&] { return ::access(client.lockPath().c_str(), F_OK) == 0 && logHas("Nuvora directory is : "); }, 30s))
            << z2test::fileText(ClientProgram::logPath);
        EXPECT_FALSE(logHas("Another instance"));
        quit(client);

        struct stat after;
        ASSERT_EQ(0, ::lstat(planted.c_str(), &after));
        EXPECT_EQ(after.st_uid, anotherUser);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_mtime, before.st_mtime);
        EXPECT_EQ(z2test::fileText(c.link ? home / "precious" : planted), c.link ? "the user's\n" : "planted\n");
        ::unlink(planted.c_str());
    }
}

// A client killed outright leaves its lock file; the next start for the
// URL takes the lock all the same.
TEST(StartFolders, LockFileOfAKilledClientDoesNotBlockTheNextStart)
{
    z2test::TempHome home;
    const std::string url = z2guitest::refusedGatewayUrl("?lang=en");
    {
        ClientProgram killed(url, home.path());
        ASSERT_TRUE(z2guitest::pumpUntil([&] { return ::access(killed.lockPath().c_str(), F_OK) == 0; }, 30s));
        killed.signal(SIGKILL);
        EXPECT_EQ(killed.waitForExit(30s), 128 + SIGKILL);
        ASSERT_EQ(::access(killed.lockPath().c_str(), F_OK), 0) << "the killed client left no lock file";
    }
    ClientProgram next(url, home.path());
    ASSERT_TRUE(z2guitest::pumpUntil([&] { return logHas("Nuvora directory is : "); }, 30s))
        << z2test::fileText(ClientProgram::logPath);
    EXPECT_FALSE(logHas("Another instance"));
    quit(next);
}

// The arguments of each module call of that name in the journal.
std::vector<std::vector<std::string>> journalled(const std::string& journal, const std::string& name)
{
    std::vector<std::vector<std::string>> calls;
    std::istringstream lines(z2test::fileText(journal));
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string field; std::getline(split, field, '\t');) {
            fields.push_back(field);
        }
        if (!fields.empty() && fields.front() == name) {
            calls.emplace_back(fields.begin() + 1, fields.end());
        }
    }
    return calls;
}

// The module of a client killed in its run had forked a helper without
// exec, which lives on: it holds none of the client's locks, and the next
// start of the URL is served.
TEST(StartFolders, AKilledClientsModuleHelperDoesNotKeepTheNextStartOut)
{
    z2test::ControllerScope scope;
    const std::string journal = scope.home() / "modules.journal";
    const z2test::ScopedEnv moduleJournal("Z2_TEST_MODULE_JOURNAL", journal.c_str());
    const z2test::ScopedEnv moduleScript("Z2_TEST_MODULE_SCRIPT", (scope.home() / "modules.script").c_str());
    const std::string made = scope.home() / "made";
    const std::string helperEnds = scope.home() / "helper-ends";
    std::ofstream(scope.home() / "modules.script") << "holdload " << made << "\nhelper " << helperEnds << "\n";
    const z2guitest::GatewaySession session(scope, "plugin_forking");
    session.release();
    {
        ClientProgram killed(session.url(), scope.home().path());
        ASSERT_TRUE(z2guitest::pumpUntil([&] { return !journalled(journal, "helper").empty(); }, 60s))
            << z2test::fileText(ClientProgram::logPath);
        killed.signal(SIGKILL);
        EXPECT_EQ(killed.waitForExit(30s), 128 + SIGKILL);
    }
    const pid_t helper = std::stoi(journalled(journal, "helper").front().front());
    ASSERT_EQ(0, ::kill(helper, 0)) << "the helper has not outlived its client";
    EXPECT_EQ(std::vector<std::string>{}, z2test::openFilesOf(helper).locked);

    std::ofstream(made) << "go";
    ClientProgram next(session.url(), scope.home().path());
    EXPECT_EQ(next.waitForExit(60s), 0) << z2test::fileText(ClientProgram::logPath);
    EXPECT_FALSE(logHas("Another instance"));
    EXPECT_EQ(1u, journalled(journal, "LaunchSafeResource").size());
    EXPECT_EQ(0, ::kill(helper, 0)) << "the helper ended before the test";
    std::ofstream(helperEnds) << "end";
}

}  // namespace
