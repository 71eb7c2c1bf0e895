#include "apps/darudazudadu/gui/connectionerrordialog.h"
#include "apps/darudazudadu/gui/darudazudadugui.h"
#include "apps/darudazudadu/gui/mainframe.h"
#include "apps/darudazudadu/gui/notificationpanel.h"
#include "apps/darudazudadu/gui/systray.h"
#include "tests/darudazudadu/controllertest.h"
#include "tests/darudazudadu/gateway/testgateway.h"
#include "tests/gui/clientprogram.h"
#include "tests/gui/harness.h"
#include "tests/gui/xwindows.h"
#include "tests/support/loopback.h"
#include "tests/support/ordinaryuser.h"
#include "tests/support/stallingpeer.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>
#include <wx/evtloop.h>
#include <wx/filename.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/generic/msgdlgg.h>
#include <wx/stockitem.h>
#include <wx/taskbar.h>
#include <wx/weakref.h>

#include <unistd.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
using z2guitest::clickButton;
using z2guitest::ModalScript;
using z2iveroded::ClientStatus;
using z2iveroded::ClientType;

// No sub-client: a run that gets that far ends in a fatal error.
class NoSubClients : public z2iveroded::SubClientFactory {
public:
    z2iveroded::ISubClient* create(z2iveroded::DarudaZudadu&, z2iveroded::IDarudaZudaduNotify&,
                                   z2iveroded::ClientHostcheckerDllConfiguration&, z2iveroded::DownloadManager&,
                                   bool) override
    {
        return nullptr;
    }
    z2iveroded::ISubClient* create(z2iveroded::DarudaZudadu&, z2iveroded::IDarudaZudaduNotify&,
                                   z2iveroded::ClientPluginDllConfiguration&, z2iveroded::DownloadManager&,
                                   bool) override
    {
        return nullptr;
    }
    z2iveroded::ISubClient* create(z2iveroded::DarudaZudadu&, z2iveroded::IDarudaZudaduNotify&,
                                   z2iveroded::NoTunnelClientPluginDllConfiguration&, z2iveroded::DownloadManager&,
                                   bool) override
    {
        return nullptr;
    }
};

NoSubClients noSubClients;

// The in-process tests' stand-in for the program's sudden end: the test
// fails where the program would have ended the test process, and goes on.
void failInsteadOfEndingTheProgram(const QuitHolds& holds)
{
    ADD_FAILURE() << "Quit gave up:" << (holds.clientThread ? " the client thread has not ended" : "")
                  << (holds.nestedLoop ? " a nested event loop has not ended" : "");
}

class Frame : public NuvoraMainFrame {
public:
    explicit Frame(z2iveroded::SubClientFactory& subClients = noSubClients,
                   QuitSequence::Abandon abandon = failInsteadOfEndingTheProgram,
                   QuitBound::LastResort lastResort = nullptr)
        : NuvoraMainFrame(nullptr, wxID_ANY, "darudazudadu", subClients, std::move(abandon), lastResort)
    {
    }

    DarudaZudaduGuiNotifyHandler& bridge() { return m_bridge; }
    z2iveroded::DarudaZudadu& client() { return m_client; }
    NuvoraSystrayIcon* systray() { return m_systray; }
    DarudaZudaduNotificationPanel& panel() { return *m_notificationPanel; }
};

// A loopback TCP port: listening (connections wait, unanswered, until it
// closes) or closed (connections are refused).
class LoopbackPort {
public:
    explicit LoopbackPort(bool listening)
    {
        if (listening) {
            m_socket = z2test::listenOnLoopback(4, m_port);
        } else {
            m_port = z2test::freeLoopbackPort();
        }
    }
    ~LoopbackPort() { close(); }
    LoopbackPort(const LoopbackPort&) = delete;
    LoopbackPort& operator=(const LoopbackPort&) = delete;

    wxString url() const { return wxString::Format("https://127.0.0.1:%d/mediation?lang=en", m_port); }
    void close()
    {
        if (m_socket >= 0) {
            ::close(m_socket);
            m_socket = -1;
        }
    }

private:
    int m_socket = -1;
    int m_port = 0;
};

std::string fileText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

template <class T>
std::vector<T*> descendants(wxWindow& window)
{
    std::vector<T*> found;
    for (wxWindow* child : window.GetChildren()) {
        if (auto* match = dynamic_cast<T*>(child)) {
            found.push_back(match);
        }
        for (T* below : descendants<T>(*child)) {
            found.push_back(below);
        }
    }
    return found;
}

wxStaticText* labelled(wxWindow& window, const wxString& text)
{
    for (wxStaticText* label : descendants<wxStaticText>(window)) {
        if (label->GetLabel() == text) {
            return label;
        }
    }
    return nullptr;
}

// Chooses Quit in the status item's menu.
void chooseQuit(Frame& frame)
{
    wxCommandEvent entry(wxEVT_MENU, wxID_EXIT);
    frame.systray()->ProcessEvent(entry);
}

// What Quit does at once, before any event is handled.
void expectStatusItemAndEveryWindowGone(Frame& frame)
{
    EXPECT_FALSE(frame.systray()->IsIconInstalled());
    for (wxWindow* window : wxTopLevelWindows) {
        EXPECT_FALSE(window->IsShown()) << window->GetLabel().utf8_string();
    }
}

