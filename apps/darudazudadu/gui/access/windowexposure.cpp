/*
 * Writes a window's role, name and description into its ATK accessible object, and reads the role
 * back to tell whether that has been done. Without an accessible object the first function changes
 * nothing and the second answers false.
 */
#include "apps/darudazudadu/gui/access/windowexposure.h"

#include "apps/darudazudadu/gui/access/accessibleof.h"

#include <wx/toplevel.h>

#include <atk/atk.h>

namespace {

AtkRole atkRole(WindowRole role)
{
    switch (role) {
    case WindowRole::Alert:
        return ATK_ROLE_ALERT;
    case WindowRole::Notification:
        return ATK_ROLE_NOTIFICATION;
    case WindowRole::Dialog:
        break;
    }
    return ATK_ROLE_DIALOG;
}

}  // namespace

void exposeWindow(wxTopLevelWindow& window, WindowRole role, const wxString& description, const wxString& name)
{
    AtkObject* accessible = windowAccessible(window);
    if (accessible == nullptr) {
        return;
    }
    atk_object_set_role(accessible, atkRole(role));
    if (!name.empty()) {
        atk_object_set_name(accessible, name.utf8_str());
    }
    atk_object_set_description(accessible, description.utf8_str());
}

bool windowExposed(wxTopLevelWindow& window)
{
    AtkObject* accessible = windowAccessible(window);
    // No flag is kept: the role is the record, since atkRole gives no window the frame role it
    // starts with.
    return accessible != nullptr && atk_object_get_role(accessible) != ATK_ROLE_FRAME;
}
