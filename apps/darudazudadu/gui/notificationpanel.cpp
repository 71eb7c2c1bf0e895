#include "apps/darudazudadu/gui/notificationpanel.h"

#include "apps/darudazudadu/gui/access/announcement.h"
#include "apps/darudazudadu/gui/access/windowexposure.h"
#include "apps/darudazudadu/gui/screens/screenareas.h"
#include "apps/darudazudadu/gui/screens/screenfit.h"
#include "libs/base/log.h"

#include <wx/graphics.h>
#include <wx/regex.h>

#include <algorithm>

namespace {

const unsigned fadeMilliseconds = 10;

struct VpnRule {
    const char* prefix;
    const char* key;
    bool animating;
};

// Tried in order; the "connected" row is handled apart for its address.
const VpnRule vpnRules[] = {
    {"init", "VPN_INIT", true},
    {"authenticating", "VPN_AUTHENTICATING", true},
    {"reconnecting", "VPN_RECONNECTING", true},
    {"getconfig", "VPN_GETCONFIG", true},
    {"authError", "VPN_AUTHERROR", false},
};

wxString connectedText(const wxString& status)
{
    wxRegEx address("ip=(.*)", wxRE_EXTENDED);
    if (address.Matches(status)) {
        return wxString::Format(wxGetTranslation("VPN_GIVENIP %s"), address.GetMatch(status, 1));
    }
    return wxGetTranslation("VPN_CONNECTED");
}

// The text that the window now shows, in the log and to a screen reader,
// by the row that shows it. Announced from the event loop: the
// accessibility bridge registers the program from there, and drops what is
// announced before (the first status comes before the loop runs).
void tellShown(const char* method, wxWindow& row, const wxString& text)
{
    const wxScopedCharBuffer bytes = text.utf8_str();
    z2iveroded::log(z2iveroded::LOG_TRACE, "DarudaZudaduNotificationPanel", method,
                    "Shows: " + z2iveroded::String(bytes.data(), static_cast<unsigned int>(bytes.length())));
    wxWindow* const shownBy = &row;
    row.CallAfter([shownBy, text] { announce(*shownBy, text); });
}

}  // namespace

VpnStatusView vpnStatusView(const wxString& status)
{
    for (const VpnRule& rule : vpnRules) {
        if (status.StartsWith(rule.prefix)) {
            return {true, wxGetTranslation(rule.key), rule.animating};
        }
    }
    if (status.StartsWith("connected")) {
        return {true, connectedText(status), false};
    }
    if (status.empty()) {
        return {true, wxGetTranslation("VPN_STOPPED"), false};
    }
    return {false, wxString(), false};
}

int notificationWidth(int bestWidth, int minimumWidth)
{
    if (bestWidth > minimumWidth) {
        return bestWidth - bestWidth % 100 + 100;
    }
    return bestWidth;
}

wxPoint notificationPosition(const wxRect& clientArea, int width)
{
    return wxPoint(std::max(clientArea.x, clientArea.x + clientArea.width - 1 - width), clientArea.y);
}

DarudaZudaduNotificationPanel::DarudaZudaduNotificationPanel(wxWindow* parent)
    : NotificationPanel(parent, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(341, 129),
                        wxSIMPLE_BORDER | wxSTAY_ON_TOP | wxFRAME_SHAPED | wxFRAME_NO_TASKBAR),
      m_timer(this), m_screens([this] { print(false); })
{
    m_timer.Start(tickMilliseconds);
    Bind(wxEVT_TIMER, &DarudaZudaduNotificationPanel::onTimer, this, m_timer.GetId());
    Bind(wxEVT_LEFT_UP, &DarudaZudaduNotificationPanel::onClick, this);
    // Named by its title row: the window has no title of its own.
    exposeWindow(*this, WindowRole::Notification, wxString(), m_title->GetLabelText());
    print(true);
}