class MainFrameTest : public ::testing::Test {
protected:
    void SetUp() override { newFrame(); }

    void TearDown() override
    {
        if (alive) {
            frame->Destroy();
        }
        EXPECT_TRUE(closed());
        mainhiddenframe = nullptr;
    }

    // A frame for the test, after the one before has gone.
    void newFrame(QuitSequence::Abandon abandon = failInsteadOfEndingTheProgram)
    {
        frame = new Frame(noSubClients, std::move(abandon));
        mainhiddenframe = frame;
        alive = frame;
    }
    bool closed() { return z2guitest::pumpUntil([this] { return !alive; }, 30s); }
    std::string configurationPath() { return frame->client().getLocalConfPath().str(); }

    // The client core makes its data folder in home the working folder:
    // the scope puts the test program's back.
    z2test::ControllerScope scope;
    const z2test::TempHome& home = scope.home();
    Frame* frame = nullptr;
    wxWeakRef<Frame> alive;
};

TEST_F(MainFrameTest, ShowsItsStatusItemAndKeepsTheFrameHidden)
{
    EXPECT_FALSE(frame->IsShown());
    ASSERT_NE(frame->systray(), nullptr);
    EXPECT_TRUE(frame->systray()->IsIconInstalled());
    EXPECT_TRUE(frame->systray()->isStatusItem());
    EXPECT_EQ(frame->GetIcons().GetIconCount(), 2u);
    EXPECT_FALSE(frame->panel().IsShown());
}

