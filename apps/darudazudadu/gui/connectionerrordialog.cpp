#include "apps/darudazudadu/gui/connectionerrordialog.h"

#include <algorithm>

namespace {

const int minimumDetailsHeight = 100;

}  // namespace

DarudaZudaduConnectionErrorDialog::DarudaZudaduConnectionErrorDialog(wxWindow* parent)
    : ConnectionErrorDialog(parent, wxID_ANY, _("Error"), wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE)
{
    m_details->SetWindowStyleFlag((m_details->GetWindowStyleFlag() & ~wxBORDER_MASK) | wxBORDER_SIMPLE);
}

void DarudaZudaduConnectionErrorDialog::setErrorContent(const wxString& text)
{
    m_details->SetLabel(text);
    // At least 100 pixels high, and as high as the lines of the details need.
    m_details->SetMinSize(wxSize(-1, std::max(minimumDetailsHeight, m_details->GetBestSize().y)));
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
