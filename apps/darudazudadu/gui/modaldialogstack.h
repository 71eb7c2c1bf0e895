// The modal dialogs open in the process, in the order of their loops: the
// loop of each modal dialog runs inside the loop of the one opened before
// it, so only the innermost one can end at a time (ending an outer dialog
// would stop the innermost loop instead). Each one is shown to a screen
// reader as a dialog as it enters (exposeddialogs.h). Main thread only.
#pragma once

#include "apps/darudazudadu/gui/access/exposeddialogs.h"

#include <wx/modalhook.h>

#include <vector>

class ModalDialogStack : public wxModalDialogHook {
public:
    // Tracks from construction to destruction.
    ModalDialogStack();
    ~ModalDialogStack() override;
    ModalDialogStack(const ModalDialogStack&) = delete;
    ModalDialogStack& operator=(const ModalDialogStack&) = delete;

    // The dialog whose modal loop runs innermost, or null when none is open.
    // It stays listed after its EndModal until its loop has returned.
    wxDialog* innermost();
    // Every dialog whose modal loop runs, outermost first, each once.
    std::vector<wxDialog*> open();

protected:
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog* dialog) override;

private:
    // Forgets the dialogs that are no longer windows.
    void dropGone();

    // A generic message box enters twice (before and after its window is
    // built) and leaves twice: it is listed as often. A dialog that a hook
    // called before this one kept from showing never leaves: it is dropped
    // once it is no longer a window.
    std::vector<wxDialog*> m_open;
    ExposedDialogs m_exposed;
};
