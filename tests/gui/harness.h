// What the user-interface tests share: a /tmp of the test process's own
// (tests/support/suite/privatetmpsuite.cpp: the tests refuse to run
// without one), wxWidgets started once per test process against the X
// server of DISPLAY (the "gui" suite under xvfb-run: wxenvironment.cpp;
// a suite with X servers of its own starts it in a child), bounded event pumping,
// scripted answers to modal dialogs, and screenshots saved into the build
// tree for a reviewer. A wxWidgets assertion fails the running test.
#pragma once

#include <wx/dialog.h>
#include <wx/menu.h>
#include <wx/modalhook.h>
#include <wx/taskbar.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace z2guitest {

// Starts wxWidgets in this process with the program's application class and
// pictures, against the X server of DISPLAY, with an event loop active;
// stopWxWidgets ends it. Once a process.
void startWxWidgets();
void stopWxWidgets();

// Runs the event loop until the condition holds or the time is up; returns
// the condition's last value.
bool pumpUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds limit = std::chrono::milliseconds(30000));
// Runs the event loop for the given time.
void pumpFor(std::chrono::milliseconds time);

// Sends a click of the button with the given identifier inside window.
void clickButton(wxWindow& window, int id);
// Presses and releases a key through the X server, with the pointer over
// the window (the test display has no window manager: keys go to the
// window under the pointer).
void pressKey(wxWindow& window, int key);

// Opens the status item's menu through the item's own handler of a click on
// it, and runs `inside` in the menu's own event loop, the menu on screen;
// returns once that loop has returned. A menu that does not show fails the
// test; one still open after 30 s ends the test process with its failures
// (exitWithTheChildsFailures).
void openStatusItemMenu(wxTaskBarIcon& item, const std::function<void()>& inside);

// True when the system keeps the window in front of the owner (GTK's
// transient-for relation, which window managers honour).
bool keptInFrontOf(const wxWindow& window, const wxWindow& owner);

// Ends a child process of a death test, whose own failures gtest does not
// report: they go to the standard error, which the parent shows; the exit
// status is 1 after a failure, else 0.
[[noreturn]] void exitWithTheChildsFailures();

// Saves an area of the screen as a PNG file; false when it cannot be read.
bool saveScreenArea(const wxRect& area, const std::string& path);

// The screen area of a popup menu while it shows: the window that the
// system pops up for it; empty when there is none on screen.
wxRect screenRect(const wxMenu& menu);

// Saves the screen area of a shown window as <build>/gui-screenshots/<name>.png.
void saveScreenshot(wxWindow& window, const std::string& name);

// Answers the modal dialogs shown while it lives, one step per dialog in
// order. A step runs inside the dialog's own modal loop, with the dialog on
// screen, and must end it (EndModal, or a click on a button that does). A
// dialog beyond the script, or one that a step leaves open, fails the test
// and is ended with wxID_CANCEL.
class ModalScript : public wxModalDialogHook {
public:
    using Step = std::function<void(wxDialog&)>;

    explicit ModalScript(std::vector<Step> steps);
    ~ModalScript() override;
    ModalScript(const ModalScript&) = delete;
    ModalScript& operator=(const ModalScript&) = delete;

    // Dialogs entered so far.
    size_t shown() const { return m_shown; }

protected:
    int Enter(wxDialog* dialog) override;

private:
    std::vector<Step> m_steps;
    size_t m_shown = 0;
    size_t m_stepsTaken = 0;
};

}  // namespace z2guitest
