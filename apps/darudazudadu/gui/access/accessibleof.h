// The accessible objects through which GTK's accessibility bridge shows the
// program's windows and controls to a screen reader. GTK's call is found at
// run time (gtkcall.h); without it, or before a window exists, there is
// none, and the units that use them do nothing.
#pragma once

typedef struct _AtkObject AtkObject;
class wxWindow;

// The top-level window's own (a dialog's, a frame's).
AtkObject* windowAccessible(wxWindow& window);
// The control's: that of the widget that takes its focus and its input (a
// field's entry, a list's table), which a screen reader reads.
AtkObject* controlAccessible(wxWindow& control);
