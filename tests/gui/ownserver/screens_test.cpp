// The client's windows on the screens its users have: small and large
// screens with large text, and screens that change while windows show.
// Each screen setting has an X server of its own; each language runs in a
// child test process on it (the locale takes one language per process),
// which builds every window as the program does and asserts that it lies
// wholly on the screen, that no text or button of it is cut, that what
// does not fit is reachable by scrolling while a dialog's buttons and the
// start of its message stay in view. Screenshots go to the build tree.
#include "apps/darudazudadu/gui/aboutdialog.h"
#include "apps/darudazudadu/gui/configurationdialog.h"
#include "apps/darudazudadu/gui/connectionerrordialog.h"
#include "apps/darudazudadu/gui/darudazudadugui.h"
#include "apps/darudazudadu/gui/screens/dialogplacement.h"
#include "apps/darudazudadu/gui/notificationpanel.h"
#include "apps/darudazudadu/gui/screens/screenareas.h"
#include "tests/gui/clientprogram.h"
#include "tests/gui/harness.h"
#include "tests/gui/xwindows.h"
#include "tests/support/childrerun.h"
#include "tests/support/eventually.h"
#include "tests/support/tempdir.h"
#include "tests/support/xserver.h"

#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/scrolwin.h>
#include <wx/stattext.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

const char* const childMarker = "Z2_SCREENS_CHILD";
const char* const languages[] = {"en", "fr", "de", "es"};
// libcurl's text for a refused connection: the longest line a window shows.
const char* const refusedDetails =
    "Code: 7(Couldn't connect to server)\n"
    "Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server";
// libcurl's text for a host name that does not resolve, a name of 200
// characters without a space: wider than any of the screens.
const std::string unresolvedDetails = "Code: 6(Couldn't resolve host name)\nCould not resolve host: " +
                                      std::string(80, 'g') + "." + std::string(70, 'w') + "." +
                                      std::string(44, 'x') + ".test";
// Details taller than the small screens: the dialog scrolls.
std::string tallDetails()
{
    std::string details;
    for (int attempt = 1; attempt <= 4; ++attempt) {
        details += "Attempt " + std::to_string(attempt) + ": " + unresolvedDetails + "\n";
    }
    return details;
}
// The about box's last words, which a cut line loses first.
const char* const copyrightEnd = "All rights reserved.";

// "WxH+X+Y", as xrandr writes it.
std::string text(const wxRect& rect)
{
    return std::to_string(rect.width) + "x" + std::to_string(rect.height) + "+" + std::to_string(rect.x) + "+" +
           std::to_string(rect.y);
}

// The scrolled area that holds the window, if any.
const wxScrolledWindow* scrolledAround(const wxWindow& window)
{
    for (const wxWindow* up = window.GetParent(); up != nullptr && !up->IsTopLevel(); up = up->GetParent()) {
        if (const auto* scrolled = dynamic_cast<const wxScrolledWindow*>(up)) {
            return scrolled;
        }
    }
    return nullptr;
}

// Every text and button below the window shows whole: as large as its text
// needs, inside the window or inside the scrolled area that holds it.
void expectControlsWhole(const wxWindow& top, const wxWindow& window, const std::string& name)
{
    for (const wxWindow* child : window.GetChildren()) {
        if (child->IsTopLevel() || !child->IsShown()) {
            continue;
        }
        const bool labelled = dynamic_cast<const wxStaticText*>(child) != nullptr ||
                              dynamic_cast<const wxCheckBox*>(child) != nullptr ||
                              dynamic_cast<const wxButton*>(child) != nullptr;
        if (labelled) {
            const std::string what = name + ": \"" + child->GetLabel().utf8_string() + "\"";
            EXPECT_GE(child->GetSize().x, child->GetBestSize().x) << what;
            EXPECT_GE(child->GetSize().y, child->GetBestSize().y) << what;
            const wxScrolledWindow* scrolled = scrolledAround(*child);
            if (scrolled != nullptr) {
                const wxRect content(wxPoint(0, 0), scrolled->GetVirtualSize());
                const wxRect place(scrolled->CalcUnscrolledPosition(
                                       scrolled->ScreenToClient(child->GetScreenPosition())),
                                   child->GetSize());
                EXPECT_TRUE(content.Contains(place)) << what << " outside the scrolled area";
            } else {
                EXPECT_TRUE(top.GetScreenRect().Contains(child->GetScreenRect())) << what << " cut by the window";
            }
        }
        expectControlsWhole(top, *child, name);
    }
}