TEST_F(MainFrameTest, EachStatusButTheEndShowsItsTextInTheNotificationWindow)
{
    const struct {
        unsigned int status;
        const char* text;
    } cases[] = {{1, "STATUS_IDLE"}, {2, "STATUS_DOWNLOADING_COMPENENTS"}, {3, "STATUS_CONNECTED"},
                 {5, "HOSTCHECKING"}, {9, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        frame->panel().Hide();
        frame->bridge().onStatus(static_cast<ClientStatus>(c.status));
        ASSERT_TRUE(z2guitest::pumpUntil([&] { return frame->panel().IsShown(); }));
        EXPECT_NE(labelled(frame->panel(), c.text), nullptr);
    }
    EXPECT_TRUE(alive);
}

TEST_F(MainFrameTest, EndOfTheRunClosesWithoutAnyMessage)
{
    ModalScript noDialog({});
    frame->bridge().onStatus(ClientStatus::Finished);
    EXPECT_TRUE(closed());
}

TEST_F(MainFrameTest, FatalErrorShowsOneTranslatedBoxWithAQuitButtonThenCloses)
{
    ModalScript script({[](wxDialog& d) {
        auto& box = dynamic_cast<wxGenericMessageDialog&>(d);
        EXPECT_EQ(box.GetMessage(), "UNKNOWN_ERROR_HAS_OCCURED");
        EXPECT_EQ(box.GetTitle(), "Error");
        wxGenericMessageDialog reference(nullptr, "");
        reference.SetOKLabel(wxID_EXIT);
        EXPECT_EQ(box.FindWindow(wxID_OK)->GetLabel(), reference.GetOKLabel());
        clickButton(box, wxID_OK);
    }});
    frame->bridge().onFatalError("whatever the core said");
    ASSERT_TRUE(closed());
    EXPECT_EQ(script.shown(), 1u);
}

TEST_F(MainFrameTest, OnlyAHostCheckerDispatchRemovesTheStatusItem)
{
    for (ClientType type : {ClientType::PluginDll, ClientType::PluginDllNoTunnel}) {
        // The frame handles its events in order: once a status queued after
        // the dispatch shows, the dispatch has been handled.
        frame->panel().Hide();
        frame->bridge().onDispatch(type);
        frame->bridge().onStatus(ClientStatus::Idle);
        ASSERT_TRUE(z2guitest::pumpUntil([&] { return frame->panel().IsShown(); }));
        EXPECT_TRUE(frame->systray()->IsIconInstalled()) << static_cast<int>(type);
    }
    frame->bridge().onDispatch(ClientType::Hostchecker);
    EXPECT_TRUE(z2guitest::pumpUntil([&] { return !frame->systray()->IsIconInstalled(); }));
    EXPECT_TRUE(alive);
}

TEST_F(MainFrameTest, VpnStatusGoesToTheNotificationWindow)
{
    frame->bridge().onVpnStatus("connected");
    ASSERT_TRUE(z2guitest::pumpUntil([&] { return frame->panel().IsShown(); }));
    EXPECT_NE(labelled(frame->panel(), "VPN_CONNECTED"), nullptr);
}

TEST_F(MainFrameTest, StopWhileTheClientIsNotRunningCloses)
{
    frame->stop();
    EXPECT_TRUE(closed());
}

// Closed without a choice, the connection-error dialog leaves the program
// idle with its status item where the desktop has a place for the item;
// where it has none, nothing of the program would be left to see or act
// on, and it ends as Quit does.
TEST_F(MainFrameTest, ErrorDialogClosedWithoutAChoiceLeavesItIdleOnlyWhereItsStatusItemCanShow)
{
    for (const bool trayShown : {true, false}) {
        SCOPED_TRACE(trayShown ? "a tray" : "no tray");
        std::optional<z2guitest::TrayHost> tray;
        if (trayShown) {
            tray.emplace();
            ASSERT_TRUE(z2guitest::pumpUntil([] { return wxTaskBarIcon::IsAvailable(); }, 30s));
        } else {
            newFrame();
        }
        LoopbackPort refused(false);
        bool closedByItsBox = false;
        ModalScript script({[&](wxDialog& error) {
            error.Close();
            closedByItsBox = true;
        }});
        frame->start(refused.url());
        if (!trayShown) {
            EXPECT_TRUE(closed());
            continue;
        }
        ASSERT_TRUE(z2guitest::pumpUntil(
            [&] {
                return closedByItsBox && std::none_of(wxTopLevelWindows.begin(), wxTopLevelWindows.end(),
                                                      [](wxWindow* window) { return window->IsTopLevel() &&
                                                                                    dynamic_cast<wxDialog*>(window); });
            },
            30s))
            << "the dialog is still there";
        EXPECT_TRUE(alive);
        EXPECT_TRUE(frame->systray()->IsIconInstalled());
        chooseQuit(*frame);
        EXPECT_TRUE(closed());
    }
}

TEST_F(MainFrameTest, OutsideCloseWhileRunningIsRefusedButStopsAndRemovesTheStatusItem)
{
    LoopbackPort silent(true);
    // The stop cuts the connection attempt: the run ends as stopped, with
    // the finished status, which closes the program without a box.
    ModalScript noBox({});
    frame->start(silent.url());
    ASSERT_TRUE(frame->client().isRunning());
    frame->Close(false);
    EXPECT_TRUE(alive);
    EXPECT_FALSE(frame->systray()->IsIconInstalled());
    EXPECT_TRUE(closed());
    EXPECT_EQ(noBox.shown(), 0u);
}

TEST_F(MainFrameTest, RetryStartsANewRunWhoseFailureShowsTheDialogAgain)
{
    LoopbackPort refused(false);
    std::vector<wxString> details;
    auto answer = [&](int button) {
        return [&, button](wxDialog& d) {
            for (wxStaticText* label : descendants<wxStaticText>(d)) {
                if (label->GetLabel().StartsWith("Code: ")) {
                    details.push_back(label->GetLabel());
                }
            }
            if (button == wxID_EXIT) {
                z2guitest::saveScreenshot(d, "main-frame-connection-error");
                clickButton(d, wxID_EXIT);
                return;
            }
            for (wxButton* retry : descendants<wxButton>(d)) {
                if (retry->GetLabel() == "Retry") {
                    clickButton(d, retry->GetId());
                }
            }
        };
    };
    ModalScript script({answer(wxID_ANY), answer(wxID_EXIT)});
    frame->start(refused.url());
    EXPECT_TRUE(closed());
    ASSERT_EQ(details.size(), 2u);
    for (const wxString& shown : details) {
        EXPECT_TRUE(shown.StartsWith("Code: 7(Couldn't connect to server)\n")) << shown;
    }
}

TEST_F(MainFrameTest, SettingsFromTheConnectionErrorDialogSaveAtOnceAndLeaveItOpen)
{
    LoopbackPort refused(false);
    ModalScript script({[&](wxDialog& error) {
                            clickButton(error, ConnectionErrorDialog::settingsButtonId);
                            // The settings open once the press has returned.
                            z2guitest::pumpUntil([&] { return script.shown() == 2; });
                            EXPECT_NE(fileText(configurationPath()).find("<login>carol</login>"), std::string::npos);
                            EXPECT_TRUE(error.IsModal());
                            clickButton(error, wxID_EXIT);
                        },
                        [&](wxDialog& settings) {
                            EXPECT_NE(dynamic_cast<DarudaZudaduConnectionErrorDialog*>(settings.GetParent()),
                                      nullptr);
                            descendants<wxTextCtrl>(settings).front()->ChangeValue("carol");
                            clickButton(settings, wxID_SAVE);
                        }});
    frame->start(refused.url());
    EXPECT_TRUE(closed());
}

// The frame that parents the dialogs is never shown: centring on it put
// them in a corner of the screen.
TEST_F(MainFrameTest, EveryDialogOpensCentredOnTheNotificationWindowsScreen)
{
    const wxRect screen = wxGetClientDisplayRect();
    ASSERT_TRUE(screen.Contains(frame->panel().GetScreenRect().GetTopLeft()));
    auto expectCentred = [&](wxDialog& d, const char* name) {
        const wxRect shown = d.GetScreenRect();
        EXPECT_NEAR(shown.x + shown.width / 2, screen.x + screen.width / 2, 1) << name;
        EXPECT_NEAR(shown.y + shown.height / 2, screen.y + screen.height / 2, 1) << name;
    };
    // Settings cannot be saved: a folder is where the file should be.
    ASSERT_TRUE(wxFileName::Mkdir(configurationPath(), wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL));
    // The closed error dialog leaves the program idle for the next ones.
    const z2guitest::TrayHost tray;
    wxDialog* errorDialog = nullptr;
    ModalScript script({[&](wxDialog& error) {
                            expectCentred(error, "connection error");
                            errorDialog = &error;
                            clickButton(error, ConnectionErrorDialog::settingsButtonId);
                            // The settings open once the press has returned.
                            z2guitest::pumpUntil([&] { return script.shown() == 3; });
                            error.Close();
                        },
                        [&](wxDialog& settings) {
                            expectCentred(settings, "settings");
                            EXPECT_TRUE(z2guitest::keptInFrontOf(settings, *errorDialog));
                            clickButton(settings, wxID_SAVE);
                        },
                        [&](wxDialog& saveFailed) {
                            expectCentred(saveFailed, "save failure");
                            clickButton(saveFailed, wxID_OK);
                        },
                        [&](wxDialog& about) {
                            expectCentred(about, "about");
                            clickButton(about, wxID_CLOSE);
                        },
                        [&](wxDialog& fatal) {
                            expectCentred(fatal, "fatal error");
                            clickButton(fatal, wxID_OK);
                        }});
    LoopbackPort refused(false);
    frame->start(refused.url());
    ASSERT_TRUE(z2guitest::pumpUntil([&] { return script.shown() == 3 && !frame->client().isRunning(); }));
    frame->showAbout();
    frame->bridge().onFatalError("");
    EXPECT_TRUE(closed());
}

TEST_F(MainFrameTest, CancelledSettingsChangeNeitherTheConfigurationNorItsFile)
{
    frame->client().saveLocalConfiguration();
    const std::string before = fileText(configurationPath());
    ModalScript script({[](wxDialog& settings) {
        descendants<wxTextCtrl>(settings).front()->ChangeValue("mallory");
        clickButton(settings, wxID_CANCEL);
    }});
    frame->showConfigurationDialogModal(nullptr);
    EXPECT_EQ(fileText(configurationPath()), before);
    EXPECT_EQ(std::string(frame->client().m_localConfiguration.getProxyCredentials().operator z2iveroded::Credentials()
                              .getLogin()
                              .str()),
              "");
}

// What keeps the settings file from being written, made in the test
// program's own mount namespace: the errno that the save then fails with,
// or 0 and why it cannot be made here.
struct SaveObstacle {
    int error;
    std::string whyNot;
};

SaveObstacle folderInTheFilesPlace(const std::string&, const std::string& file)
{
    return ::mkdir(file.c_str(), 0700) == 0 ? SaveObstacle{EISDIR, ""} : SaveObstacle{0, std::strerror(errno)};
}

// A read-only mount of the folder.
SaveObstacle readOnlyMount(const std::string& folder, const std::string&)
{
    if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        return {0, std::string("no bind mount here: ") + std::strerror(errno)};
    }
    return ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0
               ? SaveObstacle{EROFS, ""}
               : SaveObstacle{0, std::string("read-only remount: ") + std::strerror(errno)};
}

