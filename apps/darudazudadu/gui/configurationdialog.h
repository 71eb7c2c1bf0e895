// The settings dialog: the proxy credentials that the tunnel plug-in gets
// and the gateway authorities whose TLS certificate is not checked. Filled
// from the client core's local configuration and written back only on Save;
// the caller then has the configuration file stored. Nothing is validated.
// A value the user left as it was shown is written back as the bytes it was
// read from, so that what the file holds never depends on whether the
// character set of texts can read it (textconversion.h).
#pragma once

#include "apps/darudazudadu/gui/guielements.h"
#include "libs/base/net/credentials.h"
#include "libs/base/serializelist.h"
#include "libs/base/string.h"

namespace z2iveroded {
class ClientLocalConfiguration;
}

class DarudaZudaduConfigurationDialog : public ConfigurationDialog {
public:
    // Save ends the modal dialog with wxID_SAVE; Cancel, the close box and
    // Escape with wxID_CANCEL. The parent may be null.
    explicit DarudaZudaduConfigurationDialog(wxWindow* parent);

    void readConfiguration(z2iveroded::ClientLocalConfiguration& configuration);
    // A changed field is written as typed, unless the character set of
    // texts cannot hold it (logged: the value read stays). The authorities
    // go in the order of their bytes.
    void writeConfiguration(z2iveroded::ClientLocalConfiguration& configuration);

protected:
    // An authority that cannot be converted is logged and stays in the
    // field.
    void addCertIgnoreDomain(wxCommandEvent& event) override;
    void onCertIgnoreDomainList(wxCommandEvent& event) override;
    void onRemoveCertIgnoreDomainButton(wxCommandEvent& event) override;

private:
    // The credentials read, with the fields the user changed as typed.
    z2iveroded::Credentials editedCredentials() const;
    // The bytes of every entry of the list, in the order of their bytes.
    z2iveroded::List<z2iveroded::String> listedDomains() const;
    void appendDomain(const wxString& shown, const z2iveroded::String& bytes);
    // Enables Remove while entries are selected. Remove that has the focus
    // hands it first to the list, or to the field for a new authority once
    // the list is empty, so that keys always reach a control the user sees.
    void updateRemoveButton();

    // What the fields were filled from, and the texts they showed then.
    z2iveroded::Credentials m_read;
    wxString m_shownLogin;
    wxString m_shownPassword;
};
