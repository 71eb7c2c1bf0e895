// The program in each of its four languages: started with a URL whose
// "lang" picks the language, every text that it shows (notification
// window, status item menu, each dialog) is the text of that language's
// catalog. Screenshots of each window in each language go to the build tree.
#include "apps/darudazudadu/gui/clientwxevent.h"
#include "apps/darudazudadu/gui/connectionerrordialog.h"
#include "apps/darudazudadu/gui/darudazudadugui.h"
#include "apps/darudazudadu/gui/mainframe.h"
#include "apps/darudazudadu/gui/notificationpanel.h"
#include "apps/darudazudadu/gui/systray.h"
#include "tests/gui/harness.h"
#include "tests/gui/pocatalog.h"
#include "tests/gui/xwindows.h"
#include "tests/support/loopback.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>
#include <wx/filename.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/generic/msgdlgg.h>
#include <wx/weakref.h>

#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <memory>

namespace {

using z2guitest::clickButton;
using z2guitest::ModalScript;
using z2guitest::saveScreenshot;
using z2iveroded::ClientStatus;

// Every window below the given one (itself included) whose label is the text.
wxWindow* labelled(wxWindow& window, const wxString& text)
{
    if (window.GetLabel() == text) {
        return &window;
    }
    for (wxWindow* child : window.GetChildren()) {
        if (wxWindow* found = labelled(*child, text)) {
            return found;
        }
    }
    return nullptr;
}

DarudaZudaduNotificationPanel* notificationWindow(wxWindow& frame)
{
    for (wxWindow* child : frame.GetChildren()) {
        if (auto* panel = dynamic_cast<DarudaZudaduNotificationPanel*>(child)) {
            return panel;
        }
    }
    return nullptr;
}

class LanguageRun {
public:
    explicit LanguageRun(const std::string& language)
        : m_language(language), m_texts(z2guitest::readCatalog(z2guitest::catalogSource(language)))
    {
    }

    wxString text(const std::string& key) const
    {
        const auto found = m_texts.find(key);
        EXPECT_NE(found, m_texts.end()) << key;
        return found == m_texts.end() ? wxString() : wxString::FromUTF8(found->second.text);
    }

    // One label showing the key's text somewhere in the window.
    void expectShown(wxWindow& window, const std::string& key) const
    {
        EXPECT_NE(labelled(window, text(key)), nullptr) << key << " in " << window.GetLabel().utf8_string();
    }

    void screenshot(wxWindow& window, const std::string& name) const
    {
        saveScreenshot(window, m_language + "-" + name);
    }

    // The whole run, from the start URL to the fatal error that ends it.
    void showEveryText();

private:
    void showStatuses(DarudaZudaduNotificationPanel& panel, DarudaZudaduGuiNotifyHandler& bridge) const;
    void showMenu() const;