void DarudaZudaduNotificationPanel::setPluginStatus(const wxString& text)
{
    if (!m_lastVpnStatus.empty()) {
        return;
    }
    m_notifying = true;
    m_connectedUnlogged = false;
    m_vpnStatus->Hide();
    m_vpnIcon->Hide();
    m_pluginStatus->SetLabel(text);
    tellShown("setPluginStatus", *m_pluginStatus, text);
    print(false);
    ShowWithEffect(wxSHOW_EFFECT_BLEND, fadeMilliseconds);
    ClearBackground();
    m_ticks = 0;
    m_timer.Start(tickMilliseconds);
}

void DarudaZudaduNotificationPanel::onVpnStatus(wxThreadEvent& event)
{
    const wxString status = event.GetString();
    if (status == m_lastVpnStatus) {
        return;
    }
    if (m_notifying) {
        m_notifying = false;
        showVpnRow();
    }
    m_lastVpnStatus = status;
    const VpnStatusView view = vpnStatusView(status);
    if (view.matched) {
        m_vpnText = view.text;
        m_animating = view.animating;
    }
    ShowWithEffect(wxSHOW_EFFECT_BLEND, fadeMilliseconds);
    m_dots = 0;
    m_vpnStatus->SetLabel(m_vpnText);
    // Top row first: the window shows both at once.
    if (m_connectedUnlogged) {
        m_connectedUnlogged = false;
        tellShown("onVpnStatus", *m_pluginStatus, m_pluginStatus->GetLabel());
    }
    tellShown("onVpnStatus", *m_vpnStatus, m_vpnText);
    print(false);
    ClearBackground();
    if (m_animating && !m_timer.IsRunning()) {
        m_timer.Start(tickMilliseconds);
    }
}

void DarudaZudaduNotificationPanel::onTimer(wxTimerEvent&)
{
    updateVpnStatus();
    if (m_notifying && ++m_ticks >= pluginStatusTicks) {
        m_notifying = false;
        Show(false);
        showVpnRow();
    }
    // A tick with nothing to animate or hide would only wake the program.
    if (!m_animating && !m_notifying) {
        m_timer.Stop();
    }
}

void DarudaZudaduNotificationPanel::updateVpnStatus()
{
    if (!m_animating) {
        return;
    }
    m_dots = (m_dots + 1) % 4;
    m_vpnStatus->SetLabel(m_vpnText + wxString('.', m_dots));
    print(false);
    ClearBackground();
}

void DarudaZudaduNotificationPanel::onClick(wxMouseEvent&)
{
    Show(false);
}

void DarudaZudaduNotificationPanel::print(bool force)
{
    const wxRect area = primaryWorkArea();
    // Rows shown or hidden and texts changed since the last layout count.
    Layout();
    wxSize best = GetBestSize();
    if (best.x > area.width || best.y > area.height) {
        fitWithin(*this, area);
        best = GetBestSize();
    }
    const wxSize wanted(std::min(notificationWidth(best.x, GetMinWidth()), area.width),
                        std::min(best.y, area.height));
    const wxSize current = GetSize();
    const bool fits = current.x <= area.width && current.y <= area.height;
    if (force || !fits || current.x < wanted.x || current.y < wanted.y) {
        SetSize(wanted);
        wxGraphicsPath outline = wxGraphicsRenderer::GetDefaultRenderer()->CreatePath();
        outline.AddRoundedRectangle(0, 0, wanted.x, wanted.y, 10.0);
        SetShape(outline);
    }
    Move(notificationPosition(area, GetSize().x));
}

void DarudaZudaduNotificationPanel::showVpnRow()
{
    m_vpnStatus->Show();
    m_vpnIcon->Show();
    m_pluginStatus->SetLabel(wxGetTranslation("Connected"));
    // Logged once the window shows it, with the tunnel's text: the window
    // may be hidden now.
    m_connectedUnlogged = true;
}
