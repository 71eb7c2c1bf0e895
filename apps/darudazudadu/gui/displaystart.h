// The display the program starts on: which of GDK's backends it may take,
// and a display that cannot be opened told as an error, before the desktop
// toolkit starts. Without this, wxWidgets, which cannot start GTK there,
// would try to show its complaint in a message box on that very display,
// and GTK ends the process on a trap without naming the display.
#pragma once

// The status of a program whose display cannot be opened.
const int displayNotOpenedExitStatus = 6;

// Tells GDK, before it opens a display, which backends it may take (X11
// first where an X display is there too: see the source), unless the user
// chose them (GDK_BACKEND), as GTK lets the user do.
void allowDisplayBackends();

// Opens the display that the toolkit will take, and closes it again. Where
// none opens, writes one line on the standard error that names the display
// and why, "<program>: cannot open the display ":99": <why>", and ends the
// process with displayNotOpenedExitStatus. Whatever the display servers
// themselves write meanwhile becomes the why of that line. Before the
// toolkit starts, on the main thread.
void exitUnlessTheDisplayOpens(const char* programName);