// A file system of one page over the folder, filled up.
SaveObstacle fullDisk(const std::string& folder, const std::string&)
{
    if (::mount("z2-full-disk", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4k") != 0) {
        return {0, std::string("no file system can be mounted here: ") + std::strerror(errno)};
    }
    std::ofstream filler(folder + "/filler", std::ios::binary);
    const std::string page(4096, 'x');
    for (int pages = 0; pages < 4 && filler.write(page.data(), page.size()).flush(); ++pages) {
    }
    return {ENOSPC, ""};
}

// Puts the folder back as it was, whichever obstacle was made.
void removeSaveObstacle(const std::string& folder, const std::string& file)
{
    ::umount2(folder.c_str(), MNT_DETACH);
    ::chmod(folder.c_str(), 0700);
    ::rmdir(file.c_str());
}

// Saves an edit of the settings while an obstacle keeps their file from
// being written. The box says why in the system's words (no exception
// name, no source line) and names the file as the user knows it; the
// edits stay in force.
void expectSaveFailureBox(Frame& frame, const std::string& file, int error)
{
    std::string shownPath = file;
    for (std::string::size_type at; (at = shownPath.find("//")) != std::string::npos;) {
        shownPath.erase(at, 1);
    }
    ModalScript script({[](wxDialog& settings) {
                            descendants<wxTextCtrl>(settings).front()->ChangeValue("dave");
                            clickButton(settings, wxID_SAVE);
                        },
                        [&](wxDialog& d) {
                            auto& box = dynamic_cast<wxGenericMessageDialog&>(d);
                            EXPECT_EQ(box.GetMessage(), "SAVE_SETTINGS_FAILED");
                            EXPECT_EQ(box.GetTitle(), "Error");
                            EXPECT_EQ(box.GetExtendedMessage().utf8_string(), shownPath + "\n" + std::strerror(error));
                            clickButton(box, wxID_OK);
                        }});
    const wxWeakRef<Frame> alive(&frame);
    frame.showConfigurationDialogModal(nullptr);
    EXPECT_EQ(script.shown(), 2u);
    ASSERT_TRUE(alive);
    const z2iveroded::Credentials inForce = frame.client().m_localConfiguration.getProxyCredentials();
    EXPECT_EQ(std::string(inForce.getLogin().str()), "dave");
}

TEST_F(MainFrameTest, SettingsFileThatCannotBeWrittenIsReportedWithTheSystemsReasonAndTheProgramGoesOn)
{
    const std::string file = configurationPath();
    const std::string folder = file.substr(0, file.rfind('/'));
    const struct {
        const char* name;
        SaveObstacle (*make)(const std::string& folder, const std::string& file);
    } cases[] = {
        {"a folder in the file's place", folderInTheFilesPlace},
        {"a read-only mount", readOnlyMount},
        {"a full disk", fullDisk},
    };
    std::string skipped;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SaveObstacle obstacle = c.make(folder, file);
        if (obstacle.error == 0) {
            skipped += std::string(c.name) + ": " + obstacle.whyNot + "; ";
        } else {
            expectSaveFailureBox(*frame, file, obstacle.error);
        }
        removeSaveObstacle(folder, file);
    }
    if (!skipped.empty()) {
        GTEST_SKIP() << skipped;
    }
}

