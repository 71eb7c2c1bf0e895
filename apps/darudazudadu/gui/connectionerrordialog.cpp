#include "apps/darudazudadu/gui/connectionerrordialog.h"

#include "apps/darudazudadu/gui/access/labels.h"
#include "apps/darudazudadu/gui/access/windowexposure.h"

DarudaZudaduConnectionErrorDialog::DarudaZudaduConnectionErrorDialog(wxWindow* parent)
    : ConnectionErrorDialog(parent, wxID_ANY, _("Error"), wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE)
{
    m_details->SetWindowStyleFlag((m_details->GetWindowStyleFlag() & ~wxBORDER_MASK) | wxBORDER_SIMPLE);
    // wxWidgets turns Escape into a click on a Cancel button, which this
    // dialog does not have.
    Bind(wxEVT_CHAR_HOOK, &DarudaZudaduConnectionErrorDialog::onCharHook, this);
    // An alert: a screen reader says its message as it opens, not only
    // its title and the focused Retry.
    forgetGuessedLabels(*this);
    labelControls(*m_detailsLabel, {m_details});
    exposeWindow(*this, WindowRole::Alert, m_message->GetLabelText());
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
