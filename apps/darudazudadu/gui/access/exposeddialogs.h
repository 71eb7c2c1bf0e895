// Every modal dialog shown to a screen reader as a dialog: one that has not
// said what it is itself (a message box, a dialog of the toolkit's) is
// exposed as it opens, its texts as its description. A message box of an
// error is an alert.
#pragma once

#include <wx/modalhook.h>

class wxDialog;

// Does nothing to a dialog that is exposed already, or whose window is not
// built yet (a generic message box builds it in ShowModal). The texts and
// box titles label nothing (labels.h).
void exposeDialog(wxDialog& dialog);

// Exposes each modal dialog that opens while it lives. Main thread.
class ExposedDialogs : public wxModalDialogHook {
public:
    ExposedDialogs() { Register(); }
    ~ExposedDialogs() override { Unregister(); }
    ExposedDialogs(const ExposedDialogs&) = delete;
    ExposedDialogs& operator=(const ExposedDialogs&) = delete;

protected:
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog*) override {}
};
