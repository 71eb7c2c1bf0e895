#include "apps/darudazudadu/gui/darudazudadugui.h"
#include "apps/darudazudadu/gui/mainframe.h"
#include "apps/darudazudadu/gui/systray.h"
#include "tests/darudazudadu/controllertest.h"
#include "tests/gui/clientprogram.h"
#include "tests/gui/harness.h"
#include "tests/support/logcapture.h"
#include "tests/support/stallingpeer.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>
#include <wx/generic/msgdlgg.h>
#include <wx/menu.h>
#include <wx/stdpaths.h>
#include <wx/translation.h>
#include <wx/uiaction.h>
#include <wx/weakref.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <iterator>

namespace {

using namespace std::chrono_literals;
using z2guitest::clickButton;
using z2guitest::ModalScript;

DarudaZudaduGui& application()
{
    return static_cast<DarudaZudaduGui&>(*wxTheApp);
}

// Gives the application the URL of a start, as the program's main does.
class CommandLine {
public:
    explicit CommandLine(const std::string& url) { application().setUrl(url); }
    ~CommandLine() { application().setUrl(std::nullopt); }
    CommandLine(const CommandLine&) = delete;
    CommandLine& operator=(const CommandLine&) = delete;
};

// Without a frame no placement hook centres the box: it centres itself,
// after its texts have given it its size.
TEST(StartUp, WithoutUrlShowsTheAboutBoxCentredOnTheScreenAndEnds)
{
    ModalScript script({[](wxDialog& about) {
        EXPECT_EQ(about.GetTitle(), "ZarnClient");
        const wxRect screen = wxGetClientDisplayRect();
        const wxRect shown = about.GetScreenRect();
        EXPECT_NEAR(shown.x + shown.width / 2, screen.x + screen.width / 2, 1);
        EXPECT_NEAR(shown.y + shown.height / 2, screen.y + screen.height / 2, 1);
        clickButton(about, wxID_CLOSE);
    }});
    EXPECT_FALSE(application().OnInit());
    EXPECT_EQ(mainhiddenframe, nullptr);
}

TEST(StartUp, CoreDumpSwitchIsLoggedWhateverItsValue)
{
    const struct {
        const char* value;
        std::vector<std::string> lines;
    } cases[] = {
        {"1 ", {"1 ", "Enabling coredumps"}},
        {" 1", {" 1"}},
        {nullptr, {""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value == nullptr ? "unset" : c.value);
        z2test::ScopedEnv variable("NUVORA_ENABLE_COREDUMPS", c.value);
        z2test::LogCapture log;
        ModalScript script({[](wxDialog& about) { clickButton(about, wxID_CLOSE); }});
        application().OnInit();
        EXPECT_EQ(log.texts("DarudaZudaduGui", "DarudaZudaduGui"), c.lines);
    }
}

TEST(StartUp, SecondStartForTheSameUrlLogsAndEndsWithoutAWindow)
{
    z2test::TempHome home;
    const std::string url = z2guitest::refusedGatewayUrl("?user=1");
    z2guitest::ClientProgram first(url, home.path());
    ASSERT_TRUE(z2guitest::pumpUntil([&] { return wxFileName::FileExists(first.lockPath()); }));

    CommandLine second(url);
    z2test::LogCapture log;
    ModalScript noWindow({});
    EXPECT_FALSE(application().OnInit());
    EXPECT_EQ(log.texts("DarudaZudaduGui", "OnInit"),
              std::vector<std::string>{"Another instance is already launched with this parameter, quitting."});
    EXPECT_EQ(mainhiddenframe, nullptr);
    first.signal(SIGTERM);
    const int status = first.waitForExit(std::chrono::seconds(30));
    EXPECT_TRUE(status == 0 || status == clientThreadLeftExitStatus) << status;
}

// In a child process, whose locale is still to be set: a start whose data
// folder cannot be made, since a file has its name.
void startWhereTheDataFolderIsAFile()
{
    ::alarm(60);
    z2test::TempHome home;
    home.writeFile(".Nuvora", "a file");
    const std::string url = z2guitest::refusedGatewayUrl("?lang=en");
    const wxString lock = z2guitest::instanceLockPath(url);
    CommandLine line(url);
    z2test::LogCapture log;
    ModalScript script({[&](wxDialog& dialog) {
        auto& box = dynamic_cast<wxGenericMessageDialog&>(dialog);
        EXPECT_EQ(box.GetTitle(), "Error");
        EXPECT_EQ(box.GetMessage(), "An unexpected error ended the session.");
        EXPECT_EQ(box.GetExtendedMessage().utf8_string(), home.path() + "/.Nuvora/\nNot a directory");
        EXPECT_FALSE(wxFileName::FileExists(lock)) << "a lock where the data folder cannot be";
        z2guitest::saveScreenshot(box, "data-folder-error");
        clickButton(box, wxID_OK);
    }});
    EXPECT_FALSE(application().OnInit());
    EXPECT_EQ(script.shown(), 1u);
    EXPECT_EQ(mainhiddenframe, nullptr);
    EXPECT_FALSE(wxFileName::FileExists(lock)) << "the lock file is left";
    const std::string error = "Can not create the Nuvora directory " + home.path() + "/.Nuvora/: Not a directory";
    EXPECT_EQ(log.texts("DarudaZudadu", "DarudaZudadu"), std::vector<std::string>{error});
    EXPECT_EQ(home.readFile(".Nuvora"), "a file");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.path()), std::filesystem::directory_iterator()),
              1)
        << "something was written beside the data folder's name";
}

