// Where the program's dialogs open, and that they stay in sight: a dialog
// opens centred on the monitor of the window that opened it, where that is
// shown, else on the monitor that shows the notification window, else on
// the primary monitor, fitted to that monitor's work area (screenfit.h).
// wxWidgets centres a dialog on its parent, and the main frame that parents
// most of them is never shown, so they would open in a corner of the screen
// instead. A change of the screens that leaves a shown dialog partly off
// every monitor moves it wholly onto the nearest one (screenareas.h).
#pragma once

#include "apps/darudazudadu/gui/modaldialogstack.h"
#include "apps/darudazudadu/gui/screens/screenwatch.h"

#include <wx/modalhook.h>

class wxDialog;
class wxWindow;

// Fits the dialog to the work area of the monitor that shows the opener,
// or of the primary monitor where there is no opener shown, and centres it
// there. Call it before the dialog shows. Main thread only.
void placeDialog(wxDialog& dialog, const wxWindow* opener);

// Places every modal dialog of the process, just before it is shown, and
// keeps it in sight until it ends, while this object lives. Native message
// boxes have no window yet at that point and are left to the system: the
// program shows the generic ones instead.
class DialogPlacement : public wxModalDialogHook {
public:
    // The anchor is the notification window; the dialogs kept in sight are
    // those open in the stack. Both must outlive this object.
    DialogPlacement(const wxWindow& anchor, ModalDialogStack& dialogs);
    ~DialogPlacement() override;
    DialogPlacement(const DialogPlacement&) = delete;
    DialogPlacement& operator=(const DialogPlacement&) = delete;

protected:
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog*) override {}

private:
    void keepInSight();

    const wxWindow& m_anchor;
    ModalDialogStack& m_dialogs;
    ScreenWatch m_watch;
};
