#include "apps/darudazudadu/gui/connectionerrordialog.h"

DarudaZudaduConnectionErrorDialog::DarudaZudaduConnectionErrorDialog(wxWindow* parent)
    : ConnectionErrorDialog(parent, wxID_ANY, _("Error"), wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE)
{
    m_details->SetWindowStyleFlag((m_details->GetWindowStyleFlag() & ~wxBORDER_MASK) | wxBORDER_SIMPLE);
}

void DarudaZudaduConnectionErrorDialog::setErrorContent(const wxString& text)
{
    m_details->SetLabel(text);
    // Several lines of details widen and heighten the dialog.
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
