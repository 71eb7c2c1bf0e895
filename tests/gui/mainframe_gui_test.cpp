#include "apps/darudazudadu/gui/connectionerrordialog.h"
#include "apps/darudazudadu/gui/darudazudadugui.h"
#include "apps/darudazudadu/gui/mainframe.h"
#include "apps/darudazudadu/gui/notificationpanel.h"
#include "apps/darudazudadu/gui/systray.h"
#include "tests/darudazudadu/gateway/testgateway.h"
#include "tests/gui/harness.h"
#include "tests/support/loopback.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>
#include <wx/filename.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/generic/msgdlgg.h>
#include <wx/stockitem.h>
#include <wx/weakref.h>

#include <unistd.h>

#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <sstream>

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

class Frame : public NuvoraMainFrame {
public:
    Frame() : NuvoraMainFrame(nullptr, wxID_ANY, "darudazudadu", noSubClients) {}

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

class MainFrameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        frame = new Frame;
        mainhiddenframe = frame;
        alive = frame;
    }

    void TearDown() override
    {
        if (alive) {
            frame->Destroy();
        }
        EXPECT_TRUE(closed());
        mainhiddenframe = nullptr;
    }

    bool closed() { return z2guitest::pumpUntil([this] { return !alive; }); }
    std::string configurationPath() { return frame->client().getLocalConfPath().str(); }

    z2test::TempHome home;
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
        frame->bridge().onDispatch(type);
        z2guitest::pumpFor(20ms);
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
    wxDialog* errorDialog = nullptr;
    ModalScript script({[&](wxDialog& error) {
                            expectCentred(error, "connection error");
                            errorDialog = &error;
                            clickButton(error, ConnectionErrorDialog::settingsButtonId);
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

TEST_F(MainFrameTest, SettingsFileThatCannotBeWrittenIsReportedAndTheProgramGoesOn)
{
    // A folder where the file should be: no file can take its place.
    ASSERT_TRUE(wxFileName::Mkdir(configurationPath(), wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL));
    ModalScript script({[](wxDialog& settings) {
                            descendants<wxTextCtrl>(settings).front()->ChangeValue("dave");
                            clickButton(settings, wxID_SAVE);
                        },
                        [&](wxDialog& d) {
                            auto& box = dynamic_cast<wxGenericMessageDialog&>(d);
                            EXPECT_EQ(box.GetMessage(), "SAVE_SETTINGS_FAILED");
                            EXPECT_EQ(box.GetTitle(), "Error");
                            EXPECT_NE(box.GetExtendedMessage().find(configurationPath()), wxString::npos);
                            clickButton(box, wxID_OK);
                        }});
    frame->showConfigurationDialogModal(nullptr);
    EXPECT_EQ(script.shown(), 2u);
    EXPECT_TRUE(alive);
    EXPECT_EQ(std::string(frame->client().m_localConfiguration.getProxyCredentials().operator z2iveroded::Credentials()
                              .getLogin()
                              .str()),
              "dave");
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

// Quit from the status item while the gateway stalls, in the TLS handshake
// or on its reply: no dialog, and the program is over within two seconds.
class QuitTest : public MainFrameTest {
protected:
    // Quits once the stall is reached.
    void quitWhileRunning(const wxString& url, const std::function<bool()>& stalled)
    {
        ModalScript noDialog({});
        frame->start(url);
        ASSERT_TRUE(z2guitest::pumpUntil(stalled));
        ASSERT_TRUE(frame->client().isRunning());
        const auto quit = std::chrono::steady_clock::now();
        wxCommandEvent entry(wxEVT_MENU, wxID_EXIT);
        frame->systray()->ProcessEvent(entry);
        EXPECT_TRUE(closed());
        EXPECT_LT(std::chrono::steady_clock::now() - quit, 2s);
        EXPECT_EQ(noDialog.shown(), 0u);
    }
};

TEST_F(QuitTest, InTheHandshakeOfASilentGatewayEndsTheProgramAtOnce)
{
    LoopbackPort silent(true);
    quitWhileRunning(silent.url(), [] {
        z2guitest::pumpFor(300ms);
        return true;
    });
}

TEST_F(QuitTest, WhileTheGatewayHoldsItsReplyEndsTheProgramAtOnce)
{
    mkdir((home / "gateway").c_str(), 0700);
    z2test::TestGateway gateway(home / "gateway");
    z2test::GatewayReply stalled = z2test::reply(200, "{}");
    stalled.hold = home / "never";
    gateway.route("/mediation", stalled);
    z2iveroded::List<z2iveroded::String> exemptions;
    exemptions.push_back(z2iveroded::String(gateway.authority().c_str()).clone());
    frame->client().m_localConfiguration.setSslCertIgnoreDomains(exemptions);
    quitWhileRunning(wxString::Format("https://%s/mediation", gateway.authority()),
                     [&] { return !gateway.journal().empty(); });
}

}  // namespace
