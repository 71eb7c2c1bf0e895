#include "apps/darudazudadu/gui/configurationdialog.h"

#include "apps/darudazudadu/clientlocalconfiguration.h"
#include "apps/darudazudadu/gui/darudazudadugui.h"

using z2iveroded::Credentials;

DarudaZudaduConfigurationDialog::DarudaZudaduConfigurationDialog(wxWindow* parent)
    : ConfigurationDialog(parent, wxID_ANY, _("Settings"), wxDefaultPosition, wxSize(-1, -1),
                          wxDEFAULT_DIALOG_STYLE)
{
    Fit();
    SetAffirmativeId(wxID_SAVE);
}

void DarudaZudaduConfigurationDialog::readConfiguration(z2iveroded::ClientLocalConfiguration& configuration)
{
    const Credentials credentials = configuration.getProxyCredentials();
    m_login->SetValue(p2pToWxString(credentials.getDomainLogin(true)));
    m_password->SetValue(p2pToWxString(credentials.getPassword()));
    m_domainList->Clear();
    for (const z2iveroded::String& domain : configuration.getSslCertIgnoreDomains()) {
        m_domainList->Append(p2pToWxString(domain));
    }
    Fit();
}

void DarudaZudaduConfigurationDialog::writeConfiguration(z2iveroded::ClientLocalConfiguration& configuration)
{
    Credentials credentials;
    credentials.setDomainLogin(wxToP2pString(m_login->GetValue()));
    credentials.setPassword(wxToP2pString(m_password->GetValue()));
    configuration.setProxyCredentials(credentials);

    z2iveroded::List<z2iveroded::String> domains("domains");
    for (unsigned int index = 0; index < m_domainList->GetCount(); ++index) {
        domains.push_back(wxToP2pString(m_domainList->GetString(index)));
    }
    configuration.setSslCertIgnoreDomains(domains);
}

void DarudaZudaduConfigurationDialog::addCertIgnoreDomain(wxCommandEvent&)
{
    const wxString domain = wxString(m_domain->GetValue()).Trim(true);
    if (domain.empty()) {
        return;
    }
    if (m_domainList->FindString(domain, true) == wxNOT_FOUND) {
        m_domainList->Append(domain);
    }
    m_domain->Clear();
}

void DarudaZudaduConfigurationDialog::onCertIgnoreDomainList(wxCommandEvent&)
{
    updateRemoveButton();
}

void DarudaZudaduConfigurationDialog::onRemoveCertIgnoreDomainButton(wxCommandEvent&)
{
    wxArrayInt selections;
    m_domainList->GetSelections(selections);
    selections.Sort([](int* a, int* b) { return *a - *b; });
    int removed = 0;
    for (int index : selections) {
        m_domainList->Delete(index - removed++);
    }
    updateRemoveButton();
}

void DarudaZudaduConfigurationDialog::updateRemoveButton()
{
    wxArrayInt selections;
    m_removeButton->Enable(m_domainList->GetSelections(selections) > 0);
}
