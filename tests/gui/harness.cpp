/*
 * Brings wxWidgets up in the test process without its main loop and lets tests drive its windows.
 * startWxWidgets comes first and stopWxWidgets last; in between, events move while pumpUntil turns
 * the loop or while a modal dialog or menu runs its own. Clicks are handed straight to a button,
 * keys go through the X server, and ModalScript steps are queued into the loop of the dialog they
 * answer. Screen pictures and window relations come from GTK and GDK functions looked up at run
 * time.
 */
#include "tests/gui/harness.h"

#include "tests/gui/clientprogram.h"

#include "apps/darudazudadu/gui/artprovider.h"
#include "apps/darudazudadu/gui/darudazudadugui.h"
#include "apps/darudazudadu/gui/displaystart.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/evtloop.h>
#include <wx/filename.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

namespace z2guitest {
namespace {

// Records a failure at the place in wxWidgets' source and returns, so the test runs on and no
// assertion box waits for an answer.
void failOnAssert(const wxString& file, int line, const wxString& function, const wxString& condition,
                  const wxString& message)
{
    ADD_FAILURE_AT(file.utf8_string().c_str(), line)
        << "wxWidgets assertion in " << function.utf8_string() << ": " << condition.utf8_string() << " "
        << message.utf8_string();
}

std::unique_ptr<wxGUIEventLoop>& activeLoop()
{
    static std::unique_ptr<wxGUIEventLoop> loop;
    return loop;
}

}  // namespace

void startWxWidgets()
{
    // GTK on the X server of DISPLAY, as the program chooses it where the
    // session names no Wayland display: none of the machine's reaches here.
    unsetenv("GDK_BACKEND");
    unsetenv("WAYLAND_DISPLAY");
    allowDisplayBackends();
    setenv("NO_AT_BRIDGE", "1", 1);
    // Nothing of the tests, nor of the programs they start, in the
    // user's runtime folder.
    unsetenv("XDG_RUNTIME_DIR");
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the user-interface tests run under xvfb-run";
    static char program[] = "gui_tests";
    static char* argv[] = {program, nullptr};
    int argc = 1;
    // The program's own application class, so that start-up can be driven.
    wxApp::SetInstance(new DarudaZudaduGui);
    // Sets up GTK and the application object given above, but calls neither OnInit nor OnRun. GTK
    // reads the environment here, so the variables above must be settled before it.
    ASSERT_TRUE(wxEntryStart(argc, argv));
    wxSetAssertHandler(failOnAssert);
    // wxWidgets' own log lines go to standard error, never into a box.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    // The program's pictures, as the program has them.
    DarudaZudaduArtProvider::init();
    wxArtProvider::Push(new DarudaZudaduArtProvider);
    // No main loop runs, so one is made active by hand; Yield dispatches through it outside modal
    // loops.
    activeLoop() = std::make_unique<wxGUIEventLoop>();
    wxEventLoopBase::SetActive(activeLoop().get());
}

void stopWxWidgets()
{
    // Lets queued work run while the loop and the application still exist; the loop is then made
    // inactive before it is destroyed, so that no dangling pointer stays active during the
    // clean-up.
    pumpFor(std::chrono::milliseconds(50));
    wxEventLoopBase::SetActive(nullptr);
    activeLoop().reset();
    wxEntryCleanup();
}

// Reads the screen through GDK, which wxWidgets has loaded: wxScreenDC on
// GTK 3 keeps serving the first picture it read of the root window.
bool saveScreenArea(const wxRect& area, const std::string& path)
{
    using RootWindow = void* (*)();
    using FromWindow = void* (*)(void*, int, int, int, int);
    using Save = int (*)(void*, const char*, const char*, void**, ...);
    using Unref = void (*)(void*);
    const auto root = reinterpret_cast<RootWindow>(dlsym(RTLD_DEFAULT, "gdk_get_default_root_window"));
    const auto fromWindow = reinterpret_cast<FromWindow>(dlsym(RTLD_DEFAULT, "gdk_pixbuf_get_from_window"));
    const auto save = reinterpret_cast<Save>(dlsym(RTLD_DEFAULT, "gdk_pixbuf_save"));
    const auto unref = reinterpret_cast<Unref>(dlsym(RTLD_DEFAULT, "g_object_unref"));
    if (root == nullptr || fromWindow == nullptr || save == nullptr || unref == nullptr) {
        return false;
    }
    void* picture = fromWindow(root(), area.x, area.y, area.width, area.height);
    if (picture == nullptr) {
        return false;
    }
    // The first null asks for no GError, the second ends the variadic list of options.
    const bool saved = save(picture, path.c_str(), "png", nullptr, nullptr) != 0;
    unref(picture);
    return saved;
}

wxRect screenRect(const wxMenu& menu)
{
    using Widget = void* (*)(void*);
    using Mapped = int (*)(void*);
    using Origin = int (*)(void*, int*, int*);
    using Extent = int (*)(void*);
    const auto toplevel = reinterpret_cast<Widget>(dlsym(RTLD_DEFAULT, "gtk_widget_get_toplevel"));
    const auto mapped = reinterpret_cast<Mapped>(dlsym(RTLD_DEFAULT, "gtk_widget_get_mapped"));
    const auto window = reinterpret_cast<Widget>(dlsym(RTLD_DEFAULT, "gtk_widget_get_window"));
    const auto origin = reinterpret_cast<Origin>(dlsym(RTLD_DEFAULT, "gdk_window_get_origin"));
    const auto width = reinterpret_cast<Extent>(dlsym(RTLD_DEFAULT, "gdk_window_get_width"));
    const auto height = reinterpret_cast<Extent>(dlsym(RTLD_DEFAULT, "gdk_window_get_height"));
    if (toplevel == nullptr || mapped == nullptr || window == nullptr || origin == nullptr || width == nullptr ||
        height == nullptr || menu.m_menu == nullptr) {
        return wxRect();
    }
    // The popup window that holds the menu.
    void* popup = toplevel(menu.m_menu);
    // An unmapped popup may still have a GDK window, so mapping decides whether it is on screen.
    void* shown = mapped(popup) != 0 ? window(popup) : nullptr;
    if (shown == nullptr) {
        return wxRect();
    }
    int x = 0;
    int y = 0;
    origin(shown, &x, &y);
    return wxRect(x, y, width(shown), height(shown));
}

bool keptInFrontOf(const wxWindow& window, const wxWindow& owner)
{
    using TransientFor = void* (*)(void*);
    const auto transientFor =
        reinterpret_cast<TransientFor>(dlsym(RTLD_DEFAULT, "gtk_window_get_transient_for"));
    // The owner's handle is checked because a window with no transient parent gives null, which
    // would equal the handle of an owner not created yet.
    return transientFor != nullptr && owner.GetHandle() != nullptr &&
           transientFor(window.GetHandle()) == static_cast<void*>(owner.GetHandle());
}

bool pumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) {
            // One last look: the condition may have come true since the loop tested it. The time
            // is checked between turns, so a handler that blocks is not cut short.
            return condition();
        }
        wxTheApp->ProcessPendingEvents();
        // Queued events went above, GTK's own go here; true makes a nested call return quietly
        // where it would otherwise assert.
        wxTheApp->Yield(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

void pumpFor(std::chrono::milliseconds time)
{
    pumpUntil([] { return false; }, time);
}

void clickButton(wxWindow& window, int id)
{
    wxWindow* button = window.FindWindow(id);
    ASSERT_NE(button, nullptr) << "no button " << id;
    // The event below goes straight to the handlers, which a disabled state would not stop.
    ASSERT_TRUE(button->IsEnabled()) << "button " << id << " is disabled";
    wxCommandEvent click(wxEVT_BUTTON, id);
    click.SetEventObject(button);
    button->ProcessWindowEvent(click);
}

void pressKey(wxWindow& window, int key)
{
    wxUIActionSimulator keyboard;
    const wxRect area = window.GetScreenRect();
    keyboard.MouseMove(area.x + area.width / 2, area.y + area.height / 2);
    // Without this pause the key could reach the window the pointer is leaving.
    pumpFor(std::chrono::milliseconds(50));
    // Returns once the key is sent; callers pump until its effect shows.
    keyboard.Char(key);
}

void openStatusItemMenu(wxTaskBarIcon& item, const std::function<void()>& inside)
{
    // Shared with the callback, which runs late when the menu never showed.
    const auto open = std::make_shared<bool>(true);
    const auto ranInside = std::make_shared<bool>(false);
    // Queued before the click, because ProcessEvent does not return while the menu is open; the
    // menu's own loop picks the callback up.
    wxTheApp->CallAfter([open, ranInside, inside] {
        if (*open) {
            *ranInside = true;
            inside();
        }
    });
    // The hang limit. Nothing but the program closes the menu once it has
    // quit (keys no longer reach it): the test process ends, with its
    // failures.
    wxTimer limit;
    limit.Bind(wxEVT_TIMER, [](wxTimerEvent&) {
        ADD_FAILURE() << "the status item's menu is still open";
        exitWithTheChildsFailures();
    });
    limit.StartOnce(30000);
    wxTaskBarIconEvent click(wxEVT_TASKBAR_LEFT_DOWN, &item);
    item.ProcessEvent(click);
    *open = false;
    // open is false by now, so a callback still queued will not run inside after this function has
    // returned.
    EXPECT_TRUE(*ranInside) << "the status item's menu did not show";
}

void exitWithTheChildsFailures()
{
    const ::testing::TestResult& result = *::testing::UnitTest::GetInstance()->current_test_info()->result();
    for (int part = 0; part < result.total_part_count(); ++part) {
        const ::testing::TestPartResult& failure = result.GetTestPartResult(part);
        if (failure.failed()) {
            std::fprintf(stderr, "%s:%d: %s\n", failure.file_name() ? failure.file_name() : "",
                         failure.line_number(), failure.message());
        }
    }
    // _exit flushes no stdio buffers.
    std::fflush(stderr);
    ::_exit(result.Failed() ? 1 : 0);
}

void saveScreenshot(wxWindow& window, const std::string& name)
{
    window.Raise();
    window.Update();
    // The picture is read from the screen, so the window has to be in front and painted first.
    pumpFor(std::chrono::milliseconds(150));
    const wxString folder = Z2_GUI_SCREENSHOT_DIR;
    wxFileName::Mkdir(folder, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    const std::string path = (folder + "/" + wxString::FromUTF8(name) + ".png").utf8_string();
    EXPECT_TRUE(saveScreenArea(window.GetScreenRect(), path)) << path;
}

ModalScript::ModalScript(std::vector<Step> steps) : m_steps(std::move(steps))
{
    Register();
}

ModalScript::~ModalScript()
{
    Unregister();
    EXPECT_EQ(m_stepsTaken, m_steps.size()) << "dialogs expected but never shown";
}

int ModalScript::Enter(wxDialog* dialog)
{
    // The generic message box comes here twice: first before it has built
    // its window, then as any dialog does.
    if (dialog->GetHandle() == nullptr) {
        // wxID_NONE lets the dialog go on; another value becomes ShowModal's result without the
        // dialog being shown.
        return wxID_NONE;
    }
    ++m_shown;
    if (m_stepsTaken >= m_steps.size()) {
        ADD_FAILURE() << "unexpected dialog \"" << dialog->GetTitle().utf8_string() << "\"";
        return wxID_CANCEL;
    }
    // Counted before it runs, so a second dialog opened by the step takes the following one.
    Step step = m_steps[m_stepsTaken++];
    // Enter is called before the modal loop starts; CallAfter moves the step into that loop.
    dialog->CallAfter([dialog, step] {
        pumpUntil([dialog] { return dialog->IsShownOnScreen(); });
        step(*dialog);
        if (dialog->IsModal()) {
            ADD_FAILURE() << "the step left dialog \"" << dialog->GetTitle().utf8_string() << "\" open";
            dialog->EndModal(wxID_CANCEL);
        }
    });
    return wxID_NONE;
}

}  // namespace z2guitest

// LeakSanitizer looks this function up by its unmangled name and reads the suppressions from the
// text it returns.
extern "C" const char* __lsan_default_suppressions()
{
    return z2guitest::desktopLeakSuppressions();
}
