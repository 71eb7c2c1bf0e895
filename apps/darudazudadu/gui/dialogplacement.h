// Where the program's dialogs open, and that they stay in sight: a dialog
// opens centred on the monitor of the window that opened it, where that is
// shown, else on the monitor that shows the notification window, else on
// the primary monitor, fitted to that monitor's work area (screenfit.h).
// wxWidgets centres a dialog on its parent, and the main frame that parents
// most of them is never shown, so they would open in a corner of the screen
// instead. A change of the screens that leaves a shown dialog partly off
// every monitor moves it wholly onto the nearest one (screenareas.h).
#pragma once

#include "apps/darudazudadu/gui/screenwatch.h"

#include <wx/modalhook.h>

#include <vector>

class wxWindow;

// Places every modal dialog of the process, just before it is shown, and
// keeps it in sight until it ends, while this object lives. Native message
// boxes have no window yet at that point and are left to the system: the
// program shows the generic ones instead.
class DialogPlacement : public wxModalDialogHook {
public:
    // The anchor is the notification window; it must outlive this object.
    explicit DialogPlacement(const wxWindow& anchor);
    ~DialogPlacement() override;
    DialogPlacement(const DialogPlacement&) = delete;
    DialogPlacement& operator=(const DialogPlacement&) = delete;

protected:
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog* dialog) override;

private:
    void keepInSight();

    const wxWindow& m_anchor;
    // The dialogs placed and not yet ended, innermost last.
    std::vector<wxDialog*> m_shown;
    ScreenWatch m_watch;
};
