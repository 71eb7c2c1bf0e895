// What the user-interface tests share: wxWidgets started once per test
// process against the X server of DISPLAY (the tests run under xvfb-run),
// bounded event pumping, scripted answers to modal dialogs, and screenshots
// saved into the build tree for a reviewer. A wxWidgets assertion fails the
// running test.
#pragma once

#include <wx/dialog.h>
#include <wx/modalhook.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace z2guitest {

// Runs the event loop until the condition holds or the time is up; returns
// the condition's last value.
bool pumpUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds limit = std::chrono::milliseconds(10000));
// Runs the event loop for the given time.
void pumpFor(std::chrono::milliseconds time);

// LeakSanitizer suppressions for the desktop libraries' process-lifetime
// allocations, for this process and for programs it starts.
const char* desktopLeakSuppressions();

// Sends a click of the button with the given identifier inside window.
void clickButton(wxWindow& window, int id);

// Saves an area of the screen as a PNG file; false when it cannot be read.
bool saveScreenArea(const wxRect& area, const std::string& path);

// Saves the screen area of a shown window as <build>/gui-screenshots/<name>.png.
void saveScreenshot(wxWindow& window, const std::string& name);

// Answers the modal dialogs shown while it lives, one step per dialog in
// order. A step runs inside the dialog's own modal loop, with the dialog on
// screen, and must end it (EndModal, or a click on a button that does). A
// dialog beyond the script, or one that a step leaves open, fails the test
// and is ended with wxID_CANCEL. Native message boxes (wxMessageDialog)
// cannot run a step: they are answered with the result of `answerMessage`.
class ModalScript : public wxModalDialogHook {
public:
    using Step = std::function<void(wxDialog&)>;

    explicit ModalScript(std::vector<Step> steps);
    ~ModalScript() override;
    ModalScript(const ModalScript&) = delete;
    ModalScript& operator=(const ModalScript&) = delete;

    // The answer given to native message boxes, after which `messages` holds
    // their message, caption and OK label.
    void answerMessage(int result) { m_messageAnswer = result; }
    struct Message {
        wxString message;
        wxString caption;
        wxString okLabel;
    };
    const std::vector<Message>& messages() const { return m_messages; }

    // Dialogs entered so far.
    size_t shown() const { return m_shown; }

protected:
    int Enter(wxDialog* dialog) override;

private:
    std::vector<Step> m_steps;
    size_t m_shown = 0;
    size_t m_stepsTaken = 0;
    int m_messageAnswer = wxID_OK;
    std::vector<Message> m_messages;
};

}  // namespace z2guitest