void expectWhole(wxWindow& window, const wxRect& screen, const std::string& name)
{
    ASSERT_TRUE(z2guitest::pumpUntil([&] { return window.IsShownOnScreen(); })) << name;
    EXPECT_TRUE(screen.Contains(window.GetScreenRect())) << name << " at " << text(window.GetScreenRect());
    expectControlsWhole(window, window, name);
    z2guitest::saveScreenshot(window, name);
}

// The first text below the window, depth first: a dialog's message.
const wxStaticText* firstText(const wxWindow& window)
{
    for (const wxWindow* child : window.GetChildren()) {
        if (const auto* label = dynamic_cast<const wxStaticText*>(child)) {
            return label;
        }
        if (const wxStaticText* below = firstText(*child)) {
            return below;
        }
    }
    return nullptr;
}

// Whether a text of the window ends with these words, its line breaks
// taken for spaces.
bool someTextEndsWith(const wxWindow& window, const wxString& end)
{
    for (const wxWindow* child : window.GetChildren()) {
        wxString label = child->GetLabel();
        label.Replace("\n", " ");
        if ((dynamic_cast<const wxStaticText*>(child) != nullptr && label.EndsWith(end)) ||
            someTextEndsWith(*child, end)) {
            return true;
        }
    }
    return false;
}

// The buttons that end or lead out of a dialog, which a user must see.
using DialogButtons = std::function<std::vector<const wxWindow*>(const wxDialog&)>;

DialogButtons byIds(std::vector<int> ids)
{
    return [ids](const wxDialog& dialog) {
        std::vector<const wxWindow*> buttons;
        for (const int id : ids) {
            buttons.push_back(dialog.FindWindow(id));
        }
        return buttons;
    };
}

// Settings, Retry (the default button) and Quit.
std::vector<const wxWindow*> errorDialogButtons(const wxDialog& dialog)
{
    return {dialog.FindWindow(ConnectionErrorDialog::settingsButtonId), dialog.GetDefaultItem(),
            dialog.FindWindow(wxID_EXIT)};
}

// Each of the buttons wholly on the screen and in the dialog's view (not
// scrolled away), and the start of the dialog's message in view.
void expectInView(const wxDialog& dialog, const wxRect& screen, const std::vector<const wxWindow*>& buttons,
                  const std::string& name)
{
    const wxRect shown = dialog.GetScreenRect();
    for (const wxWindow* button : buttons) {
        ASSERT_NE(button, nullptr) << name;
        const std::string what = name + ": \"" + button->GetLabel().utf8_string() + "\" at " +
                                 text(button->GetScreenRect());
        EXPECT_TRUE(screen.Contains(button->GetScreenRect())) << what << ", off the screen";
        EXPECT_TRUE(shown.Contains(button->GetScreenRect())) << what << ", outside the dialog at " << text(shown);
        EXPECT_EQ(scrolledAround(*button), nullptr) << what << ", in the scrolled area";
    }
    const wxStaticText* message = firstText(dialog);
    ASSERT_NE(message, nullptr) << name;
    const wxPoint start = message->GetScreenPosition();
    const wxScrolledWindow* scrolled = scrolledAround(*message);
    EXPECT_TRUE(shown.Contains(start) && (scrolled == nullptr || scrolled->GetScreenRect().Contains(start)))
        << name << ": the message starts at " << start.x << "," << start.y << ", out of view";
}

// A modal script step that checks the dialog and ends it.
z2guitest::ModalScript::Step checked(const wxRect& screen, const std::string& name,
                                     const DialogButtons& buttons = byIds({}))
{
    return [screen, name, buttons](wxDialog& dialog) {
        expectWhole(dialog, screen, name);
        expectInView(dialog, screen, buttons(dialog), name);
        dialog.EndModal(wxID_CANCEL);
    };
}

// The about box: checked, its copyright line whole.
z2guitest::ModalScript::Step checkedAbout(const wxRect& screen, const std::string& name)
{
    const z2guitest::ModalScript::Step whole = checked(screen, name, byIds({wxID_CLOSE}));
    return [whole, name](wxDialog& dialog) {
        EXPECT_TRUE(someTextEndsWith(dialog, copyrightEnd)) << name << ": no text ends with \"" << copyrightEnd
                                                            << "\"";
        whole(dialog);
    };
}

