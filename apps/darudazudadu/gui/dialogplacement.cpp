/*
 * Centres each modal dialog that already has a window in the client area of the anchor's monitor,
 * through a hook registered for the object's lifetime.
 */
#include "apps/darudazudadu/gui/dialogplacement.h"

#include <wx/dialog.h>
#include <wx/display.h>

wxPoint centredIn(const wxRect& area, const wxSize& size)
{
    return wxPoint(area.x + (area.width - size.x) / 2, area.y + (area.height - size.y) / 2);
}

wxRect screenAreaOf(const wxWindow& window)
{
    const int display = wxDisplay::GetFromWindow(&window);
    return wxDisplay(display == wxNOT_FOUND ? 0u : static_cast<unsigned int>(display)).GetClientArea();
}

DialogPlacement::DialogPlacement(const wxWindow& anchor) : m_anchor(anchor)
{
    Register();
}

DialogPlacement::~DialogPlacement()
{
    Unregister();
}

int DialogPlacement::Enter(wxDialog* dialog)
{
    if (dialog->GetHandle() != nullptr) {
        dialog->Move(centredIn(screenAreaOf(m_anchor), dialog->GetSize()));
    }
    // wxID_NONE lets the dialog open; another value would become ShowModal's result without
    // showing it.
    return wxID_NONE;
}