    std::string m_language;
    std::map<std::string, z2guitest::CatalogEntry> m_texts;
};

void LanguageRun::showEveryText()
{
    z2test::TempHome home;
    // Closed without a choice, the error dialog leaves the program idle only
    // where its status item can show.
    const z2guitest::TrayHost tray;
    // Settings cannot be saved (a folder is where the file should be), so
    // that the failure box shows too.
    ASSERT_TRUE(wxFileName::Mkdir(home / ".Nuvora/darudazudadu.xml", wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL));
    // A gateway that takes the connection and never answers, until it goes
    // away: the run then ends in a connection error.
    int port = 0;
    int gateway = z2test::listenOnLoopback(4, port);
    ASSERT_GE(gateway, 0);

    bool errorDialogDone = false;
    ModalScript script({[&](wxDialog& error) {
                            EXPECT_EQ(error.GetTitle().utf8_string(), text("Error").utf8_string());
                            for (const char* key : {"CONNECTION_ERROR", "Details:", "Settings", "Retry", "Quit"}) {
                                expectShown(error, key);
                            }
                            screenshot(error, "connection-error");
                            clickButton(error, ConnectionErrorDialog::settingsButtonId);
                            // The settings open once the press has returned.
                            z2guitest::pumpUntil([&] { return script.shown() == 3; });
                            error.Close();
                            errorDialogDone = true;
                        },
                        [&](wxDialog& settings) {
                            EXPECT_EQ(settings.GetTitle().utf8_string(), text("Settings").utf8_string());
                            for (const char* key : {"Proxy", "SETTINGS_PROXY_USE_SYSTEM_PARAMETERS",
                                                    "SETTINGS_PROXY_LOGIN", "SETTINGS_PROXY_PASSWORD", "SSL",
                                                    "SETTINGS_SSL_DO_NOT_CHECK_CERTIFICATES",
                                                    "SETTINGS_SSL_NOCHECK_WARNING"}) {
                                expectShown(settings, key);
                            }
                            screenshot(settings, "settings");
                            clickButton(settings, wxID_SAVE);
                        },
                        [&](wxDialog& saveFailed) {
                            auto& box = dynamic_cast<wxGenericMessageDialog&>(saveFailed);
                            EXPECT_EQ(box.GetTitle().utf8_string(), text("Error").utf8_string());
                            EXPECT_EQ(box.GetMessage().utf8_string(), text("SAVE_SETTINGS_FAILED").utf8_string());
                            // The reason in the system's words of the language.
                            const wxString reason = box.GetExtendedMessage().AfterLast('\n');
                            EXPECT_EQ(reason, wxString(std::strerror(EISDIR), wxConvLibc));
                            if (m_language != "en") {
                                EXPECT_NE(reason, "Is a directory");
                            }
                            screenshot(box, "save-failed");
                            clickButton(box, wxID_OK);
                        },
                        [&](wxDialog& about) {
                            EXPECT_EQ(about.GetTitle().utf8_string(), text("ZarnClient").utf8_string());
                            expectShown(about, "DarudaZudadu");
                            screenshot(about, "about");
                            clickButton(about, wxID_CLOSE);
                        },
                        [&](wxDialog& fatal) {
                            auto& box = dynamic_cast<wxGenericMessageDialog&>(fatal);
                            EXPECT_EQ(box.GetTitle().utf8_string(), text("Error").utf8_string());
                            EXPECT_EQ(box.GetMessage().utf8_string(),
                                      text("UNKNOWN_ERROR_HAS_OCCURED").utf8_string());
                            screenshot(box, "fatal-error");
                            clickButton(box, wxID_OK);
                        }});

    auto& application = static_cast<DarudaZudaduGui&>(*wxTheApp);
    application.init(wxString::Format("https://127.0.0.1:%d/mediation?lang=%s", port, m_language));
    wxWeakRef<NuvoraMainFrame> frame(mainhiddenframe);
    ASSERT_TRUE(frame);
    DarudaZudaduNotificationPanel* panel = notificationWindow(*frame);
    ASSERT_NE(panel, nullptr);
    // GTK translates its stock buttons (Cancel, Save...) in the C library's
    // locale, which the language's start-up sets when it exists.
    EXPECT_EQ(std::string(setlocale(LC_MESSAGES, nullptr)).substr(0, 3), m_language + "_");
    expectShown(*panel, "Loading");
    expectShown(*panel, "DarudaZudadu");
    screenshot(*panel, "notification-loading");
    showMenu();

    close(gateway);
    ASSERT_TRUE(z2guitest::pumpUntil([&] { return errorDialogDone; }));
    DarudaZudaduGuiNotifyHandler bridge(frame.get());
    showStatuses(*panel, bridge);
    frame->showAbout();
    bridge.onFatalError("");
    EXPECT_TRUE(z2guitest::pumpUntil([&] { return !frame; }));
    mainhiddenframe = nullptr;
}

void LanguageRun::showStatuses(DarudaZudaduNotificationPanel& panel, DarudaZudaduGuiNotifyHandler& bridge) const
{
    const struct {
        ClientStatus status;
        const char* key;
    } statuses[] = {
        {ClientStatus::Idle, "STATUS_IDLE"},
        {ClientStatus::DownloadingComponents, "STATUS_DOWNLOADING_COMPENENTS"},
        {ClientStatus::Connected, "STATUS_CONNECTED"},
        {ClientStatus::HostChecking, "HOSTCHECKING"},
    };
    for (const auto& shown : statuses) {
        bridge.onStatus(shown.status);
        EXPECT_TRUE(z2guitest::pumpUntil([&] { return labelled(panel, text(shown.key)) != nullptr; })) << shown.key;
    }
    const wxString address = "192.0.2.10";
    const struct {
        const char* status;
        wxString shows;
    } tunnel[] = {
        {"init", text("VPN_INIT")},
        {"authenticating", text("VPN_AUTHENTICATING")},
        {"reconnecting", text("VPN_RECONNECTING")},
        {"getconfig", text("VPN_GETCONFIG")},
        {"authError", text("VPN_AUTHERROR")},
        {"connected", text("VPN_CONNECTED")},
        {"", text("VPN_STOPPED")},
        {"connected ip=192.0.2.10", wxString::Format(text("VPN_GIVENIP %s"), address)},
    };
    for (const auto& shown : tunnel) {
        bridge.onVpnStatus(shown.status);
        EXPECT_TRUE(z2guitest::pumpUntil([&] { return labelled(panel, shown.shows) != nullptr; })) << shown.status;
    }
    expectShown(panel, "Connected");
    screenshot(panel, "notification-tunnel");
}

void LanguageRun::showMenu() const
{
    NuvoraSystrayIcon item(wxTBI_CUSTOM_STATUSITEM);
    std::unique_ptr<wxMenu> menu(item.CreatePopupMenu());
    const struct {
        int id;
        const char* key;
    } entries[] = {{NuvoraSystrayIcon::menuSettingsId, "MENU_SETTINGS"}, {NuvoraSystrayIcon::menuLogsId, "MENU_LOGS"}};
    for (const auto& entry : entries) {
        EXPECT_EQ(menu->FindItem(entry.id)->GetItemLabelText().utf8_string(), text(entry.key).utf8_string());
    }
}

class Language : public ::testing::TestWithParam<const char*> {};

// The locale takes one language per process: each language runs in a child.
TEST_P(Language, EveryTextTheProgramShowsComesFromItsCatalog)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            LanguageRun(GetParam()).showEveryText();
            z2guitest::exitWithTheChildsFailures();
        },
        ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Catalogs, Language, ::testing::Values("en", "fr", "de", "es"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
