// The settings dialog: the proxy credentials that the tunnel plug-in gets
// and the gateway authorities whose TLS certificate is not checked. Filled
// from the client core's local configuration and written back only on Save;
// the caller then has the configuration file stored. Nothing is validated.
#pragma once

#include "apps/darudazudadu/gui/guielements.h"

namespace z2iveroded {
class ClientLocalConfiguration;
}

class DarudaZudaduConfigurationDialog : public ConfigurationDialog {
public:
    // Save ends the modal dialog with wxID_SAVE; Cancel, the close box and
    // Escape with wxID_CANCEL. The parent may be null.
    explicit DarudaZudaduConfigurationDialog(wxWindow* parent);

    void readConfiguration(z2iveroded::ClientLocalConfiguration& configuration);
    void writeConfiguration(z2iveroded::ClientLocalConfiguration& configuration);

protected:
    void addCertIgnoreDomain(wxCommandEvent& event) override;
    void onCertIgnoreDomainList(wxCommandEvent& event) override;
    void onRemoveCertIgnoreDomainButton(wxCommandEvent& event) override;

private:
    void updateRemoveButton();
};
