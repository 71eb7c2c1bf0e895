// A Wayland compositor of the caller's own: Debian's weston on its X11
// backend, over an Xvfb of its own, which gives it a seat (a keyboard and a
// pointer: its headless backend has none, and GTK's dialogs fail without
// one), with Xwayland where asked. Its runtime folder, the XDG_RUNTIME_DIR
// of the programs started on it, lies in the caller's folder with mode
// 0700. Keys that a person gives reach its focused window through its own
// window on that Xvfb (XTEST, as xdotool sends them). The caller runs in a
// /tmp of its own (privatetmp.h): Xwayland's sockets and lock files stay
// there.
#pragma once

#include "tests/support/childprocess.h"
#include "tests/support/xserver.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace z2test {

class WaylandCompositor {
public:
    enum class Xwayland { Without, With };

    // Throws std::runtime_error when weston (or its Xwayland) is not ready
    // within 30 s; its log goes to <folder>/weston.log.
    WaylandCompositor(const std::string& folder, Xwayland xwayland);
    WaylandCompositor(const WaylandCompositor&) = delete;
    WaylandCompositor& operator=(const WaylandCompositor&) = delete;

    // For XDG_RUNTIME_DIR and WAYLAND_DISPLAY.
    const std::string& runtimeFolder() const { return m_runtime; }
    const std::string& socket() const { return m_socket; }
    // ":<number>" of its Xwayland, for DISPLAY; empty without.
    const std::string& xwaylandDisplay() const { return m_xwayland; }

    // Presses each key in turn (xdotool's names: "Escape", "Tab") for the
    // window that has the compositor's keyboard focus; false when that
    // could not be done.
    bool pressKeys(const std::vector<std::string>& keys) const;
    // Ends weston at once, as a crash does: every connection to it breaks.
    void kill();

private:
    // weston's own window on its X server, which takes the keys for it.
    std::optional<std::string> hostWindow() const;

    XServer m_host;
    std::string m_runtime;
    std::string m_socket;
    std::string m_log;
    std::string m_xwayland;
    std::unique_ptr<ChildProcess> m_weston;
};

// Runs xdotool with these arguments on that X display; its output's first
// line once it ended with 0 within 30 s, none otherwise.
std::optional<std::string> xdotoolOn(const std::string& display, const std::vector<std::string>& arguments);

}  // namespace z2test
