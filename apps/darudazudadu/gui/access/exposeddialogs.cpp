/*
 * Describes modal dialogs to screen readers as they open: the hook's Enter hands each one to
 * exposeDialog, which joins its static texts into one description and picks its role.
 */
#include "apps/darudazudadu/gui/access/exposeddialogs.h"

#include "apps/darudazudadu/gui/access/labels.h"
#include "apps/darudazudadu/gui/access/windowexposure.h"

#include <wx/dialog.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>

namespace {

// The texts of the window and below, in the order they were made: a
// message box's message and its details.
void collectTexts(wxWindow& window, wxString& texts)
{
    for (wxWindow* child : window.GetChildren()) {
        if (auto* text = dynamic_cast<wxStaticText*>(child)) {
            const wxString shown = text->GetLabelText();
            if (!shown.empty()) {
                // The separator goes only between texts: "Failed" and "Disk full" become two
                // lines, with no blank line before or after.
                texts += (texts.empty() ? "" : "\n") + shown;
            }
        }
        collectTexts(*child, texts);
    }
}

bool errorBox(wxDialog& dialog)
{
    // Null for a dialog of another kind, which then gets the Dialog role.
    const auto* box = dynamic_cast<const wxMessageDialogBase*>(&dialog);
    return box != nullptr && (box->GetMessageDialogStyle() & wxICON_ERROR) != 0;
}

}  // namespace

void exposeDialog(wxDialog& dialog)
{
    if (dialog.GetHandle() == nullptr || windowExposed(dialog)) {
        return;
    }
    forgetGuessedLabels(dialog);
    wxString texts;
    collectTexts(dialog, texts);
    exposeWindow(dialog, errorBox(dialog) ? WindowRole::Alert : WindowRole::Dialog, texts);
}

int ExposedDialogs::Enter(wxDialog* dialog)
{
    exposeDialog(*dialog);
    // wxID_NONE lets the dialog open; another value would become ShowModal's result without
    // showing it.
    return wxID_NONE;
}
