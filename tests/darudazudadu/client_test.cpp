/*
 * Checks how a client takes its language from a URL, what its constructor does with the user's
 * data folder, and that saved settings come back. Tests that build a client first make a
 * ControllerScope, whose home() is the root of the paths they expect, then a RecordingNotify to
 * hand to the constructor. Where log lines matter, a LogCapture starts before the client, since
 * the constructor itself writes them. Settings are placed on disk before construction, because
 * that is when they are read.
 */
#include "apps/darudazudadu/client.h"

#include "libs/base/confhelper.h"
#include "tests/darudazudadu/controllertest.h"
#include "tests/support/fifowatch.h"
#include "tests/support/logcapture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace z2iveroded;

namespace {

// Builds the text from pointer and length, so a failed comparison prints readable characters and a
// zero byte inside would not cut it short.
std::string text(const String& s)
{
    return std::string(s.array(), s.length());
}

TEST(DarudaZudadu, LangComesFromTheQueryAsWritten)
{
    struct Case {
        const char* url;
        const char* lang;
    };
    // The value is returned without percent decoding: "pt%5FBR" stays as it is and does not become
    // "pt_BR". A query without lang and a URL without a query both give empty text.
    const Case cases[] = {
        {"nuvora://user@gw.example:8443/start?lang=fr&x=1", "fr"},
        {"https://gw.example/start?x=1&lang=pt%5FBR", "pt%5FBR"},
        {"https://gw.example/start?x=1", ""},
        {"https://gw.example/start", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(c.lang, text(DarudaZudadu::getLangFromArg(c.url)));
    }
}

TEST(DarudaZudadu, ConstructionPreparesTheDataDirectory)
{
    z2test::ControllerScope scope;
    z2test::RecordingNotify notify;
    z2test::LogCapture capture;
    DarudaZudadu client(notify);

    const std::string directory = scope.home() / ".Nuvora/";
    // The directory text already ends in a slash and the file name is joined with another, so the
    // path reads ".Nuvora//darudazudadu.xml". The system treats both slashes as one, but the text
    // comparison needs both.
    EXPECT_EQ(directory + "/darudazudadu.xml", text(client.getLocalConfPath()));
    EXPECT_EQ(std::vector<std::string>{"Nuvora directory is : " + directory}, capture.texts("DarudaZudadu", "main"));
    // Without a settings file the defaults stay and nothing is loaded.
    EXPECT_TRUE(capture.texts("DarudaZudadu", "DarudaZudadu").empty());
    EXPECT_TRUE(client.m_localConfiguration.getPluginDllDownload());
    char cwd[PATH_MAX];
    ASSERT_NE(nullptr, ::getcwd(cwd, sizeof cwd));
    // Construction leaves the process inside the data folder. getcwd() reports no trailing slash,
    // hence ".Nuvora" here and ".Nuvora/" above.
    EXPECT_EQ(scope.home() / ".Nuvora", cwd);
    EXPECT_EQ("/tmp/darudazudadu.log", std::string(DarudaZudadu::logPath));

    // Nothing to stop or show before a run.
    client.stop();
    client.showLogs();
    EXPECT_FALSE(client.isRunning());
    EXPECT_TRUE(notify.calls().empty());
}

TEST(DarudaZudadu, ConstructionLoadsTheSettingsFile)
{
    // A printf format whose %s takes the password element or nothing. The filled text must stay
    // below 256 bytes with its final zero, or snprintf cuts the XML short.
    const char* const credentials = "<darudazudadu><proxy><credentials><login>u</login>%s</credentials></proxy>"
                                    "<plugindll><download>FALSE</download></plugindll></darudazudadu>";
    struct Case {
        const char* name;
        std::string file;
        bool loads;
        bool pluginDownload;
    };
    char withPassword[256];
    char withoutPassword[256];
    std::snprintf(withPassword, sizeof withPassword, credentials, "<password>p</password>");
    std::snprintf(withoutPassword, sizeof withoutPassword, credentials, "");
    // A file that is not XML still counts as loading: the constructor logs the path, does not
    // throw, and the download flag stays true. In the last row pluginDownload is not compared,
    // because the loop moves on after the exception.
    const Case cases[] = {
        {"complete", withPassword, true, false},
        {"not XML keeps the defaults", "this is not XML", true, true},
        {"credentials without password", withoutPassword, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        z2test::ControllerScope scope;
        scope.home().writeFile(".Nuvora/darudazudadu.xml", c.file);
        z2test::RecordingNotify notify;
        z2test::LogCapture capture;
        if (!c.loads) {
            // The braces matter: DarudaZudadu(notify) as a statement would declare a new variable
            // called notify instead of building a client from the existing one.
            EXPECT_THROW(DarudaZudadu{notify}, EConfMissingKey);
            continue;
        }
        DarudaZudadu client(notify);
        EXPECT_EQ(std::vector<std::string>{"Loading local configuration from " + (scope.home() / ".Nuvora/") +
                                           "/darudazudadu.xml"},
                  capture.texts("DarudaZudadu", "DarudaZudadu"));
        EXPECT_EQ(c.pluginDownload, client.m_localConfiguration.getPluginDllDownload());
    }
}

// Settings that another program turned into something else (a FIFO, a
// folder, a link, even to a settings file) are not read: the client starts
// at once with the defaults, after one ERROR line naming the path, and
// leaves the thing as it is.
TEST(DarudaZudadu, ConstructionLeavesSettingsThatAreNoFileOfTheUsers)
{
    // Turns the download flag off, so a client that followed the link to this text would fail the
    // check that the flag is still true.
    const std::string disabling = "<darudazudadu><plugindll><download>FALSE</download></plugindll></darudazudadu>";
    struct Case {
        const char* name;
        // An ASSERT inside one of these functions leaves only that function; the loop body carries
        // on after it.
        std::function<void(const z2test::ControllerScope&, const std::string& path)> make;
        mode_t type;
    };
    // Lives outside the loop because released() is asked after the last case. The FIFO row fills
    // it, so that row must stay in the table.
    std::unique_ptr<z2test::FifoWatch> fifo;
    const Case cases[] = {
        {"FIFO", [&](const z2test::ControllerScope&, const std::string& path) { fifo.reset(new z2test::FifoWatch(path)); },
         S_IFIFO},
        {"folder", [](const z2test::ControllerScope&, const std::string& path) { ASSERT_EQ(0, ::mkdir(path.c_str(), 0700)); },
         S_IFDIR},
        {"link", [&](const z2test::ControllerScope& scope, const std::string& path) {
             scope.home().writeFile("settings.xml", disabling);
             ASSERT_EQ(0, ::symlink((scope.home() / "settings.xml").c_str(), path.c_str()));
         },
         S_IFLNK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        z2test::ControllerScope scope;
        ASSERT_EQ(0, ::mkdir((scope.home() / ".Nuvora").c_str(), 0700));
        const std::string path = scope.home() / ".Nuvora/darudazudadu.xml";
        c.make(scope, path);
        z2test::RecordingNotify notify;
        z2test::LogCapture capture;
        {
            // The inner block destroys the client before the path is examined, so the check below
            // covers its destructor as well as its start.
            DarudaZudadu client(notify);
            EXPECT_EQ(std::vector<std::string>{scope.home() / ".Nuvora//darudazudadu.xml is not a regular file"},
                      capture.texts("DarudaZudadu", "DarudaZudadu"));
            EXPECT_EQ(LOG_ERROR, capture.lines().back().category);
            EXPECT_TRUE(client.m_localConfiguration.getPluginDllDownload());
        }
        struct stat status {};
        // lstat() looks at the link itself; stat() would follow it and report the regular file
        // behind it. S_IFMT then strips the permission bits, leaving the type to compare.
        ASSERT_EQ(0, ::lstat(path.c_str(), &status));
        EXPECT_EQ(c.type, status.st_mode & S_IFMT);
    }
    EXPECT_FALSE(fifo->released()) << "the start waited for the FIFO's writer";
}

// A save killed before its temporary was locked leaves a whole copy of
// the settings beside them, which no save holds: a start removes it, also
// where there are no settings (the first save was killed) to read.
TEST(DarudaZudadu, ConstructionRemovesWhatKilledSavesLeft)
{
    for (const bool settings : {true, false}) {
        SCOPED_TRACE(settings ? "settings there" : "no settings");
        z2test::ControllerScope scope;
        ASSERT_EQ(0, ::mkdir((scope.home() / ".Nuvora").c_str(), 0700));
        if (settings) {
            scope.home().writeFile(".Nuvora/darudazudadu.xml", "<darudazudadu/>");
        }
        scope.home().writeFile(".Nuvora/darudazudadu.xml.saving.Ab12Cd", "<darudazudadu><secret/></darudazudadu>");
        // Same suffix but another file's name in front: the cleanup has to match the whole
        // settings name before ".saving.", not just any temporary in the folder.
        scope.home().writeFile(".Nuvora/other.xml.saving.Ab12Cd", "another file's");
        z2test::RecordingNotify notify;
        DarudaZudadu client(notify);
        struct stat status {};
        EXPECT_NE(0, ::lstat((scope.home() / ".Nuvora/darudazudadu.xml.saving.Ab12Cd").c_str(), &status));
        EXPECT_EQ(0, ::lstat((scope.home() / ".Nuvora/other.xml.saving.Ab12Cd").c_str(), &status));
    }
}

TEST(DarudaZudadu, SavesTheSettingsWhereItReadsThem)
{
    z2test::ControllerScope scope;
    z2test::RecordingNotify notify;
    {
        // The first client is gone before the second is built, and both share one home. The second
        // reads its settings during construction, so the changed flag can reach it only through
        // the file.
        DarudaZudadu client(notify);
        client.m_localConfiguration.setHostCheckerDllDownload(false);
        client.saveLocalConfiguration();
    }
    DarudaZudadu again(notify);
    EXPECT_FALSE(again.m_localConfiguration.getHostCheckerDllDownload());
}

}  // namespace
