// The windows that other programs show, as the X server of DISPLAY tells
// them, and the keys a person types into them: for tests of the client
// program running as a process of its own. Keys go as XTEST events
// (xdotool), after the window has the focus: GTK ignores keys sent to a
// window.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace z2guitest {

// The titles of the process's top-level windows on screen (those that
// name it in _NET_WM_PID, as GTK's do), in the server's stacking order.
// The test display has no window manager: they are children of the root.
std::vector<std::string> windowTitlesOf(pid_t pid);

// The X id of the process's shown top-level window with that title, once
// one shows within the time; 0 otherwise.
unsigned long waitForWindow(pid_t pid, const std::string& title,
                            std::chrono::milliseconds limit = std::chrono::seconds(30));

// Gives the window the input focus and presses each key in turn (xdotool's
// names: "Escape", "shift+Tab", "Return"); false when that could not be
// done.
bool pressKeys(unsigned long window, const std::vector<std::string>& keys);
// Gives the window the input focus and types the text (UTF-8) into its
// focused control; false when that could not be done.
bool typeText(unsigned long window, const std::string& text);

}  // namespace z2guitest