// A folder that its permissions make read-only, as a user meets it: they
// bind all but root, so the test runs as an ordinary user.
TEST_F(MainFrameTest, SettingsFolderWithoutWritePermissionIsReportedWithTheSystemsReason)
{
    if (!z2test::permissionsBind()) {
        z2test::rerunAsOrdinaryUser();
        return;
    }
    const std::string file = configurationPath();
    const std::string folder = file.substr(0, file.rfind('/'));
    ASSERT_EQ(0, ::chmod(folder.c_str(), 0500)) << folder;
    expectSaveFailureBox(*frame, file, EACCES);
    removeSaveObstacle(folder, file);
}

TEST_F(MainFrameTest, StatusItemMenuHoldsSettingsDisabledLogsAboutAndQuit)
{
    std::unique_ptr<wxMenu> menu(frame->systray()->CreatePopupMenu());
    const struct {
        int id;
        wxString label;
        bool enabled;
        bool picture;
    } expected[] = {
        {NuvoraSystrayIcon::menuSettingsId, "MENU_SETTINGS", true, true},
        {NuvoraSystrayIcon::menuLogsId, "MENU_LOGS", false, true},
        {wxID_SEPARATOR, "", true, false},
        {wxID_ABOUT, wxGetStockLabel(wxID_ABOUT, wxSTOCK_NOFLAGS), true, false},
        {wxID_EXIT, wxGetStockLabel(wxID_EXIT, wxSTOCK_NOFLAGS), true, true},
    };
    ASSERT_EQ(menu->GetMenuItemCount(), std::size(expected));
    for (size_t index = 0; index < std::size(expected); ++index) {
        const wxMenuItem* item = menu->FindItemByPosition(index);
        SCOPED_TRACE(index);
        EXPECT_EQ(item->GetId(), expected[index].id);
        EXPECT_EQ(item->GetItemLabelText(), expected[index].label);
        EXPECT_EQ(item->IsEnabled(), expected[index].enabled);
        EXPECT_EQ(item->GetBitmap().IsOk(), expected[index].picture);
    }
    // A plain tray icon has no Quit entry.
    NuvoraSystrayIcon plain(wxTBI_DEFAULT_TYPE);
    std::unique_ptr<wxMenu> plainMenu(plain.CreatePopupMenu());
    EXPECT_EQ(plainMenu->FindItem(wxID_EXIT), nullptr);
    EXPECT_EQ(plainMenu->GetMenuItemCount(), 4u);
}

TEST_F(MainFrameTest, StatusItemEntriesReachTheMainFrame)
{
    auto choose = [this](int id) {
        wxCommandEvent entry(wxEVT_MENU, id);
        frame->systray()->ProcessEvent(entry);
    };
    {
        ModalScript script({[](wxDialog& about) { clickButton(about, wxID_CLOSE); }});
        choose(wxID_ABOUT);
    }
    {
        ModalScript script({[](wxDialog& settings) {
            EXPECT_EQ(settings.GetParent(), nullptr);
            clickButton(settings, wxID_CANCEL);
        }});
        choose(NuvoraSystrayIcon::menuSettingsId);
    }
    choose(wxID_EXIT);
    EXPECT_TRUE(closed());
}

// Quit while nested loops of the frame are open, one inside the other
// (dialogs, a message box, the status item's menu): each ends without doing
// what it would have done (no retry, no save), every window disappears at
// once, and the frame goes only once no handler of it is on the stack (a
// deleted frame under a handler shows under AddressSanitizer).
TEST_F(MainFrameTest, QuitWithNestedLoopsOpenEndsEachOfThemAndThenTheProgram)
{
    const auto quitHere = [this](wxDialog&) {
        chooseQuit(*frame);
        expectStatusItemAndEveryWindowGone(*frame);
    };
    const auto quitInSettings = [this](wxDialog& settings) {
        descendants<wxTextCtrl>(settings).front()->ChangeValue("erin");
        chooseQuit(*frame);
        expectStatusItemAndEveryWindowGone(*frame);
    };
    const auto refusedRun = [](Frame& frame, const LoopbackPort& refused) { frame.start(refused.url()); };
    const struct {
        const char* name;
        std::function<void(Frame&, const LoopbackPort&)> open;
        std::vector<ModalScript::Step> steps;
    } cases[] = {
        {"connection-error dialog", refusedRun, {quitHere}},
        {"settings from the status item",
         [](Frame& frame, const LoopbackPort&) {
             wxCommandEvent entry(wxEVT_MENU, NuvoraSystrayIcon::menuSettingsId);
             frame.systray()->ProcessEvent(entry);
         },
         {quitInSettings}},
        {"settings over the connection-error dialog",
         refusedRun,
         {[](wxDialog& error) {
              clickButton(error, ConnectionErrorDialog::settingsButtonId);
              EXPECT_TRUE(z2guitest::pumpUntil([&] { return !error.IsModal(); }, 30s));
          },
          quitInSettings}},
        {"fatal-error box", [](Frame& frame, const LoopbackPort&) { frame.bridge().onFatalError(""); }, {quitHere}},
        // Quit as a signal brings it, while the menu shows: only Quit can
        // close the menu, whose loop runs inside the dialog's.
        {"status item's menu over the connection-error dialog",
         refusedRun,
         {[this](wxDialog&) {
             z2guitest::openStatusItemMenu(*frame->systray(), [this] {
                 frame->quit();
                 expectStatusItemAndEveryWindowGone(*frame);
             });
         }}},
    };
    bool first = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!std::exchange(first, false)) {
            newFrame();
        }
        const std::string configuration = configurationPath();
        LoopbackPort refused(false);
        ModalScript script(c.steps);
        c.open(*frame, refused);
        EXPECT_TRUE(closed());
        EXPECT_EQ(script.shown(), c.steps.size());
        EXPECT_FALSE(wxFileName::FileExists(configuration)) << "the settings were saved";
    }
}

