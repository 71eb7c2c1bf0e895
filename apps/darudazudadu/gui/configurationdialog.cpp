#include "apps/darudazudadu/gui/configurationdialog.h"

#include "apps/darudazudadu/clientlocalconfiguration.h"
#include "apps/darudazudadu/gui/access/labels.h"
#include "apps/darudazudadu/gui/access/windowexposure.h"
#include "apps/darudazudadu/gui/darudazudadugui.h"
#include "libs/base/log.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using z2iveroded::Credentials;

namespace {

// The bytes an entry of the list stands for; follows it through the sorted
// list.
class StoredBytes : public wxClientData {
public:
    explicit StoredBytes(const z2iveroded::String& bytes) : m_bytes(bytes) {}
    const z2iveroded::String& bytes() const { return m_bytes; }

private:
    z2iveroded::String m_bytes;
};

// The text's bytes; none, logged, when the character set of texts cannot
// hold it: then nothing takes the place of what is stored.
std::optional<z2iveroded::String> typedBytes(const wxString& text, const char* what)
{
    z2iveroded::String bytes = wxToP2pString(text);
    if (bytes.empty() && !text.empty()) {
        const std::string line = std::string("The character set of texts cannot hold the ") + what + " typed";
        z2iveroded::log(z2iveroded::LOG_ERROR, "DarudaZudaduConfigurationDialog", "typedBytes",
                        z2iveroded::String(line.c_str()));
        return std::nullopt;
    }
    return bytes;
}

}  // namespace

DarudaZudaduConfigurationDialog::DarudaZudaduConfigurationDialog(wxWindow* parent)
    : ConfigurationDialog(parent, wxID_ANY, _("Settings"), wxDefaultPosition, wxSize(-1, -1),
                          wxDEFAULT_DIALOG_STYLE)
{
    Fit();
    SetAffirmativeId(wxID_SAVE);
    forgetGuessedLabels(*this);
    labelControls(*m_loginLabel, {m_login});
    labelControls(*m_passwordLabel, {m_password});
    // The explanation names the field for a new gateway and the list of
    // those already exempted.
    labelControls(*m_sslExplanation, {m_domain, m_domainList});
    exposeWindow(*this, WindowRole::Dialog, wxString());
}

void DarudaZudaduConfigurationDialog::readConfiguration(z2iveroded::ClientLocalConfiguration& configuration)
{
    m_read = configuration.getProxyCredentials();
    m_login->ChangeValue(p2pToWxString(m_read.getDomainLogin(true)));
    m_password->ChangeValue(p2pToWxString(m_read.getPassword()));
    // As the controls hold them, which is what they are compared with.
    m_shownLogin = m_login->GetValue();
    m_shownPassword = m_password->GetValue();
    m_domainList->Clear();
    for (const z2iveroded::String& domain : configuration.getSslCertIgnoreDomains()) {
        appendDomain(p2pToWxString(domain), domain);
    }
    Fit();
}

void DarudaZudaduConfigurationDialog::writeConfiguration(z2iveroded::ClientLocalConfiguration& configuration)
{
    configuration.setProxyCredentials(editedCredentials());
    configuration.setSslCertIgnoreDomains(listedDomains());
}

Credentials DarudaZudaduConfigurationDialog::editedCredentials() const
{
    Credentials credentials = m_read;
    if (m_login->GetValue() != m_shownLogin) {
        if (const auto typed = typedBytes(m_login->GetValue(), "login")) {
            // A typed name without a domain has none.
            credentials.setDomain(z2iveroded::String());
            credentials.setDomainLogin(*typed);
        }
    }
    if (m_password->GetValue() != m_shownPassword) {
        if (const auto typed = typedBytes(m_password->GetValue(), "password")) {
            credentials.setPassword(*typed);
        }
    }
    return credentials;
}

z2iveroded::List<z2iveroded::String> DarudaZudaduConfigurationDialog::listedDomains() const
{
    std::vector<z2iveroded::String> listed;
    for (unsigned int index = 0; index < m_domainList->GetCount(); ++index) {
        listed.push_back(static_cast<const StoredBytes*>(m_domainList->GetClientObject(index))->bytes());
    }
    // In the order of their bytes: the list's own order is the locale's
    // collation of the texts shown, which differs from machine to machine.
    std::sort(listed.begin(), listed.end(), [](const z2iveroded::String& a, const z2iveroded::String& b) {
        return std::string_view(a.array(), a.length()) < std::string_view(b.array(), b.length());
    });
    z2iveroded::List<z2iveroded::String> domains("domains");
    for (const z2iveroded::String& domain : listed) {
        domains.push_back(domain);
    }
    return domains;
}

void DarudaZudaduConfigurationDialog::addCertIgnoreDomain(wxCommandEvent&)
{
    const wxString domain = wxString(m_domain->GetValue()).Trim(true);
    if (domain.empty()) {
        return;
    }
    if (m_domainList->FindString(domain, true) == wxNOT_FOUND) {
        const auto bytes = typedBytes(domain, "gateway authority");
        if (!bytes) {
            return;
        }
        appendDomain(domain, *bytes);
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
    // GTK selects the entry after a removed one: Remove would take an entry
    // the user never chose.
    m_domainList->DeselectAll();
    updateRemoveButton();
}

void DarudaZudaduConfigurationDialog::appendDomain(const wxString& shown, const z2iveroded::String& bytes)
{
    m_domainList->Append(shown, new StoredBytes(bytes));
}

void DarudaZudaduConfigurationDialog::updateRemoveButton()
{
    wxArrayInt selections;
    const bool selected = m_domainList->GetSelections(selections) > 0;
    // Disabled with the focus, Remove would keep it from every control: the
    // next Tab would start at the top, and what is typed go nowhere seen.
    if (!selected && m_removeButton->HasFocus()) {
        wxWindow* next = m_domainList->IsEmpty() ? static_cast<wxWindow*>(m_domain) : m_domainList;
        next->SetFocus();
    }
    m_removeButton->Enable(selected);
}
