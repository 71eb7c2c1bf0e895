// An X server of the benchmark's own (Xvfb on a display it picks itself,
// so that nothing else draws there) with a system tray on it. It tells when
// a program started on it is shown: its status icon has docked in the tray
// and a top-level window of it is mapped and painted.
#pragma once

#include "tests/support/xserver.h"

#include <X11/Xlib.h>

#include <chrono>
#include <set>
#include <string>

namespace z2bench {

class XSession {
public:
    // Throws std::runtime_error when Xvfb does not start or the tray cannot
    // take its selection.
    XSession();
    ~XSession();
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    // ":<number>", for the DISPLAY of the programs started on it.
    const std::string& display() const { return m_server.display(); }

    // Forgets what earlier programs showed; call before starting the next.
    void forget();
    // True once, since forget(), an icon has docked and a top-level window
    // is painted (its right-hand middle pixel is no longer the black of the
    // empty screen); false when that did not happen within the time.
    bool waitUntilShown(std::chrono::milliseconds within);

private:
    void handle(const XEvent& event);
    void dock(Window icon);
    bool painted(Window window);

    z2test::XServer m_server;
    Display* m_x = nullptr;
    Window m_tray = 0;
    Atom m_opcode = 0;
    Atom m_xembed = 0;
    int m_docked = 0;
    std::set<Window> m_mapped;
};

}  // namespace z2bench
