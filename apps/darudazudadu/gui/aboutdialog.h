// The about box: the product's title, logo, version and copyright notice.
#pragma once

#include "apps/darudazudadu/gui/guielements.h"

class DarudaZudaduAboutDialog : public AboutDialog {
public:
    explicit DarudaZudaduAboutDialog(wxWindow* parent);

protected:
    // Ends the modal box with 0; Escape and the close box press Close too.
    void onClose(wxCommandEvent& event) override;
};
