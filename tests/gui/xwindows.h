// The windows that other programs show, as the X server of DISPLAY tells
// them, and the keys and clicks a person gives them: for tests of the
// client program running as a process of its own. Keys and clicks go as
// XTEST events (xdotool), keys after the window has the focus: GTK ignores
// keys sent to a window.
#pragma once

#include "tests/support/childprocess.h"

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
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
// Gives the window the input focus and types the text into its focused
// control: an ASCII letter by its key, any other character through GTK's
// own input of a code point (Ctrl+Shift+U, its hexadecimal digits, Space),
// which the program has when started with
// GTK_IM_MODULE=gtk-im-context-simple. Keys of any keyboard's map: a
// character that xdotool puts on a spare key for its press alone is lost
// by a program that reads the keyboard's map after it is taken off again.
// False when that could not be done.
bool typeText(unsigned long window, const std::u32string& text);

// Asks the window to close, as its close box does: the window manager's
// WM_DELETE_WINDOW message (the test display has no window manager to send
// it); false when it could not be sent.
bool closeWindow(unsigned long window);

// A host for status items (trayer) on the X server of DISPLAY, for as long
// as it lives: wxTaskBarIcon::IsAvailable() is true there, and a program's
// status item docks in it.
class TrayHost {
public:
    // Throws std::runtime_error when the host has not taken the screen's
    // tray within 30 s. The options are trayer's ("--height", "48").
    explicit TrayHost(const std::vector<std::string>& options = {});
    TrayHost(const TrayHost&) = delete;
    TrayHost& operator=(const TrayHost&) = delete;

private:
    std::unique_ptr<z2test::ChildProcess> m_host;
};

// The process's status item as a TrayHost shows it; none while the item
// has not docked.
struct StatusItemPicture {
    // The side of the slot that the host gives the item: the smaller of
    // the width and height of the host's window that holds the item's.
    int slot = 0;
    // The larger side of the item's picture: the pixels that differ from
    // the slot's top-left corner.
    int size = 0;
    // The mean square of the steps between neighbouring pixels of the
    // picture, summed over the colour channels. Scaling up spreads an edge
    // over more, smaller steps: a picture scaled up from a smaller one,
    // blurred, has less than one drawn at its size.
    double sharpness = 0;
};
std::optional<StatusItemPicture> statusItemPicture(pid_t pid);

// True while the process's status item shows, docked in a TrayHost.
bool statusItemDocked(pid_t pid);
// Clicks the process's status item, docked in a TrayHost, with the button
// (1 the left, 3 the right), and returns once its menu shows; false when
// the item or the menu did not show within 30 s.
bool clickStatusItem(pid_t pid, int button);
// Clicks the status item (the left button), and once its menu shows,
// presses the keys in it ("Up", "Return"); false when the item or the menu
// did not show within 30 s.
bool chooseInStatusItemMenu(pid_t pid, const std::vector<std::string>& keys);

}  // namespace z2guitest
