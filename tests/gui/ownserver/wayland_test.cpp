// The client program on a Wayland session, started as the desktop starts
// it there: WAYLAND_DISPLAY, and DISPLAY where the session has Xwayland
// too, no GDK_BACKEND. Each case has a compositor of its own (weston over
// an Xvfb of its own, waylandcompositor.h), with and without Xwayland. The
// client runs on Xwayland where it is there (its windows are X windows
// there) and on Wayland alone otherwise (its windows are Wayland surfaces,
// which the protocol's trace, WAYLAND_DEBUG, names). The keys a person
// gives reach it through the compositor. Whatever ends it, the run ends:
// a tunnel's module is stopped and the lock is gone.
#include "apps/darudazudadu/gui/darudazudadugui.h"
#include "tests/darudazudadu/fixture/modulekit.h"
#include "tests/gui/ownserver/scene.h"
#include "tests/support/childrerun.h"
#include "tests/support/eventually.h"
#include "tests/support/waylandcompositor.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace z2guitest;
using z2test::eventually;
using Session = z2test::WaylandCompositor::Xwayland;

std::string madeFolder(const std::string& path)
{
    ::mkdir(path.c_str(), 0700);
    return path;
}

// The Wayland surface (wl_surface@<n>) of the last toplevel given that
// title in the protocol's trace (WAYLAND_DEBUG), as the client made it:
//   xdg_wm_base@5.get_xdg_surface(new id xdg_surface@30, wl_surface@27)
//   xdg_surface@30.get_toplevel(new id xdg_toplevel@31)
//   xdg_toplevel@31.set_title("Error")
// and where its title stands in the trace; none while it has none.
struct TitledSurface {
    std::string surface;
    std::string toplevel;
    std::string::size_type titledAt;
};

std::optional<TitledSurface> titledSurface(const std::string& trace, const std::string& title)
{
    std::smatch found;
    const std::regex titled("(xdg_toplevel@[0-9]+)\\.set_title\\(\"" + title + "\"\\)");
    std::optional<std::pair<std::string, std::string::size_type>> toplevel;
    for (auto at = trace.cbegin(); std::regex_search(at, trace.cend(), found, titled); at = found[0].second) {
        toplevel.emplace(found[1].str(), static_cast<std::string::size_type>(found[0].first - trace.cbegin()));
    }
    if (!toplevel) {
        return std::nullopt;
    }
    // The creations before the title: an id may serve again once freed.
    const std::string before = trace.substr(0, toplevel->second);
    std::optional<std::string> xdgSurface;
    const std::regex madeToplevel("(xdg_surface@[0-9]+)\\.get_toplevel\\(new id " + toplevel->first + "\\)");
    for (auto at = before.cbegin(); std::regex_search(at, before.cend(), found, madeToplevel); at = found[0].second) {
        xdgSurface = found[1].str();
    }
    if (!xdgSurface) {
        return std::nullopt;
    }
    std::optional<std::string> surface;
    const std::regex madeXdgSurface("get_xdg_surface\\(new id " + *xdgSurface + ", (wl_surface@[0-9]+)\\)");
    for (auto at = before.cbegin(); std::regex_search(at, before.cend(), found, madeXdgSurface);
         at = found[0].second) {
        surface = found[1].str();
    }
    if (!surface) {
        return std::nullopt;
    }
    return TitledSurface{*surface, toplevel->first, toplevel->second};
}

// Whether the trace shows the keyboard given to that toplevel after its
// title, and not taken from it since: the compositor's wl_keyboard events
//   wl_keyboard@19.enter(2811, wl_surface@27, array[0])
//   wl_keyboard@19.leave(2815, wl_surface@27)
bool waylandWindowFocused(const std::string& trace, const std::string& title)
{
    const std::optional<TitledSurface> window = titledSurface(trace, title);
    if (!window) {
        return false;
    }
    const std::regex keyboard("wl_keyboard@[0-9]+\\.(enter|leave)\\([0-9]+, " + window->surface + "[,)]");
    bool focused = false;
    std::smatch found;
    for (auto at = trace.cbegin() + static_cast<std::ptrdiff_t>(window->titledAt);
         std::regex_search(at, trace.cend(), found, keyboard); at = found[0].second) {
        focused = found[1] == "enter";
    }
    return focused;
}

// Whether the trace shows that toplevel gone since its title.
bool waylandWindowClosed(const std::string& trace, const std::string& title)
{
    const std::optional<TitledSurface> window = titledSurface(trace, title);
    return window && trace.find(window->toplevel + ".destroy()", window->titledAt) != std::string::npos;
}

