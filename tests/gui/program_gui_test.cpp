// The client program as a user meets it: started as its own process with a
// URL of the test gateway, it shows its notification window in the
// top-right corner, runs a whole no-tunnel session with a test module and
// ends by itself.
#include "apps/darudazudadu/clientlocalconfiguration.h"
#include "tests/darudazudadu/controllertest.h"
#include "apps/darudazudadu/gui/darudazudadugui.h"
#include "apps/darudazudadu/gui/notificationpanel.h"
#include "tests/gui/clientprogram.h"
#include "tests/gui/gatewaysession.h"
#include "tests/gui/harness.h"
#include "tests/support/fifowatch.h"
#include "tests/support/stallingpeer.h"

#include <gtest/gtest.h>
#include <wx/display.h>
#include <wx/filename.h>
#include <wx/image.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>

namespace {

using namespace std::chrono_literals;

const int notificationMinimumWidth = 341;
// Each row of the notification window keeps this much space around it.
const int rowBorder = 5;

// The height of the window at the top of a picture of the screen: its rows
// down to the black screen below it, in the middle column.
int heightOfTheWindowAtTheTop(const wxImage& picture)
{
    const int column = picture.GetWidth() / 2;
    int height = 0;
    while (height < picture.GetHeight() && picture.GetRed(column, height) >= 64) {
        ++height;
    }
    return height;
}

// The lowest row with dark pixels (text, pictures) inside the window's
// border and round corners; -1 when there is none.
int lowestContentRow(const wxImage& picture, int height)
{
    for (int y = height - 2; y >= 0; --y) {
        for (int x = 12; x < picture.GetWidth() - 12; ++x) {
            if (picture.GetRed(x, y) < 100) {
                return y;
            }
        }
    }
    return -1;
}

// As the program builds it, sized before it ever shows.
int heightOfANewNotificationWindow()
{
    auto* window = new DarudaZudaduNotificationPanel(nullptr);
    const int height = window->GetSize().y;
    window->Destroy();
    return height;
}

TEST(ClientProgram, RunsAWholeSessionAgainstTheTestGatewayAndEnds)
{
    z2test::ControllerScope scope;
    const std::string journal = scope.home() / "modules.journal";
    z2test::ScopedEnv moduleJournal("Z2_TEST_MODULE_JOURNAL", journal.c_str());
    z2test::ScopedEnv moduleScript("Z2_TEST_MODULE_SCRIPT", (scope.home() / "modules.script").c_str());
    std::ofstream(scope.home() / "modules.script") << "";
    // The mediation reply waits until the test has seen the window.
    const z2guitest::GatewaySession session(scope);
    z2guitest::ClientProgram client(session.url(), scope.home().path());

    // The notification window: a light panel in the top-right corner of the
    // otherwise black screen, whole from its first showing: as tall as the
    // window the program builds, its content inside its border.
    const wxRect area = wxGetClientDisplayRect();
    const wxRect corner(area.GetRight() - notificationMinimumWidth, area.y, notificationMinimumWidth, 200);
    const std::string capture = scope.home() / "corner.png";
    wxImage picture;
    const bool shown = z2guitest::pumpUntil([&] {
        if (!z2guitest::saveScreenArea(corner, capture)) {
            return false;
        }
        picture = wxImage(capture, wxBITMAP_TYPE_PNG);
        return picture.IsOk() && picture.GetRed(corner.width / 2, 30) > 128;
    });
    EXPECT_TRUE(shown) << "no notification window in the top-right corner";
    const int height = heightOfTheWindowAtTheTop(picture);
    EXPECT_EQ(height, heightOfANewNotificationWindow());
    const int lowest = lowestContentRow(picture, height);
    EXPECT_GT(lowest, 0);
    EXPECT_LT(lowest + rowBorder, height - 1) << "the content reaches the window's bottom edge";
    wxFileName::Mkdir(Z2_GUI_SCREENSHOT_DIR, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    picture.GetSubImage(wxRect(0, 0, corner.width, std::max(height, 1)))
        .SaveFile(std::string(Z2_GUI_SCREENSHOT_DIR) + "/client-program-start.png", wxBITMAP_TYPE_PNG);

    session.release();
    EXPECT_EQ(client.waitForExit(60s), 0);
    EXPECT_NE(access(client.lockPath().c_str(), F_OK), 0) << "the lock file is left";
    std::ifstream calls(journal);
    const std::string recorded((std::istreambuf_iterator<char>(calls)), std::istreambuf_iterator<char>());
    EXPECT_NE(recorded.find("LaunchSafeResource\t-7\trdp://desk-4"), std::string::npos) << recorded;
}

std::string fileText(const std::string& path)
{
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The session's end by a signal (logout, kill, Ctrl-C): as Quit, here while
// the gateway holds the TLS handshake. The program ends by itself, its lock
// file gone, its log written out to the last line, its settings file as it
// was.
TEST(ClientProgram, TerminationSignalsEndItAsQuitDoes)
{
    for (int number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(number));
        z2test::TempHome home;
        mkdir((home / ".Nuvora").c_str(), 0700);
        {
            z2iveroded::ClientLocalConfiguration settings;
            z2iveroded::List<z2iveroded::String> exemptions("domains");
            exemptions.push_back("gateway.example:8443");
            settings.setSslCertIgnoreDomains(exemptions);
            settings.save(home.at(".Nuvora/darudazudadu.xml"));
        }
        const std::string settingsBefore = home.readFile(".Nuvora/darudazudadu.xml");
        z2test::StallingPeer gateway(z2test::StallingPeer::TLS_HANDSHAKE);
        z2guitest::ClientProgram client(gateway.url("/mediation?lang=en"), home.path());
        ASSERT_TRUE(z2guitest::pumpUntil(
            [&] { return gateway.held() && access(client.lockPath().c_str(), F_OK) == 0; }, 30s));

        client.signal(number);
        const int status = client.waitForExit(30s);
        EXPECT_TRUE(status == 0 || status == clientThreadLeftExitStatus) << status;
        EXPECT_NE(access(client.lockPath().c_str(), F_OK), 0) << "the lock file is left";
        const std::string log = fileText(z2guitest::ClientProgram::logPath);
        EXPECT_NE(log.find("Quitting on signal " + std::to_string(number) + "\n"), std::string::npos) << log;
        EXPECT_EQ(log.empty() ? '\0' : log.back(), '\n') << "the last line is cut";
        EXPECT_EQ(home.readFile(".Nuvora/darudazudadu.xml"), settingsBefore);
    }
}

// Settings that another program turned into something else (a FIFO, a
// folder, a link) hold neither the start nor the end: the program starts,
// names the path in its log, and a signal that comes as soon as that line
// is there (the start may not be over) ends it as Quit does. The thing
// stays as it was.
TEST(ClientProgram, SettingsThatAreNoFileNeitherHoldTheStartNorTheEnd)
{
    const struct {
        const char* name;
        mode_t type;
    } kinds[] = {{"FIFO", S_IFIFO}, {"folder", S_IFDIR}, {"link", S_IFLNK}};
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        z2test::TempHome home;
        mkdir((home / ".Nuvora").c_str(), 0700);
        const std::string settings = home / ".Nuvora/darudazudadu.xml";
        std::unique_ptr<z2test::FifoWatch> fifo;
        if (kind.type == S_IFIFO) {
            fifo.reset(new z2test::FifoWatch(settings));
        } else if (kind.type == S_IFDIR) {
            ASSERT_EQ(0, mkdir(settings.c_str(), 0700));
        } else {
            z2iveroded::ClientLocalConfiguration elsewhere;
            elsewhere.save(home.at("settings.xml"));
            ASSERT_EQ(0, symlink((home / "settings.xml").c_str(), settings.c_str()));
        }
        z2test::StallingPeer gateway(z2test::StallingPeer::TLS_HANDSHAKE);
        z2guitest::ClientProgram client(gateway.url("/mediation?lang=en"), home.path());
        const std::string refused = home / ".Nuvora//darudazudadu.xml is not a regular file\n";
        ASSERT_TRUE(z2guitest::pumpUntil(
            [&] { return fileText(z2guitest::ClientProgram::logPath).find(refused) != std::string::npos; }, 30s))
            << fileText(z2guitest::ClientProgram::logPath);

        client.signal(SIGTERM);
        const int status = client.waitForExit(30s);
        EXPECT_TRUE(status == 0 || status == clientThreadLeftExitStatus) << status;
        const std::string log = fileText(z2guitest::ClientProgram::logPath);
        EXPECT_NE(log.find("Quitting on signal " + std::to_string(SIGTERM) + "\n"), std::string::npos) << log;
        struct stat status_ {};
        ASSERT_EQ(0, lstat(settings.c_str(), &status_));
        EXPECT_EQ(kind.type, status_.st_mode & S_IFMT);
        if (fifo) {
            EXPECT_FALSE(fifo->released()) << "the program waited for the FIFO's writer";
        }
    }
}

}  // namespace
