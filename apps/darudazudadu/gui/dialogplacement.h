// Where the program's dialogs open: centred on the screen that shows the
// notification window. wxWidgets centres a dialog on its parent, and the
// main frame that parents most of them is never shown, so they would open
// in a corner of the screen instead.
#pragma once

#include <wx/gdicmn.h>
#include <wx/modalhook.h>

class wxWindow;

// The top-left corner that centres a window of that size in the area.
wxPoint centredIn(const wxRect& area, const wxSize& size);
// The client area of the display that shows the window, or of the first
// display when the system cannot tell.
wxRect screenAreaOf(const wxWindow& window);

// Places every modal dialog of the process, just before it is shown, while
// it lives. Native message boxes have no window yet at that point and are
// left to the system: the program shows the generic ones instead.
class DialogPlacement : public wxModalDialogHook {
public:
    // The anchor is the window whose screen the dialogs open on; it must
    // outlive this object.
    explicit DialogPlacement(const wxWindow& anchor);
    ~DialogPlacement() override;
    DialogPlacement(const DialogPlacement&) = delete;
    DialogPlacement& operator=(const DialogPlacement&) = delete;

protected:
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog*) override {}

private:
    const wxWindow& m_anchor;
};