class WaylandScene {
public:
    // With a tray, a host for status items on Xwayland.
    WaylandScene(Gateway gateway, Session session, bool tray = false)
        : m_gateway(gateway, m_scope), m_compositor(madeFolder(m_scope.home() / "compositor"), session),
          m_wayland("WAYLAND_DISPLAY", m_compositor.socket().c_str()),
          m_runtime("XDG_RUNTIME_DIR", m_compositor.runtimeFolder().c_str()),
          m_display("DISPLAY", session == Session::With ? m_compositor.xwaylandDisplay().c_str() : nullptr),
          m_trace("WAYLAND_DEBUG", "client"), m_session(session)
    {
        if (tray) {
            m_tray.reset(new TrayHost);
        }
        m_client.reset(new ClientProgram(m_gateway.url(), madeFolder(m_scope.home() / "client")));
    }
    WaylandScene(const WaylandScene&) = delete;
    WaylandScene& operator=(const WaylandScene&) = delete;

    ClientProgram& client() { return *m_client; }
    const GatewayScene& gateway() const { return m_gateway; }
    std::string output() const { return z2test::fileText(m_scope.home() / "client/client.out"); }
    void killCompositor() { m_compositor.kill(); }
    // Keys for the window that has the keyboard: on Xwayland, XTEST keys
    // of its own, which reach the X window of its input focus whichever
    // surface the compositor's seat favours.
    bool pressKeys(const std::vector<std::string>& keys) const
    {
        if (m_session == Session::Without) {
            return m_compositor.pressKeys(keys);
        }
        std::vector<std::string> arguments{"key", "--delay", "100"};
        arguments.insert(arguments.end(), keys.begin(), keys.end());
        return z2test::xdotoolOn(m_compositor.xwaylandDisplay(), arguments).has_value();
    }

    // Presses the keys for the focused window of that title until it is
    // gone, as a person presses a key again that did nothing.
    bool pressKeysUntilClosed(const std::string& title, const std::vector<std::string>& keys) const
    {
        return eventually([&] {
            return pressKeys(keys) && eventually([&] { return windowClosed(title); }, 3s);
        });
    }

    bool windowClosed(const std::string& title) const
    {
        if (m_session == Session::Without) {
            return waylandWindowClosed(output(), title);
        }
        return !xWindowFocused(title);
    }

    // The client's window of that title shows and has the keyboard: an X
    // window of Xwayland's, or a Wayland surface.
    bool windowFocused(const std::string& title) const
    {
        if (m_session == Session::Without) {
            return eventually([&] { return waylandWindowFocused(output(), title); });
        }
        // The X window, activated as a person's click does should the
        // compositor have given the keyboard to another. (GDK's leader
        // window of the process may carry the title too.)
        return eventually([&] {
            if (xWindowFocused(title)) {
                return true;
            }
            z2test::xdotoolOn(m_compositor.xwaylandDisplay(), {"search", "--onlyvisible", "--pid",
                                                               std::to_string(m_client->pid()), "--name",
                                                               "^" + title + "$", "windowactivate", "%@"});
            return false;
        });
    }

private:
    // Whether the X input focus is on the client's window of that title.
    bool xWindowFocused(const std::string& title) const
    {
        const std::string display = m_compositor.xwaylandDisplay();
        const std::string focus = z2test::xdotoolOn(display, {"getwindowfocus"}).value_or("");
        return !focus.empty() && z2test::xdotoolOn(display, {"getwindowname", focus}) == title &&
               z2test::xdotoolOn(display, {"getwindowpid", focus}) == std::to_string(m_client->pid());
    }

    z2test::ControllerScope m_scope;
    GatewayScene m_gateway;
    z2test::WaylandCompositor m_compositor;
    const z2test::ScopedEnv m_wayland;
    const z2test::ScopedEnv m_runtime;
    const z2test::ScopedEnv m_display;
    const z2test::ScopedEnv m_trace;
    const Session m_session;
    std::unique_ptr<TrayHost> m_tray;
    std::unique_ptr<ClientProgram> m_client;
};

