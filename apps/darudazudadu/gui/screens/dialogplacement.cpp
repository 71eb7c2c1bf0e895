/*
 * Sizes and positions modal dialogs on two paths: wxWidgets' modal hook calls Enter just before a
 * dialog shows, and the screen watch calls keepInSight when the monitors change. Both fit the
 * dialog first and move it second, because the position is worked out from the fitted size.
 */
#include "apps/darudazudadu/gui/screens/dialogplacement.h"

#include "apps/darudazudadu/gui/screens/screenareas.h"
#include "apps/darudazudadu/gui/screens/screenfit.h"

#include <wx/dialog.h>

void placeDialog(wxDialog& dialog, const wxWindow* opener)
{
    const wxRect area = opener != nullptr && opener->IsShown() ? workAreaOf(*opener) : primaryWorkArea();
    fitWithin(dialog, area);
    dialog.Move(centredIn(area, dialog.GetSize()));
}

DialogPlacement::DialogPlacement(const wxWindow& anchor, ModalDialogStack& dialogs)
    : m_anchor(anchor), m_dialogs(dialogs), m_watch([this] { keepInSight(); })
{
    Register();
}

DialogPlacement::~DialogPlacement()
{
    Unregister();
}

int DialogPlacement::Enter(wxDialog* dialog)
{
    if (dialog->GetHandle() == nullptr) {
        // wxID_NONE lets ShowModal go on; any other value would become its result and the dialog
        // would not show.
        return wxID_NONE;
    }
    const wxWindow* parent = dialog->GetParent();
    placeDialog(*dialog, parent != nullptr && parent->IsShown() ? parent : &m_anchor);
    return wxID_NONE;
}

void DialogPlacement::keepInSight()
{
    const std::vector<wxRect> areas = workAreas();
    for (wxDialog* dialog : m_dialogs.open()) {
        // A native box has no window of its own to move.
        if (dialog->GetHandle() == nullptr) {
            continue;
        }
        const wxRect now = dialog->GetScreenRect();
        if (whollyOnOne(now, areas)) {
            continue;
        }
        const wxRect area = nearestArea(now, areas);
        fitWithin(*dialog, area);
        // The rectangle is read again because fitWithin may have changed the dialog's size.
        dialog->Move(keptWithin(dialog->GetScreenRect(), area).GetPosition());
    }
}
