#include "apps/darudazudadu/gui/aboutdialog.h"

#include "apps/darudazudadu/client.h"
#include "apps/darudazudadu/gui/screens/dialogplacement.h"

namespace {

const char* const copyrightNotice = "Copyright \u00a9 the DarudaZudadu authors. All rights reserved.";

}  // namespace

DarudaZudaduAboutDialog::DarudaZudaduAboutDialog(wxWindow* parent)
    : AboutDialog(parent, wxID_ANY, _("ZarnClient"), wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE)
{
    // The version the client core sends to the gateway, whatever a catalog says.
    m_version->SetLabel(z2iveroded::DarudaZudadu::clientVersion);
    m_copyright->SetLabel(wxString::FromUTF8(copyrightNotice));
    // The box has no Cancel button: Escape and the close box would find
    // nothing to press, or end it with wxID_CANCEL; they press Close.
    SetEscapeId(wxID_CLOSE);
    // The texts changed its size. Fitted and placed here as well as on
    // opening: a start without a URL shows the box before there is any
    // DialogPlacement, and then on the primary monitor.
    GetSizer()->Fit(this);
    placeDialog(*this, parent);
}

void DarudaZudaduAboutDialog::onClose(wxCommandEvent&)
{
    EndModal(0);
}