// In the child: every window of the program in the language, on the
// screen of DISPLAY, which is `screen`.
void showEveryWindow(const std::string& language, const std::string& setting, const wxRect& screen)
{
    z2guitest::startWxWidgets();
    static_cast<DarudaZudaduGui&>(*wxTheApp).setLangFromUrl("https://127.0.0.1/mediation?lang=" + language);
    const std::string prefix = setting + "-" + language + "-";
    {
        // A start without a URL: the about box alone, before the program
        // places any dialog.
        const z2guitest::ModalScript script({checkedAbout(screen, prefix + "about-alone")});
        DarudaZudaduAboutDialog about(nullptr);
        about.ShowModal();
        EXPECT_EQ(script.shown(), 1u);
    }
    {
        wxFrame owner(nullptr, wxID_ANY, "owner");
        auto* panel = new DarudaZudaduNotificationPanel(&owner);
        ModalDialogStack dialogs;
        const DialogPlacement placement(*panel, dialogs);

        panel->setPluginStatus(wxGetTranslation("Loading"));
        expectWhole(*panel, screen, prefix + "notification-loading");
        wxThreadEvent tunnel;
        tunnel.SetString("connected ip=192.0.2.10");
        panel->onVpnStatus(tunnel);
        expectWhole(*panel, screen, prefix + "notification-tunnel");

        const z2guitest::ModalScript script({checked(screen, prefix + "connection-error", errorDialogButtons),
                                             checked(screen, prefix + "connection-error-long-host", errorDialogButtons),
                                             checked(screen, prefix + "connection-error-tall", errorDialogButtons),
                                             checked(screen, prefix + "settings", byIds({wxID_CANCEL, wxID_SAVE})),
                                             checkedAbout(screen, prefix + "about")});
        DarudaZudaduConnectionErrorDialog error(&owner);
        error.setErrorContent(refusedDetails);
        error.ShowModal();
        DarudaZudaduConnectionErrorDialog longHost(&owner);
        longHost.setErrorContent(wxString::FromUTF8(unresolvedDetails));
        longHost.ShowModal();
        DarudaZudaduConnectionErrorDialog tall(&owner);
        tall.setErrorContent(wxString::FromUTF8(tallDetails()));
        tall.ShowModal();
        DarudaZudaduConfigurationDialog settings(&owner);
        settings.ShowModal();
        DarudaZudaduAboutDialog about(&owner);
        about.ShowModal();
        EXPECT_EQ(script.shown(), 5u);
        panel->Destroy();
    }
    z2guitest::stopWxWidgets();
}

struct ScreenSetting {
    const char* name;
    int width;
    int height;
    // GTK's font (settings.ini), the X resources' Xft.dpi, GDK_DPI_SCALE;
    // null where the default stays.
    const char* font;
    const char* xftDpi;
    const char* dpiScale;
    // GDK_SCALE: the screen's pixels per logical pixel.
    int windowScale;
};

const ScreenSetting screenSettings[] = {
    {"Netbook640DefaultText", 640, 480, nullptr, nullptr, nullptr, 1},
    {"Netbook640Font20", 640, 480, "Sans 20", nullptr, nullptr, 1},
    {"Netbook640XftDpi192", 640, 480, nullptr, "192", nullptr, 1},
    {"Small800x480Font20", 800, 480, "Sans 20", nullptr, nullptr, 1},
    {"Small800DpiScale", 800, 600, nullptr, nullptr, "1.5", 1},
    {"Small800XftDpi192", 800, 600, nullptr, "192", nullptr, 1},
    {"Laptop1366DefaultText", 1366, 768, nullptr, nullptr, nullptr, 1},
    {"Netbook1024XftDpi192", 1024, 600, nullptr, "192", nullptr, 1},
    {"Monitor4KXftDpi192", 3840, 2160, nullptr, "192", nullptr, 1},
    {"Monitor4KScale2", 3840, 2160, nullptr, nullptr, nullptr, 2},
};

void PrintTo(const ScreenSetting& setting, std::ostream* out)
{
    *out << setting.name;
}

class Screen : public ::testing::TestWithParam<ScreenSetting> {};

