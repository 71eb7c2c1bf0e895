// The windows that other programs show, as the X server of DISPLAY tells
// them: for tests of the client program running as a process of its own.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace z2guitest {

// The titles of the process's top-level windows on screen (those that
// name it in _NET_WM_PID, as GTK's do), in the server's stacking order.
// The test display has no window manager: they are children of the root.
std::vector<std::string> windowTitlesOf(pid_t pid);

}  // namespace z2guitest
