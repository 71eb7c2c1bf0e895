// The dialog shown when the request to the gateway's mediation service
// failed: the request's details, and Settings, Retry and Quit. Its owner
// binds Settings (ConnectionErrorDialog::settingsButtonId) and reads the
// modal result.
#pragma once

#include "apps/darudazudadu/gui/guielements.h"

class DarudaZudaduConnectionErrorDialog : public ConnectionErrorDialog {
public:
    // Modal results; closing by the close box gives neither.
    static constexpr int quitResult = 1;
    static constexpr int retryResult = 2;

    // Opens with Retry focused and default, so that Enter retries; Escape
    // closes it as its close box does.
    explicit DarudaZudaduConnectionErrorDialog(wxWindow* parent);

    // The failed request's description, shown as the details; the dialog
    // then fits its content.
    void setErrorContent(const wxString& text);

protected:
    void onInit(wxInitDialogEvent& event) override;
    void onRetry(wxCommandEvent& event) override;
    void onQuit(wxCommandEvent& event) override;

private:
    void onCharHook(wxKeyEvent& event);
};