TEST_P(Screen, EveryWindowLiesWhollyOnItWithItsWholeTexts)
{
    const ScreenSetting& setting = GetParam();
    // Where wxWidgets places windows: in logical pixels.
    const wxRect screen(0, 0, setting.width / setting.windowScale, setting.height / setting.windowScale);
    if (std::getenv(childMarker) != nullptr) {
        showEveryWindow(std::getenv("Z2_SCREENS_LANGUAGE"), setting.name, screen);
        return;
    }
    const z2test::TempHome home;
    const z2test::XServer server(std::to_string(setting.width) + "x" + std::to_string(setting.height));
    const z2test::ScopedEnv display("DISPLAY", server.display().c_str());
    const z2test::ScopedEnv config("XDG_CONFIG_HOME", (home / "config").c_str());
    const z2test::ScopedEnv scale("GDK_DPI_SCALE", setting.dpiScale);
    const z2test::ScopedEnv windowScale("GDK_SCALE", std::to_string(setting.windowScale).c_str());
    if (setting.font != nullptr) {
        home.writeFile("config/gtk-3.0/settings.ini", std::string("[Settings]\ngtk-font-name=") + setting.font + "\n");
    }
    if (setting.xftDpi != nullptr) {
        home.writeFile("resources", std::string("Xft.dpi: ") + setting.xftDpi + "\n");
        ASSERT_EQ(z2test::runProgram({"xrdb", "-merge", home / "resources"}, home / "xrdb.out", 30s), 0)
            << z2test::fileText(home / "xrdb.out");
    }
    for (const char* language : languages) {
        const z2test::ScopedEnv chosen("Z2_SCREENS_LANGUAGE", language);
        z2test::rerunInChild({{}, childMarker, std::string("in the child for ") + language, ""});
    }
}

INSTANTIATE_TEST_SUITE_P(Settings, Screen, ::testing::ValuesIn(screenSettings),
                         [](const ::testing::TestParamInfo<ScreenSetting>& info) { return info.param.name; });

// Screens that change as monitors do: Xorg's dummy video driver, whose
// outputs xrandr switches, moves and resizes.
const char* const dummyConfiguration = R"(Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoAddGPU" "false"
  Option "DontVTSwitch" "true"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 256000
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 3840 2160
  EndSubSection
EndSection
)";

struct ScreenChange {
    const char* name;
    std::vector<std::string> xrandr;
    wxRect primary;
    std::vector<wxRect> monitors;
};

const wxRect large(0, 0, 1920, 1080);
const wxRect laptop(0, 0, 1366, 768);
const wxRect largeRightOfLaptop(1366, 0, 1920, 1080);

const std::vector<ScreenChange> screenChanges = {
    {"shrunk", {"--output", "DUMMY0", "--mode", "1024x600"}, {0, 0, 1024, 600}, {{0, 0, 1024, 600}}},
    {"grown", {"--output", "DUMMY0", "--mode", "1920x1080"}, large, {large}},
    {"primary plugged right of the laptop",
     {"--output", "DUMMY1", "--mode", "1366x768", "--pos", "0x0", "--output", "DUMMY0", "--mode", "1920x1080",
      "--pos", "1366x0", "--primary"},
     largeRightOfLaptop,
     {laptop, largeRightOfLaptop}},
    {"primary unplugged", {"--output", "DUMMY0", "--off"}, laptop, {laptop}},
    {"primary plugged again", {"--output", "DUMMY0", "--mode", "1920x1080", "--pos", "1366x0", "--primary"},
     largeRightOfLaptop,
     {laptop, largeRightOfLaptop}},
};

