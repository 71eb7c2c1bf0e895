// The notification window: a small borderless panel with round corners that
// stays on top in the top-right corner of the primary monitor. A plug-in status
// (loading, downloading, host checking) shows for two timer ticks, then the
// window hides itself. Once the tunnel reports, its status texts replace the
// plug-in statuses: each new one shows the window with a translated text,
// animated with dots while the tunnel is being set up, until the user clicks
// the window. The timer runs only while there are dots to advance or a
// plug-in status to hide. Each text it shows goes to the log as well (TRACE
// "Shows: <text>", without the dots), in the order the window shows them,
// so that the log tells what the user saw: a plug-in status; once the
// tunnel reports, the upper row's "Connected" (the first time the window
// shows it) before the tunnel's text. A status that changes nothing (the
// same one again) logs nothing. A screen reader is told the same texts in
// the same order, each as an announcement, and sees the window as a
// notification named by its title row. Main thread only.
#pragma once

#include "apps/darudazudadu/gui/guielements.h"
#include "apps/darudazudadu/gui/screens/screenwatch.h"

#include <wx/timer.h>

// What a status text of the tunnel makes the window show. `matched` is false
// for a text that no rule knows: the window then keeps its text and its
// animation.
struct VpnStatusView {
    bool matched;
    wxString text;
    bool animating;
};
VpnStatusView vpnStatusView(const wxString& status);

// The width the window takes for its contents' best width: up to the next
// multiple of 100 strictly above it when wider than the minimum, else the
// best width itself.
int notificationWidth(int bestWidth, int minimumWidth);
// The top-left corner that puts a window of that width in the top-right
// corner of the display's client area, never left of the area.
wxPoint notificationPosition(const wxRect& clientArea, int width);

class DarudaZudaduNotificationPanel : public NotificationPanel {
public:
    static constexpr int tickMilliseconds = 1000;
    // Ticks that a plug-in status stays on screen.
    static constexpr unsigned int pluginStatusTicks = 2;

    // Builds the window hidden, sized and placed, with its timer running.
    explicit DarudaZudaduNotificationPanel(wxWindow* parent);

    // Shows a plug-in status, unless the tunnel has reported.
    void setPluginStatus(const wxString& text);
    // The tunnel's status text, carried by the event's string.
    void onVpnStatus(wxThreadEvent& event);
    void onTimer(wxTimerEvent& event);
    void onClick(wxMouseEvent& event);

protected:
    // Advances the dots of an animated VPN text.
    void updateVpnStatus();
    // Sizes the window by notificationWidth and its best height, at most
    // the primary monitor's work area (its texts wrapped to fit), and shapes
    // it: unless forced, only when it must grow or no longer fits. Then
    // places it in the top-right corner of that work area.
    void print(bool force);

    wxTimer m_timer;

private:
    void showVpnRow();

    wxString m_vpnText;
    wxString m_lastVpnStatus;
    int m_dots = 0;
    bool m_animating = false;
    bool m_notifying = false;
    // The upper row says "Connected", which the log has not told yet.
    bool m_connectedUnlogged = false;
    unsigned int m_ticks = 0;
    // Places the window again at each change of the screens.
    ScreenWatch m_screens;
};
