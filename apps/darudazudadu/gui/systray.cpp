#include "apps/darudazudadu/gui/systray.h"

#include "apps/darudazudadu/gui/darudazudadugui.h"
#include "apps/darudazudadu/gui/gtkcall.h"
#include "apps/darudazudadu/gui/mainframe.h"
#include "libs/base/log.h"

#include <wx/artprov.h>
#include <wx/menu.h>

#include <memory>

namespace {

wxMenuItem* entry(wxMenu& menu, int id, const wxString& label, const char* art)
{
    auto* item = new wxMenuItem(&menu, id, label, wxEmptyString, wxITEM_NORMAL);
    if (art != nullptr) {
        item->SetBitmap(wxBitmap(wxArtProvider::GetIcon(art, wxART_OTHER)));
    }
    return menu.Append(item);
}

// Takes a shown popup menu off the screen, as Escape would: the loop that
// shows it then returns. Without GTK's call the menu stays, and Quit
// reports a nested loop that it could not end.
void closePopupMenu(wxMenu& menu)
{
    static const auto popdown = gtkCall<void (*)(void*)>("gtk_menu_popdown");
    if (popdown != nullptr) {
        popdown(menu.m_menu);
    }
}

}  // namespace

NuvoraSystrayIcon::NuvoraSystrayIcon(wxTaskBarIconType kind)
    : wxTaskBarIcon(wxTBI_DEFAULT_TYPE), m_statusItem(kind == wxTBI_CUSTOM_STATUSITEM)
{
    Bind(wxEVT_MENU, &NuvoraSystrayIcon::OnMenuStop, this, wxID_EXIT);
    Bind(wxEVT_MENU, &NuvoraSystrayIcon::OnMenuLogs, this, menuLogsId);
    Bind(wxEVT_MENU, &NuvoraSystrayIcon::OnMenuConf, this, menuSettingsId);
    Bind(wxEVT_MENU, &NuvoraSystrayIcon::OnAbout, this, wxID_ABOUT);
    // GTK reports the press of a click on the icon, not its release. The
    // right click and the keyboard's menu key come as wxEVT_TASKBAR_CLICK,
    // which the base class would answer with a menu of its own, in a loop
    // that nothing marks: bound here, that handler never runs.
    Bind(wxEVT_TASKBAR_LEFT_UP, &NuvoraSystrayIcon::OnMenuRequest, this);
    Bind(wxEVT_TASKBAR_LEFT_DOWN, &NuvoraSystrayIcon::OnMenuRequest, this);
    Bind(wxEVT_TASKBAR_CLICK, &NuvoraSystrayIcon::OnMenuRequest, this);
}

wxMenu* NuvoraSystrayIcon::CreatePopupMenu()
{
    auto* menu = new wxMenu;
    entry(*menu, menuSettingsId, _("MENU_SETTINGS"), "nuvora-config");
    entry(*menu, menuLogsId, _("MENU_LOGS"), "nuvora-logs")->Enable(false);
    menu->AppendSeparator();
    entry(*menu, wxID_ABOUT, wxEmptyString, nullptr);
    if (m_statusItem) {
        entry(*menu, wxID_EXIT, wxEmptyString, "nuvora-stop");
    }
    return menu;
}

void NuvoraSystrayIcon::OnMenuRequest(wxTaskBarIconEvent&)
{
    // The menu runs an event loop of its own, in which Quit may come (a
    // signal, say): the frame, which owns this item, stays until the menu
    // has returned, and Quit closes the menu.
    const std::unique_ptr<wxMenu> menu(CreatePopupMenu());
    const auto nested = mainhiddenframe->nestedLoop([&menu] { closePopupMenu(*menu); });
    PopupMenu(menu.get());
}

void NuvoraSystrayIcon::OnMenuConf(wxCommandEvent&)
{
    mainhiddenframe->showConfigurationDialogModal(nullptr);
}

void NuvoraSystrayIcon::OnMenuLogs(wxCommandEvent&)
{
    mainhiddenframe->showLogs();
}

void NuvoraSystrayIcon::OnAbout(wxCommandEvent&)
{
    mainhiddenframe->showAbout();
}

void NuvoraSystrayIcon::OnMenuStop(wxCommandEvent&)
{
    z2iveroded::log(z2iveroded::LOG_TRACE, "NuvoraSystrayIcon", "OnMenuStop", "Quitting from the status item's menu");
    mainhiddenframe->stop();
}