bool xrandr(const std::vector<std::string>& arguments, const std::string& output)
{
    std::vector<std::string> command = {"xrandr"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return z2test::runProgram(command, output, 30s) == 0;
}

// In the child: the notification window and a dialog on screen while the
// screens change; then a dialog opened afterwards.
void followTheMonitors(const std::string& folder)
{
    z2guitest::startWxWidgets();
    {
        wxFrame owner(nullptr, wxID_ANY, "owner");
        auto* panel = new DarudaZudaduNotificationPanel(&owner);
        ModalDialogStack dialogs;
        const DialogPlacement placement(*panel, dialogs);
        panel->setPluginStatus("Loading");
        ASSERT_TRUE(z2guitest::pumpUntil([&] { return panel->IsShownOnScreen(); }));
        const z2guitest::ModalScript script(
            {[&](wxDialog& dialog) {
                 for (const ScreenChange& change : screenChanges) {
                     ASSERT_TRUE(xrandr(change.xrandr, folder + "/xrandr.out"))
                         << change.name << ": " << z2test::fileText(folder + "/xrandr.out");
                     EXPECT_TRUE(z2guitest::pumpUntil(
                         [&] {
                         return panel->GetScreenRect().GetPosition() ==
                                    notificationPosition(change.primary, panel->GetSize().x) &&
                                whollyOnOne(dialog.GetScreenRect(), change.monitors);
                         },
                         10s))
                         << change.name << ": the notification window at " << text(panel->GetScreenRect())
                         << ", the dialog at " << text(dialog.GetScreenRect());
                     EXPECT_TRUE(change.primary.Contains(panel->GetScreenRect())) << change.name;
                 }
                 dialog.EndModal(wxID_CANCEL);
             },
             [&](wxDialog& dialog) {
                 // Opened after the changes: on the primary monitor.
                 EXPECT_TRUE(largeRightOfLaptop.Contains(dialog.GetScreenRect()));
                 dialog.EndModal(wxID_CANCEL);
             }});
        DarudaZudaduConnectionErrorDialog error(&owner);
        error.setErrorContent(refusedDetails);
        error.ShowModal();
        DarudaZudaduAboutDialog about(&owner);
        about.ShowModal();
        EXPECT_EQ(script.shown(), 2u);
        panel->Destroy();
    }
    z2guitest::stopWxWidgets();
}

// Xorg with the dummy driver in the folder, its modes set up and one
// monitor on; null where it does not start (it needs root), with the reason
// in `why`.
std::unique_ptr<z2test::XServer> dummyXorg(const z2test::TempHome& home, std::string& why)
{
    home.writeFile("xorg.conf", dummyConfiguration);
    home.writeFile("xorg.conf.d/.keep", "");
    std::unique_ptr<z2test::XServer> server;
    try {
        server = std::make_unique<z2test::XServer>(
            std::vector<std::string>{"Xorg", "-config", home / "xorg.conf", "-configdir", home / "xorg.conf.d",
                                     "-logfile", home / "xorg.log", "-noreset", "-nolisten", "tcp"},
            home / "xorg.out");
    } catch (const std::runtime_error& e) {
        why = std::string("Xorg with the dummy driver does not start here (it needs root): ") + e.what() + "\n" +
              home.readFile("xorg.out");
        return nullptr;
    }
    const z2test::ScopedEnv display("DISPLAY", server->display().c_str());
    // The modes that the driver lacks, on both outputs; one monitor first.
    const std::vector<std::vector<std::string>> setUp = {
        {"--newmode", "1366x768", "85.25", "1366", "1440", "1576", "1784", "768", "771", "781", "798"},
        {"--newmode", "1024x600", "49.00", "1024", "1072", "1168", "1312", "600", "603", "613", "624"},
        {"--addmode", "DUMMY0", "1366x768"},
        {"--addmode", "DUMMY0", "1024x600"},
        {"--addmode", "DUMMY1", "1366x768"},
        {"--addmode", "DUMMY1", "1920x1080"},
        {"--output", "DUMMY0", "--mode", "1920x1080", "--pos", "0x0", "--primary"},
    };
    for (const auto& step : setUp) {
        if (!xrandr(step, home / "xrandr.out")) {
            ADD_FAILURE() << "xrandr " << step.front() << ": " << home.readFile("xrandr.out");
            return nullptr;
        }
    }
    return server;
}

TEST(ScreenChanges, NotificationWindowAndDialogsFollowTheMonitors)
{
    if (std::getenv(childMarker) != nullptr) {
        followTheMonitors(std::getenv("Z2_SCREENS_FOLDER"));
        return;
    }
    const z2test::TempHome home;
    std::string why;
    const std::unique_ptr<z2test::XServer> server = dummyXorg(home, why);
    if (server == nullptr) {
        ASSERT_FALSE(HasFailure());
        GTEST_SKIP() << why;
    }
    const z2test::ScopedEnv display("DISPLAY", server->display().c_str());
    const z2test::ScopedEnv folder("Z2_SCREENS_FOLDER", home.path().c_str());
    z2test::rerunInChild({{}, childMarker, "in the child", ""});
}

// The place of a window on the screen, as the X server has it (xwininfo).
std::optional<wxRect> placeOf(unsigned long window, const std::string& output)
{
    if (z2test::runProgram({"xwininfo", "-id", std::to_string(window)}, output, 30s) != 0) {
        return std::nullopt;
    }
    std::ifstream lines(output);
    wxRect place;
    int found = 0;
    const struct {
        const char* name;
        int wxRect::*field;
    } fields[] = {{"Absolute upper-left X:", &wxRect::x},
                  {"Absolute upper-left Y:", &wxRect::y},
                  {"Width:", &wxRect::width},
                  {"Height:", &wxRect::height}};
    for (std::string line; std::getline(lines, line);) {
        for (const auto& field : fields) {
            const std::string::size_type at = line.find(field.name);
            if (at != std::string::npos) {
                place.*field.field = std::stoi(line.substr(at + std::string(field.name).size()));
                ++found;
            }
        }
    }
    return found == 4 ? std::optional<wxRect>(place) : std::nullopt;
}

// The program started without a URL shows its about box alone: on the
// primary monitor, which is neither the one at the origin nor the first
// output (what wxWidgets centres a window without a parent on).
TEST(ScreenChanges, AboutBoxOfAStartWithoutAUrlOpensOnThePrimaryMonitor)
{
    const z2test::TempHome home;
    std::string why;
    const std::unique_ptr<z2test::XServer> server = dummyXorg(home, why);
    if (server == nullptr) {
        ASSERT_FALSE(HasFailure());
        GTEST_SKIP() << why;
    }
    const z2test::ScopedEnv display("DISPLAY", server->display().c_str());
    const std::vector<std::string> primaryRightOfLaptop = {"--output", "DUMMY0", "--mode", "1366x768",
                                                           "--pos",    "0x0",    "--output", "DUMMY1",
                                                           "--mode",   "1920x1080", "--pos", "1366x0",
                                                           "--primary"};
    ASSERT_TRUE(xrandr(primaryRightOfLaptop, home / "xrandr.out")) << home.readFile("xrandr.out");
    z2guitest::ClientProgram client("", home.path(), {});
    const unsigned long box = z2guitest::waitForWindow(client.pid(), "ZarnClient");
    ASSERT_NE(box, 0ul) << z2test::fileText(home / "client.out");
    std::optional<wxRect> place;
    EXPECT_TRUE(z2test::eventually([&] {
        place = placeOf(box, home / "xwininfo.out");
        return place && largeRightOfLaptop.Contains(*place);
    })) << "the about box at " << (place ? text(*place) : home.readFile("xwininfo.out")) << ", the primary monitor at "
        << text(largeRightOfLaptop);
    ASSERT_TRUE(z2guitest::pressKeys(box, {"Escape"}));
    EXPECT_EQ(client.waitForExit(30s), 255) << z2test::fileText(home / "client.out");
}

// The status item's picture in trays of large slots: drawn at the size of
// the slot (its logo takes 96 % of its picture), and as sharp on a screen
// scaled twice (GDK_SCALE=2) as on one that is not: a picture drawn at
// half the size and scaled up by GTK has about half the sharpness.
class TraySlot : public ::testing::TestWithParam<int> {};

TEST_P(TraySlot, StatusItemPictureFillsItSharpAtEveryScale)
{
    const z2test::TempHome home;
    const z2test::XServer server("1024x600");
    const z2test::ScopedEnv display("DISPLAY", server.display().c_str());
    const std::string height = std::to_string(GetParam());
    const z2guitest::TrayHost tray({"--height", height, "--edge", "top", "--align", "left"});
    const auto pictureAt = [&](const char* scale, double sharpness) {
        const z2test::ScopedEnv scaled("GDK_SCALE", scale);
        z2guitest::ClientProgram client(z2guitest::refusedGatewayUrl("?lang=en"), home.path());
        std::optional<z2guitest::StatusItemPicture> picture;
        EXPECT_TRUE(z2test::eventually([&] {
            picture = z2guitest::statusItemPicture(client.pid());
            return picture && picture->size * 10 >= picture->slot * 9 && picture->sharpness >= sharpness;
        })) << "GDK_SCALE " << scale << ": a picture of " << (picture ? picture->size : 0) << " pixels in a slot of "
            << (picture ? picture->slot : 0) << ", steps of " << (picture ? picture->sharpness : 0) << " (at least "
            << sharpness << " asked)";
        return picture.value_or(z2guitest::StatusItemPicture());
    };
    const z2guitest::StatusItemPicture plain = pictureAt("1", 0);
    // An item that asks for a small slot gets it: its picture fills it and
    // still shows small.
    EXPECT_GE(plain.slot, 40) << "the slot that the item takes in a tray " << height << " pixels high";
    pictureAt("2", plain.sharpness * 0.85);
}

INSTANTIATE_TEST_SUITE_P(Heights, TraySlot, ::testing::Values(48, 64));

}  // namespace
