// Keeps a window within a work area: no wider nor taller than the area, its
// texts whole and its controls reachable. Long labels (static texts and
// check boxes) break into lines, the widest first, until the window is
// narrow enough: at spaces, and a word wider than the line (a long host
// name) at characters. A dialog whose controls still do not fit gets its
// content in a scrolled area, with every row of its buttons (Settings,
// Retry, Quit; Cancel, Save; Close...) kept below it, in view. A window
// that fits is left as it is. Main thread only.
#pragma once

#include <wx/gdicmn.h>

class wxTopLevelWindow;

// Sizes the window to fit its content within the area (see above); does
// not move it. The window must have a sizer.
void fitWithin(wxTopLevelWindow& window, const wxRect& area);