// The fatal-error box names the folder and the system's reason; the start
// ends there (OnInit's false gives a status other than 0), the lock
// released.
TEST(StartUp, DataFolderThatCannotBeMadeIsShownInTheFatalErrorBox)
{
    EXPECT_EXIT(
        {
            startWhereTheDataFolderIsAFile();
            z2guitest::exitWithTheChildsFailures();
        },
        ::testing::ExitedWithCode(0), "");
}

// The whole start of a run, once per process (the locale is initialised
// once): English texts from the catalog, a hidden frame, the notification
// window with "Loading", then the refused gateway's dialog and Quit.
TEST(StartUp, UrlStartsARunInTheUrlsLanguageUntilQuit)
{
    // The run's data folder becomes the working folder until the scope ends.
    const z2test::ControllerScope scope;
    CommandLine line(z2guitest::refusedGatewayUrl("?lang=en"));
    wxWeakRef<NuvoraMainFrame> frame;
    ModalScript script({[&](wxDialog& error) {
        EXPECT_EQ(error.GetTitle(), "Error");
        clickButton(error, wxID_EXIT);
    }});
    ASSERT_TRUE(application().OnInit());
    frame = mainhiddenframe;
    ASSERT_TRUE(frame);
    EXPECT_FALSE(frame->IsShown());
    EXPECT_EQ(wxGetTranslation("Loading"), wxString::FromUTF8("Loading\u2026"));
    EXPECT_EQ(wxGetTranslation("NO_SUCH_KEY"), "NO_SUCH_KEY");
    EXPECT_TRUE(z2guitest::pumpUntil([&] { return !frame; }));
    mainhiddenframe = nullptr;
    application().OnExit();
    // Later tests of this process read the keys themselves again.
    wxTranslations::Set(nullptr);
}

// The status item's own handler, keeping the menu that it opens.
class WatchedStatusItem : public NuvoraSystrayIcon {
public:
    WatchedStatusItem() : NuvoraSystrayIcon(wxTBI_CUSTOM_STATUSITEM) {}

    wxMenu* CreatePopupMenu() override
    {
        m_menu = NuvoraSystrayIcon::CreatePopupMenu();
        return m_menu;
    }
    // The menu opened last, while it shows.
    wxMenu& menu() const { return *m_menu; }

private:
    wxMenu* m_menu = nullptr;
};

