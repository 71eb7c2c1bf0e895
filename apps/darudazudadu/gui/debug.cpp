/*
 * Gathers the process identifier and the arguments into one text and shows it in a read-only
 * field; the call blocks until the user closes the box.
 */
#include "apps/darudazudadu/gui/debug.h"

#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

namespace debug {

void showParameters(int argc, char** argv)
{
    wxString text = wxString::Format("PID: %ld", wxGetProcessId()) + "\n\nARGS:\n";
    // Starts at 1 to leave out the program's name: argc 3 lists arguments 1 and 2, argc 1 none.
    for (int index = 1; index < argc; ++index) {
        text += wxString::Format("%d: %s", index, argv[index]) + "\n";
    }
    wxDialog dialog(nullptr, wxID_ANY, "DEBUG", wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE);
    auto* rows = new wxBoxSizer(wxVERTICAL);
    rows->Add(new wxTextCtrl(&dialog, wxID_ANY, text, wxDefaultPosition, wxSize(400, 300),
                             wxTE_MULTILINE | wxTE_READONLY),
              1, wxEXPAND | wxALL, 5);
    rows->Add(dialog.CreateStdDialogButtonSizer(wxOK), 0, wxEXPAND | wxALL, 5);
    dialog.SetSizer(rows);
    dialog.Fit();
    dialog.Centre();
    dialog.ShowModal();
}

}  // namespace debug
