#include "apps/darudazudadu/gui/connectionerrordialog.h"

DarudaZudaduConnectionErrorDialog::DarudaZudaduConnectionErrorDialog(wxWindow* parent)
    : ConnectionErrorDialog(parent, wxID_ANY, _("Error"), wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE)
{
    m_details->SetWindowStyleFlag((m_details->GetWindowStyleFlag() & ~wxBORDER_MASK) | wxBORDER_SIMPLE);
    // wxWidgets turns Escape into a click on a Cancel button, which this
    // dialog does not have.
    Bind(wxEVT_CHAR_HOOK, &DarudaZudaduConnectionErrorDialog::onCharHook, this);
}

void DarudaZudaduConnectionErrorDialog::onInit(wxInitDialogEvent& event)
{
    // Being the default button does not give Retry the focus: GTK focuses
    // the first button, and Enter would open the settings.
    m_retryButton->SetFocus();
    event.Skip();
}

void DarudaZudaduConnectionErrorDialog::onCharHook(wxKeyEvent& event)
{
    if (event.GetKeyCode() == WXK_ESCAPE) {
        Close();
        return;
    }
    event.Skip();
}

void DarudaZudaduConnectionErrorDialog::setErrorContent(const wxString& text)
{
    m_details->SetLabel(text);
    // As high as the lines of the details need, and no higher: the buttons
    // follow them closely.
    GetSizer()->Fit(this);
}

void DarudaZudaduConnectionErrorDialog::onRetry(wxCommandEvent&)
{
    EndModal(retryResult);
}

void DarudaZudaduConnectionErrorDialog::onQuit(wxCommandEvent&)
{
    EndModal(quitResult);
}
