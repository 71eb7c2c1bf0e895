// What a screen reader is told of a top-level window as it shows: its role
// (GTK shows every window as a frame, which a screen reader reads as a
// plain window), its name and its description, which it reads with the
// name as the window opens.
#pragma once

#include <wx/string.h>

class wxTopLevelWindow;

enum class WindowRole { Dialog, Alert, Notification };

// The window keeps its title as its name unless another is given.
void exposeWindow(wxTopLevelWindow& window, WindowRole role, const wxString& description,
                  const wxString& name = wxString());
// True once the window has been given a role of its own.
bool windowExposed(wxTopLevelWindow& window);