// Chooses an entry of the open menu with its key, as a user does.
void chooseByKey(wxMenu& menu, int id)
{
    const wxString label = menu.FindItem(id)->GetItemLabel();
    const int mnemonic = label.Find('&');
    ASSERT_NE(mnemonic, wxNOT_FOUND) << label.utf8_string();
    wxUIActionSimulator().Char(wxTolower(label[static_cast<size_t>(mnemonic) + 1]));
}

// The open menu's own window, whole.
void saveMenuScreenshot(const wxMenu& menu)
{
    const wxRect shown = z2guitest::screenRect(menu);
    ASSERT_FALSE(shown.IsEmpty()) << "the menu is not on screen";
    const std::string path = std::string(Z2_GUI_SCREENSHOT_DIR) + "/status-item-menu-open.png";
    wxFileName::Mkdir(Z2_GUI_SCREENSHOT_DIR, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    EXPECT_TRUE(z2guitest::saveScreenArea(shown, path)) << path;
}

struct QuitFromTheMenu {
    const char* name;
    // Runs inside the open menu's loop.
    void (*quit)(wxMenu& menu);
    // What the program logs for it.
    std::vector<std::string> signalLines;
};

void PrintTo(const QuitFromTheMenu& way, std::ostream* out)
{
    *out << way.name;
}

// In a child process, the program's own start for a run that is under way
// (its gateway takes the TLS handshake and never answers), then Quit while
// the status item's menu shows. The program's own sudden end would end the
// child with its own status.
void quitWithTheMenuOpen(const QuitFromTheMenu& way)
{
    // The hang limit of the child: a wait without bound ends it by SIGALRM.
    ::alarm(60);
    z2test::TempHome home;
    z2test::StallingPeer gateway(z2test::StallingPeer::TLS_HANDSHAKE);
    const std::string url = gateway.url("/mediation?lang=en");
    CommandLine line(url);
    z2test::LogCapture log;
    ASSERT_TRUE(application().OnInit());
    // Quit once the run waits on the gateway: before, its thread may still
    // be setting up the handshake (on a loaded machine, longer than the
    // program waits for it at a Quit), which no stop cuts short.
    ASSERT_TRUE(z2guitest::pumpUntil([&] { return gateway.held(); }, 30s)) << "the run never reached the gateway";
    wxWeakRef<NuvoraMainFrame> frame(mainhiddenframe);
    const wxString lock = z2guitest::instanceLockPath(url);
    ASSERT_TRUE(wxFileName::FileExists(lock));

    WatchedStatusItem item;
    z2guitest::openStatusItemMenu(item, [&] {
        saveMenuScreenshot(item.menu());
        way.quit(item.menu());
    });
    EXPECT_TRUE(z2guitest::pumpUntil([&] { return !frame; }, 30s));
    mainhiddenframe = nullptr;
    // What the program does once its last window has gone.
    application().OnExit();
    EXPECT_FALSE(wxFileName::FileExists(lock)) << "the lock file is left";
    EXPECT_EQ(log.texts("DarudaZudaduGui", "onTerminationSignal"), way.signalLines);
}

class QuitWithTheStatusItemsMenuOpen : public ::testing::TestWithParam<QuitFromTheMenu> {};

// The menu runs a loop of its own: Quit closes it, from a signal as from
// the menu's own entry, and the program finishes in order.
TEST_P(QuitWithTheStatusItemsMenuOpen, ClosesTheMenuAndFinishesInOrder)
{
    EXPECT_EXIT(
        {
            quitWithTheMenuOpen(GetParam());
            z2guitest::exitWithTheChildsFailures();
        },
        ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(
    Quit, QuitWithTheStatusItemsMenuOpen,
    ::testing::Values(
        QuitFromTheMenu{"Sigterm", [](wxMenu&) { ::kill(::getpid(), SIGTERM); }, {"Quitting on signal 15"}},
        QuitFromTheMenu{"TheMenusQuit", [](wxMenu& menu) { chooseByKey(menu, wxID_EXIT); }, {}}),
    [](const ::testing::TestParamInfo<QuitFromTheMenu>& info) { return std::string(info.param.name); });

}  // namespace