// A handler's nested loop that returns only when asked to, as the status
// item's menu does: Quit asks it on each tick, and the frame, which owns the
// status item, stays until the loop has returned.
TEST_F(MainFrameTest, QuitLeavesTheFrameInPlaceUntilAHandlersNestedLoopHasReturned)
{
    {
        int askedToEnd = 0;
        const auto menuOpen = frame->nestedLoop([&] { ++askedToEnd; });
        chooseQuit(*frame);
        expectStatusItemAndEveryWindowGone(*frame);
        // Asked again: a later tick found the loop still there, the client
        // core ended, and left the frame in place.
        ASSERT_TRUE(z2guitest::pumpUntil([&] { return askedToEnd >= 2; }, 30s));
        EXPECT_TRUE(alive);
    }
    EXPECT_TRUE(closed());
}

// A nested loop that nothing marked, as one that the toolkit opens by
// itself (a menu of its own), and a quit that comes while it runs (a
// signal): Quit ends no loop that it does not know of, and never ends the
// program inside it, under a handler that may still use the frame. It
// gives up once the bound has passed, naming a nested loop, and the frame
// goes once the loop has returned.
TEST_F(MainFrameTest, QuitInsideALoopThatNothingMarkedLeavesTheFrameInPlace)
{
    std::optional<QuitHolds> gaveUp;
    frame->Destroy();
    ASSERT_TRUE(closed());
    newFrame([&](const QuitHolds& holds) { gaveUp = holds; });
    bool aliveThroughTheLoop = true;
    // A handler of an event that the main loop dispatches, as every handler
    // of the program is.
    wxTimer handler;
    handler.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        wxGUIEventLoop loop;
        wxTimer tick;
        tick.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            if (alive && !frame->IsBeingDeleted()) {
                chooseQuit(*frame);
            }
            aliveThroughTheLoop = aliveThroughTheLoop && alive;
            if (gaveUp || !alive) {
                loop.Exit();
            }
        });
        tick.Start(10);
        loop.Run();
    });
    handler.StartOnce(1);
    ASSERT_TRUE(z2guitest::pumpUntil([&] { return gaveUp.has_value() || !alive; }, 30s));
    EXPECT_TRUE(aliveThroughTheLoop) << "the frame went under the loop's handler";
    ASSERT_TRUE(gaveUp.has_value());
    EXPECT_TRUE(gaveUp->nestedLoop);
    EXPECT_FALSE(gaveUp->clientThread);
    EXPECT_TRUE(closed());
}

// The end of a child process of the quit tests: 0 once the frame has gone,
// 1 after a failure, or the program's own status when it ended without its
// client thread (which a run still held after the bound leads to).
bool endedWithOrWithoutItsClientThread(int status)
{
    return WIFEXITED(status) &&
           (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == clientThreadLeftExitStatus);
}

// In a child process: the frame starts the run for the URL; once stalled()
// holds, Quit is chosen from the status item, with a handler's nested loop
// that nothing ends on the stack when asked. No dialog shows, the status
// item and every window go at once, and the program ends. The caller ends
// the child with exitWithTheChildsFailures().
void quitOnceStalled(Frame* frame, const std::string& url, const std::function<bool()>& stalled,
                     bool nestedLoopHeld = false)
{
    // The hang limit of the child: a wait without bound ends it by SIGALRM.
    ::alarm(60);
    mainhiddenframe = frame;
    wxWeakRef<Frame> alive(frame);
    ModalScript noDialog({});
    frame->start(wxString::FromUTF8(url));
    ASSERT_TRUE(z2guitest::pumpUntil(stalled, 30s)) << "the run never stalled";
    ASSERT_TRUE(frame->client().isRunning());
    const std::unique_ptr<QuitSequence::NestedLoop> loop(
        nestedLoopHeld ? new QuitSequence::NestedLoop(frame->nestedLoop()) : nullptr);
    chooseQuit(*frame);
    expectStatusItemAndEveryWindowGone(*frame);
    // Failures are reported before the program may end the process.
    if (::testing::Test::HasFailure()) {
        return;
    }
    EXPECT_TRUE(z2guitest::pumpUntil([&] { return !alive; }, 30s));
    EXPECT_EQ(noDialog.shown(), 0u);
}