class WaylandSession : public ::testing::TestWithParam<Session> {
protected:
    void expectTheRunEnded(WaylandScene& scene, const std::set<int>& statuses, const std::string& line)
    {
        const int status = scene.client().waitForExit(30s);
        EXPECT_EQ(statuses.count(status), 1u) << status << "\n" << log() << scene.output();
        EXPECT_NE(::access(scene.client().lockPath().c_str(), F_OK), 0) << "the lock file is left";
        EXPECT_TRUE(line.empty() || logged(line)) << log();
        const std::string text = log();
        EXPECT_EQ(text.empty() ? '\0' : text.back(), '\n') << "the last line is cut";
    }

    void tunnelRunning(WaylandScene& scene)
    {
        if (!z2test::canSignModules()) {
            GTEST_SKIP() << "this build has no key to sign the test modules with";
        }
        ASSERT_TRUE(eventually([&] { return scene.gateway().journalled("DllGetErrors2"); })) << log();
    }
};

// The connection-error dialog shows, on the display that the program
// chose, and each way out of it ends the program in order: its Quit
// button, SIGTERM, and Escape, which leaves the program idle without a
// place for its status item (no tray on either), so that it ends as Quit
// does.
TEST_P(WaylandSession, TheErrorDialogShowsAndEachWayOutOfItEndsTheProgram)
{
    const struct {
        const char* name;
        std::function<bool(WaylandScene&)> leave;
        const char* line;
    } ways[] = {
        // From Retry, which has the first focus, to Quit.
        {"Quit", [](WaylandScene& scene) { return scene.pressKeys({"Tab", "space"}); }, ""},
        {"SIGTERM",
         [](WaylandScene& scene) {
             scene.client().signal(SIGTERM);
             return true;
         },
         "Quitting on signal 15"},
        {"Escape", [](WaylandScene& scene) { return scene.pressKeysUntilClosed("Error", {"Escape"}); },
         "Quitting: no status item can show"},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        WaylandScene scene(Gateway::Refusing, GetParam());
        ASSERT_TRUE(scene.windowFocused("Error")) << log() << scene.output();
        ASSERT_TRUE(way.leave(scene));
        expectTheRunEnded(scene, {0}, way.line);
    }
}

TEST_P(WaylandSession, SigtermStopsTheTunnelsModule)
{
    WaylandScene scene(Gateway::Tunnel, GetParam());
    tunnelRunning(scene);
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    scene.client().signal(SIGTERM);
    expectTheRunEnded(scene, {0, clientThreadLeftExitStatus}, "Quitting on signal 15");
    EXPECT_TRUE(scene.gateway().journalled("DllStop2")) << "the tunnel's module was not stopped";
    EXPECT_TRUE(logged("Run stopped")) << log();
}

// The compositor killed under a tunnel, as a crash does: on Wayland alone
// GDK would end the process at once; the program stops the module first.
// With Xwayland the X server goes with it.
TEST_P(WaylandSession, TheCompositorsLossStopsTheTunnelsModuleAndFreesTheLock)
{
    WaylandScene scene(Gateway::Tunnel, GetParam());
    tunnelRunning(scene);
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    scene.killCompositor();
    expectTheRunEnded(scene, {displayLostExitStatus, clientThreadLeftExitStatus}, "Quitting: the display is gone");
    EXPECT_TRUE(scene.gateway().journalled("DllStop2")) << "the tunnel's module was not stopped";
    EXPECT_TRUE(logged("Run stopped")) << log();
}

// Why the program takes Xwayland where the session has it: its status item
// docks in an X tray there, and the program idles with it once the error
// dialog is closed. (The tray's pointer clicks, which XTEST cannot give on
// Xwayland, are left to the tests on X.)
TEST(XwaylandSession, TheStatusItemDocksInAnXTray)
{
    WaylandScene scene(Gateway::Refusing, Session::With, true);
    ASSERT_TRUE(scene.windowFocused("Error")) << log() << scene.output();
    ASSERT_TRUE(scene.pressKeysUntilClosed("Error", {"Escape"}));
    ASSERT_TRUE(eventually([&] { return statusItemDocked(scene.client().pid()); })) << log();
    scene.client().signal(SIGTERM);
    EXPECT_EQ(scene.client().waitForExit(30s), 0) << log() << scene.output();
    EXPECT_NE(::access(scene.client().lockPath().c_str(), F_OK), 0) << "the lock file is left";
    EXPECT_TRUE(logged("Quitting on signal 15")) << log();
}

INSTANTIATE_TEST_SUITE_P(Compositor, WaylandSession, ::testing::Values(Session::Without, Session::With),
                         [](const ::testing::TestParamInfo<Session>& info) {
                             return info.param == Session::With ? "WithXwayland" : "WaylandAlone";
                         });

}  // namespace
