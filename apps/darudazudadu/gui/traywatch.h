// While the program is idle with its status item alone to show, watches the
// desktop's place for status items (a tray): where it goes away and does
// not come back within the grace time, nothing of the program is left to
// see or act on, and the program must not live on unseen with its URL's
// lock. A panel that restarts comes back within seconds, and its item with
// it. Main thread only.
#pragma once

#include <wx/timer.h>

#include <functional>

class TrayWatch : private wxTimer {
public:
    static constexpr int tickMilliseconds = 500;
    // Ticks in a row without a tray before the watch gives up: 5 s.
    static constexpr unsigned int graceTicks = 10;

    // `available` tells whether the desktop has a place for the item now;
    // `gone` is called once the place has been missing for the grace time,
    // and the watch then stops. `busy` defers it while it is true (a dialog
    // that the user still has on screen).
    TrayWatch(std::function<bool()> available, std::function<bool()> busy, std::function<void()> gone);
    ~TrayWatch() override;
    TrayWatch(const TrayWatch&) = delete;
    TrayWatch& operator=(const TrayWatch&) = delete;

    // Begins watching, with a full grace; a watch under way goes on.
    void start();
    // One look, as each tick takes (for tests that drive it).
    void look();

private:
    void Notify() override { look(); }

    const std::function<bool()> m_available;
    const std::function<bool()> m_busy;
    const std::function<void()> m_gone;
    unsigned int m_missing = 0;
};
