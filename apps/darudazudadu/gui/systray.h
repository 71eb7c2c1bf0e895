// The status item: the program's one icon in the desktop's tray (a menu-bar
// status item where the desktop has one). Its menu offers Settings, Logs
// (always disabled), About and, for a status item, Quit; each entry calls the
// main frame through mainhiddenframe, which must be set while the item is
// clicked. Main thread only.
#pragma once

#include <wx/taskbar.h>

class NuvoraSystrayIcon : public wxTaskBarIcon {
public:
    static constexpr int menuLogsId = 10001;
    static constexpr int menuSettingsId = 10002;

    // The main frame asks for wxTBI_CUSTOM_STATUSITEM. Where the desktop has
    // no such kind the icon is a plain tray icon, and the kind asked for is
    // remembered so that the menu is the one of a status item.
    explicit NuvoraSystrayIcon(wxTaskBarIconType kind);

    // The menu's entries, as built for every showing; the caller owns it.
    wxMenu* CreatePopupMenu() override;
    // True when a status item was asked for.
    bool isStatusItem() const { return m_statusItem; }

protected:
    // Every way the menu opens (a left or a right click, the keyboard)
    // comes here, so that Quit finds the menu's loop marked and closes it.
    void OnMenuRequest(wxTaskBarIconEvent& event);
    void OnMenuConf(wxCommandEvent& event);
    void OnMenuLogs(wxCommandEvent& event);
    void OnAbout(wxCommandEvent& event);
    void OnMenuStop(wxCommandEvent& event);

private:
    const bool m_statusItem;
};