// Quit while the gateway stalls, in the TLS handshake or on its reply. The
// core's stop ends the run soon; if it took longer than the bound, the
// program would end without the client thread, and that is a right end too.
TEST(QuitWhileRunning, InTheTlsHandshakeOfASilentGatewayEndsTheProgram)
{
    EXPECT_EXIT(
        {
            {
                z2test::TempHome home;
                z2test::StallingPeer gateway(z2test::StallingPeer::TLS_HANDSHAKE);
                quitOnceStalled(new Frame(noSubClients, endProgramNow), gateway.url("/mediation?lang=en"),
                                [&] { return gateway.held(); });
            }
            z2guitest::exitWithTheChildsFailures();
        },
        endedWithOrWithoutItsClientThread, "");
}

TEST(QuitWhileRunning, WhileTheGatewayHoldsItsReplyEndsTheProgram)
{
    EXPECT_EXIT(
        {
            {
                z2test::TempHome home;
                mkdir((home / "gateway").c_str(), 0700);
                z2test::TestGateway gateway(home / "gateway");
                z2test::GatewayReply stalled = z2test::reply(200, "{}");
                stalled.hold = home / "never";
                gateway.route("/mediation", stalled);
                auto* frame = new Frame(noSubClients, endProgramNow);
                z2iveroded::List<z2iveroded::String> exemptions;
                exemptions.push_back(z2iveroded::String(gateway.authority().c_str()).clone());
                frame->client().m_localConfiguration.setSslCertIgnoreDomains(exemptions);
                quitOnceStalled(frame, gateway.url("/mediation"), [&] { return !gateway.journal().empty(); });
            }
            z2guitest::exitWithTheChildsFailures();
        },
        endedWithOrWithoutItsClientThread, "");
}

// Quit that no event follows, as a signal brings it to a program that is
// idle with nothing to show (no window, no status item on screen, no run):
// the quit's last step ends the program's main loop all the same.
TEST(QuitWhileIdle, EndsTheMainLoopThoughNoEventFollows)
{
    EXPECT_EXIT(
        {
            // The hang limit of the child.
            ::alarm(60);
            {
                z2test::TempHome home;
                auto* frame = new Frame(noSubClients, endProgramNow);
                mainhiddenframe = frame;
                wxTheApp->SetSignalHandler(SIGTERM, [](int) { mainhiddenframe->quit(); });
                wxTheApp->CallAfter([] { ::raise(SIGTERM); });
                EXPECT_EQ(wxTheApp->MainLoop(), 0);
                EXPECT_TRUE(wxPendingDelete.Member(frame)) << "the frame was never destroyed";
            }
            z2guitest::exitWithTheChildsFailures();
        },
        ::testing::ExitedWithCode(0), "");
}

// A module call that never returns, as a sub-client whose run holds the
// client thread for ever and ignores stop.
class HeldSubClient : public z2iveroded::ISubClient {
public:
    explicit HeldSubClient(std::atomic<bool>& entered) : m_entered(entered) {}
    void run(z2iveroded::CurlSession&, const z2iveroded::StopToken&) override
    {
        m_entered = true;
        for (;;) {
            std::this_thread::sleep_for(std::chrono::hours(1));
        }
    }
    void stop() override {}
    void showLogs() override {}

private:
    std::atomic<bool>& m_entered;
};

class HeldSubClients : public z2iveroded::SubClientFactory {
public:
    z2iveroded::ISubClient* create(z2iveroded::DarudaZudadu&, z2iveroded::IDarudaZudaduNotify&,
                                   z2iveroded::ClientHostcheckerDllConfiguration&, z2iveroded::DownloadManager&,
                                   bool) override
    {
        return new HeldSubClient(entered);
    }
    z2iveroded::ISubClient* create(z2iveroded::DarudaZudadu&, z2iveroded::IDarudaZudaduNotify&,
                                   z2iveroded::ClientPluginDllConfiguration&, z2iveroded::DownloadManager&,
                                   bool) override
    {
        return new HeldSubClient(entered);
    }
    z2iveroded::ISubClient* create(z2iveroded::DarudaZudadu&, z2iveroded::IDarudaZudaduNotify&,
                                   z2iveroded::NoTunnelClientPluginDllConfiguration&, z2iveroded::DownloadManager&,
                                   bool) override
    {
        return new HeldSubClient(entered);
    }

    std::atomic<bool> entered{false};
};

// The folder, made.
std::string madeFolder(const std::string& folder)
{
    ::mkdir(folder.c_str(), 0700);
    return folder;
}

// A gateway in the folder whose answer leads the run to a module call, and
// a frame of the sub-clients that trusts it.
class ModuleCallScene {
public:
    ModuleCallScene(const std::string& folder, z2iveroded::SubClientFactory& subClients,
                    QuitBound::LastResort lastResort = nullptr)
        : m_gateway(madeFolder(folder)), frame(new Frame(subClients, endProgramNow, lastResort))
    {
        m_gateway.route("/mediation", z2test::reply(200, R"({"success": true, "result": {"type": "plugindllnotunnel",
            "orgname": "org", "service": "rdp://desk", "clientid": "cid", "safetype": 1,
            "pluginDlls": {"mac": {"filename": "module.zip", "urlpath": "/files/",
            "md5": "00", "pattern": "module.so", "version": "1.0"}}}})"));
        z2iveroded::List<z2iveroded::String> exemptions;
        exemptions.push_back(z2iveroded::String(m_gateway.authority().c_str()).clone());
        frame->client().m_localConfiguration.setSslCertIgnoreDomains(exemptions);
    }

    std::string url() const { return m_gateway.url("/mediation"); }

