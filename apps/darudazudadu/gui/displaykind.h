// Which kind of display the desktop toolkit runs on. Xlib, XRandR and the X
// error handlers take an X display alone: under GDK's Wayland backend the
// toolkit's display handle (wxGetX11Display) is a Wayland one, and an X
// call on it crashes. Main thread, once the toolkit has started.
#pragma once

// Whether the toolkit's display is an X server (Xwayland included).
bool onXDisplay();
// Says once in the log, the first time it is called on a display that is
// no X server, what the program does without X.
void sayOnceWhatGoesWithoutX();
