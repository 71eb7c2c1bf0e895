// The monitors as the X server tells them now (RandR 1.5 monitors, the
// desktop's work area from _NET_WORKAREA). GTK's own picture of them, which
// wxDisplay reads, can stay behind: a change made in one step that moves,
// adds and makes primary a monitor at once (a laptop docked) may leave it
// with the state of the first of those moves. In GTK's logical pixels, as
// wxWidgets places windows. On a display that is no X server (Wayland)
// there are none: the caller then takes GTK's monitors (wxDisplay).
#pragma once

#include <wx/gdicmn.h>

#include <vector>

struct XMonitor {
    // The monitor's area less what the desktop keeps for its panels.
    wxRect workArea;
    bool primary;
};

// The monitors of the program's X display, read afresh; none where the
// display is no X server (said once in the log) or its server has no
// RandR 1.5.
std::vector<XMonitor> xMonitors();