private:
    z2test::TestGateway m_gateway;

public:
    Frame* const frame;
};

HeldSubClients heldSubClients;

// In a child process: Quit while a module call holds the client thread, with
// or without a handler's nested loop that nothing ends.
void quitWhileAModuleCallHoldsTheClientThread(bool nestedLoopHeld)
{
    z2test::TempHome home;
    const ModuleCallScene scene(home / "gateway", heldSubClients);
    quitOnceStalled(scene.frame, scene.url(), [] { return heldSubClients.entered.load(); }, nestedLoopHeld);
    ADD_FAILURE() << "the frame went while its client thread was held";
}

// In a child process: Quit with no run, while a handler's nested loop that
// nothing ends is on the stack.
void quitInsideANestedLoopThatNothingEnds()
{
    ::alarm(60);
    z2test::TempHome home;
    auto* frame = new Frame(noSubClients, endProgramNow);
    mainhiddenframe = frame;
    wxWeakRef<Frame> alive(frame);
    const auto loop = frame->nestedLoop();
    chooseQuit(*frame);
    z2guitest::pumpUntil([&] { return !alive; }, 30s);
    ADD_FAILURE() << "the program went on inside the nested loop";
}

// In a child process: Quit, then the main thread never comes back to its
// event loop (a call that blocks), with or without a module call that
// holds the client thread: the bound's own thread ends the program.
void quitAndHoldTheMainThread(bool moduleCallHeld)
{
    ::alarm(60);
    z2test::TempHome home;
    z2iveroded::SubClientFactory& subClients = moduleCallHeld ? static_cast<z2iveroded::SubClientFactory&>(heldSubClients)
                                                              : noSubClients;
    const ModuleCallScene scene(home / "gateway", subClients, endProgramAtTheBound);
    mainhiddenframe = scene.frame;
    if (moduleCallHeld) {
        scene.frame->start(wxString::FromUTF8(scene.url()));
        ASSERT_TRUE(z2guitest::pumpUntil([] { return heldSubClients.entered.load(); }, 30s));
    }
    chooseQuit(*scene.frame);
    for (;;) {
        ::pause();
    }
}

// How the program gives up, for what holds.
struct GivingUp {
    const char* name;
    // Quits in a child process, while something holds.
    void (*quit)();
    int status;
    const char* lastLine;
};

void PrintTo(const GivingUp& way, std::ostream* out)
{
    *out << way.name;
}

class QuitGivingUp : public ::testing::TestWithParam<GivingUp> {};

// The process ends without what still holds when the time is up (a core
// whose thread is held is not destroyed: its destructor would wait for
// ever): the lock is released and the log written out and closed, its last
// line and the exit status saying what held.
TEST_P(QuitGivingUp, NamesWhatStillHeldInTheLastLogLineAndTheExitStatus)
{
    EXPECT_EXIT(
        {
            // This child's own log: the one of the test program may be open in it.
            ::unlink(z2guitest::ClientProgram::logPath);
            GetParam().quit();
            z2guitest::exitWithTheChildsFailures();
        },
        ::testing::ExitedWithCode(GetParam().status), "");
    const std::string log = fileText(z2guitest::ClientProgram::logPath);
    const std::string last = std::string(GetParam().lastLine) + "\n";
    EXPECT_EQ(log.size() >= last.size() ? log.substr(log.size() - last.size()) : log, last) << log;
}

INSTANTIATE_TEST_SUITE_P(
    QuitWhileRunning, QuitGivingUp,
    ::testing::Values(
        GivingUp{"AModuleCallThatNeverReturns", [] { quitWhileAModuleCallHoldsTheClientThread(false); },
                 clientThreadLeftExitStatus, "The client thread has not ended: the program ends without it"},
        GivingUp{"ANestedLoopThatNothingEnds", quitInsideANestedLoopThatNothingEnds, nestedLoopLeftExitStatus,
                 "A nested event loop has not ended: the program ends inside it"},
        GivingUp{"Both", [] { quitWhileAModuleCallHoldsTheClientThread(true); }, clientThreadLeftExitStatus,
                 "The client thread has not ended, nor has a nested event loop: the program ends without them"},
        GivingUp{"AMainThreadThatDoesNotComeBack", [] { quitAndHoldTheMainThread(false); },
                 nestedLoopLeftExitStatus, "The main thread has not come back: the program ends without it"},
        GivingUp{"AModuleCallAndAMainThreadThatDoNotComeBack", [] { quitAndHoldTheMainThread(true); },
                 clientThreadLeftExitStatus,
                 "The client thread has not ended, nor has the main thread come back: the program ends without "
                 "them"}),
    [](const ::testing::TestParamInfo<GivingUp>& info) { return std::string(info.param.name); });

}  // namespace
