// A text that a screen reader speaks as it comes, whatever has the focus:
// for a change that the user must hear of in a window that never takes the
// focus (the notification window's statuses).
#pragma once

#include <wx/string.h>

class wxWindow;

// Announced by the control that shows the text.
void announce(wxWindow& source, const wxString& text);
