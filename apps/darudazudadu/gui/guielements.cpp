/*
 * Builds four windows of controls in code: a frame and three dialogs. The constructors create the
 * controls as children of the window, or of a static box in it, and nest them in sizers; SetSizer
 * hands the whole tree to the window, which frees it. The dialogs then shrink to fit their
 * content, centre themselves and bind their events last. Their destructors undo each of those
 * bindings with the same arguments, so a Bind changed in a constructor needs the same change in
 * its destructor.
 */
#include "apps/darudazudadu/gui/guielements.h"

#include "apps/darudazudadu/gui/access/exposeddialogs.h"

#include <wx/artprov.h>
#include <wx/settings.h>

// Unlike the dialogs, the panel is not fitted to its content: it keeps the size it was given,
// within the size hints. A derived class that changes a text has to lay the panel out again.
NotificationPanel::NotificationPanel(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                                     const wxSize& size, long style)
    : wxFrame(parent, id, title, pos, size, style)
{
    // At least 341 wide; -1 sets no least height.
    SetSizeHints(341, -1);
    SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_3DLIGHT));

    auto* rows = new wxBoxSizer(wxVERTICAL);

    auto* header = new wxBoxSizer(wxHORIZONTAL);
    // Not one of wxWidgets' stock identifiers: an art provider that knows it must be registered
    // before the window is built, or the bitmap comes back empty.
    m_logo = new wxStaticBitmap(this, wxID_ANY, wxArtProvider::GetBitmap("nuvora-logo", wxART_OTHER));
    header->Add(m_logo, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    m_title = new wxStaticText(this, wxID_ANY, _("DarudaZudadu"));
    header->Add(m_title, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    // A border needs a side flag such as wxALL, so the 5 has no effect here; the spacing comes
    // from the items inside the row. The same holds for the other nested rows added with a 5 and
    // no side flag.
    rows->Add(header, 0, 0, 5);

    m_line = new wxStaticLine(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLI_HORIZONTAL);
    rows->Add(m_line, 0, wxEXPAND | wxALL, 5);

    auto* plugin = new wxBoxSizer(wxHORIZONTAL);
    m_pluginIcon = new wxStaticBitmap(this, wxID_ANY, wxArtProvider::GetBitmap("nuvora-plugin", wxART_OTHER));
    plugin->Add(m_pluginIcon, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    m_pluginStatus = new wxStaticText(this, wxID_ANY, _("Connected"));
    plugin->Add(m_pluginStatus, 0, wxALL, 5);
    rows->Add(plugin, 0, wxEXPAND, 5);

    auto* vpn = new wxBoxSizer(wxHORIZONTAL);
    m_vpnIcon = new wxStaticBitmap(this, wxID_ANY, wxArtProvider::GetBitmap("nuvora-vpn", wxART_OTHER));
    vpn->Add(m_vpnIcon, 0, wxALL, 5);
    m_vpnStatus = new wxStaticText(this, wxID_ANY, wxEmptyString);
    vpn->Add(m_vpnStatus, 0, wxALL, 5);
    rows->Add(vpn, 0, wxEXPAND, 5);

    SetSizer(rows);
    Layout();
}

// The handlers are bound through pointers to virtual members, so an event that arrives once the
// dialog is built reaches the derived class's override.
ConnectionErrorDialog::ConnectionErrorDialog(wxWindow* parent, wxWindowID id, const wxString& title,
                                             const wxPoint& pos, const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style)
{
    auto* rows = new wxBoxSizer(wxVERTICAL);

    auto* message = new wxBoxSizer(wxHORIZONTAL);
    m_warningIcon = new wxStaticBitmap(this, wxID_ANY, wxArtProvider::GetBitmap(wxART_WARNING, wxART_CMN_DIALOG));
    message->Add(m_warningIcon, 0, wxALL, 5);
    m_message = new wxStaticText(this, wxID_ANY, _("CONNECTION_ERROR"));
    message->Add(m_message, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    rows->Add(message, 1, wxEXPAND, 5);

    m_detailsLabel = new wxStaticText(this, wxID_ANY, _("Details:"));
    rows->Add(m_detailsLabel, 0, wxALL, 5);
    // Empty while the dialog is fitted below: a text set later is not counted in that size, so the
    // dialog must be fitted again after it.
    m_details = new wxStaticText(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxBORDER_STATIC);
    rows->Add(m_details, 0, wxEXPAND | wxALL, 5);

    // Four columns, with as many rows as the items need: Settings, a spacer, Retry and Quit fill
    // one row. Columns count from 0, so the growable column 1 is the spacer, which takes the spare
    // width and pushes Retry and Quit to the right edge.
    auto* buttons = new wxFlexGridSizer(0, 4, 0, 0);
    buttons->AddGrowableCol(1);
    buttons->SetFlexibleDirection(wxBOTH);
    m_settingsButton = new wxButton(this, settingsButtonId, _("Settings"));
    buttons->Add(m_settingsButton, 0, wxEXPAND | wxALL, 5);
    buttons->Add(1, 0, 1, wxEXPAND, 5);
    m_retryButton = new wxButton(this, wxID_ANY, _("Retry"));
    m_retryButton->SetDefault();
    buttons->Add(m_retryButton, 0, wxEXPAND | wxALL | wxALIGN_RIGHT, 5);
    m_quitButton = new wxButton(this, wxID_EXIT, _("Quit"));
    buttons->Add(m_quitButton, 0, wxEXPAND | wxALL | wxALIGN_RIGHT, 5);
    rows->Add(buttons, 1, wxEXPAND, 5);

    SetSizer(rows);
    Layout();
    rows->Fit(this);
    Centre(wxBOTH);

    // OnQuit and onQuit differ only in the case of one letter: this one takes the window's close
    // event, the other the Quit button's click.
    Bind(wxEVT_CLOSE_WINDOW, &ConnectionErrorDialog::OnQuit, this);
    Bind(wxEVT_INIT_DIALOG, &ConnectionErrorDialog::onInit, this);
    m_retryButton->Bind(wxEVT_BUTTON, &ConnectionErrorDialog::onRetry, this);
    m_quitButton->Bind(wxEVT_BUTTON, &ConnectionErrorDialog::onQuit, this);
}

// The buttons still exist here: the base window's destructor deletes the children only after this
// body has run.
ConnectionErrorDialog::~ConnectionErrorDialog()
{
    Unbind(wxEVT_CLOSE_WINDOW, &ConnectionErrorDialog::OnQuit, this);
    Unbind(wxEVT_INIT_DIALOG, &ConnectionErrorDialog::onInit, this);
    m_retryButton->Unbind(wxEVT_BUTTON, &ConnectionErrorDialog::onRetry, this);
    m_quitButton->Unbind(wxEVT_BUTTON, &ConnectionErrorDialog::onQuit, this);
}

AboutDialog::AboutDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                         const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style)
{
    auto* rows = new wxBoxSizer(wxVERTICAL);

    auto* top = new wxBoxSizer(wxHORIZONTAL);
    m_logo = new wxStaticBitmap(this, wxID_ANY, wxArtProvider::GetBitmap("nuvora-logo", wxART_MESSAGE_BOX),
                                wxDefaultPosition, wxSize(64, 64));
    top->Add(m_logo, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);

    auto* texts = new wxBoxSizer(wxVERTICAL);
    m_title = new wxStaticText(this, wxID_ANY, _("DarudaZudadu"));
    // Takes only the point size from the normal font, not its face. Set before Fit, so that the
    // wider bold text is counted.
    m_title->SetFont(wxFont(wxFontInfo(wxNORMAL_FONT->GetPointSize()).Bold()));
    texts->Add(m_title, 0, wxALL, 5);
    m_version = new wxStaticText(this, wxID_ANY, _("0.0.0.0"));
    texts->Add(m_version, 0, wxALL, 5);
    m_copyright = new wxStaticText(this, wxID_ANY, _("COPYRIGHT"));
    texts->Add(m_copyright, 0, wxALL, 5);
    // Expanding already fills the row's height: wxWidgets refuses centring too.
    top->Add(texts, 1, wxEXPAND, 5);
    rows->Add(top, 1, wxEXPAND, 5);

    // No label is given: wxWidgets supplies the standard one for a stock identifier, as it does
    // for Add, Remove, Cancel and Save below.
    m_closeButton = new wxButton(this, wxID_CLOSE);
    m_closeButton->SetDefault();
    rows->Add(m_closeButton, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, 5);

    SetSizer(rows);
    Layout();
    rows->Fit(this);
    Centre(wxBOTH);

    m_closeButton->Bind(wxEVT_BUTTON, &AboutDialog::onClose, this);
    // As it shows, with the texts its owner gave it: the box also opens
    // where no dialog stack exposes it (a start without a URL).
    Bind(wxEVT_INIT_DIALOG, &AboutDialog::onShown, this);
}

// Skip lets wxDialog's own initialisation go on, which moves data into controls that have
// validators. Handlers bound later run first, so one that a derived class binds for this event can
// still set texts before they are exposed.
void AboutDialog::onShown(wxInitDialogEvent& event)
{
    exposeDialog(*this);
    event.Skip();
}

AboutDialog::~AboutDialog()
{
    m_closeButton->Unbind(wxEVT_BUTTON, &AboutDialog::onClose, this);
    Unbind(wxEVT_INIT_DIALOG, &AboutDialog::onShown, this);
}

// Cancel and Save get no binding here. wxDialog itself closes on wxID_CANCEL, but wxID_SAVE means
// nothing to it unless it is made the affirmative identifier, so saving needs a handler elsewhere.
ConfigurationDialog::ConfigurationDialog(wxWindow* parent, wxWindowID id, const wxString& title,
                                         const wxPoint& pos, const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style)
{
    SetSizeHints(wxSize(418, 286), wxDefaultSize);
    auto* rows = new wxBoxSizer(wxVERTICAL);

    auto* proxy = new wxStaticBoxSizer(new wxStaticBox(this, wxID_ANY, _("Proxy")), wxVERTICAL);
    // The controls of a group are children of its static box, not of the dialog; a control added
    // to the group needs the same parent.
    wxWindow* proxyBox = proxy->GetStaticBox();
    m_useSystemProxy = new wxCheckBox(proxyBox, wxID_ANY, _("SETTINGS_PROXY_USE_SYSTEM_PARAMETERS"));
    m_useSystemProxy->SetValue(true);
    // Shown ticked and greyed: the user cannot change it unless other code enables it.
    m_useSystemProxy->Enable(false);
    proxy->Add(m_useSystemProxy, 0, wxEXPAND | wxALL, 5);
    auto* account = new wxFlexGridSizer(0, 2, 0, 0);
    account->AddGrowableCol(1);
    account->SetFlexibleDirection(wxBOTH);
    m_loginLabel = new wxStaticText(proxyBox, wxID_ANY, _("SETTINGS_PROXY_LOGIN"));
    account->Add(m_loginLabel, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    m_login = new wxTextCtrl(proxyBox, wxID_ANY);
    account->Add(m_login, 1, wxEXPAND | wxALL, 5);
    m_passwordLabel = new wxStaticText(proxyBox, wxID_ANY, _("SETTINGS_PROXY_PASSWORD"));
    account->Add(m_passwordLabel, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    m_password = new wxTextCtrl(proxyBox, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxTE_PASSWORD);
    account->Add(m_password, 1, wxEXPAND | wxALL, 5);
    proxy->Add(account, 1, wxEXPAND, 5);
    rows->Add(proxy, 0, wxEXPAND, 5);

    auto* ssl = new wxStaticBoxSizer(new wxStaticBox(this, wxID_ANY, _("SSL")), wxVERTICAL);
    wxWindow* sslBox = ssl->GetStaticBox();
    m_sslExplanation = new wxStaticText(sslBox, wxID_ANY, _("SETTINGS_SSL_DO_NOT_CHECK_CERTIFICATES"));
    ssl->Add(m_sslExplanation, 0, wxALL, 5);
    // Here the rows are fixed at two and the columns follow from the item count. Four items make
    // two columns: field and Add above, list and Remove below. A fifth would make three columns
    // and move the list up into the first row.
    auto* domains = new wxFlexGridSizer(2, 0, 0, 0);
    domains->AddGrowableCol(0);
    domains->SetFlexibleDirection(wxBOTH);
    // Without wxTE_PROCESS_ENTER the field sends no wxEVT_TEXT_ENTER, and Enter would press the
    // default button, Save.
    m_domain = new wxTextCtrl(sslBox, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxTE_PROCESS_ENTER);
    domains->Add(m_domain, 0, wxEXPAND | wxALL, 5);
    m_addButton = new wxButton(sslBox, wxID_ADD);
    domains->Add(m_addButton, 1, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    // Sorted, so an entry's index is not the order it was added in, and an index kept across an
    // addition may name another entry. Several entries can be selected at once: read them with
    // GetSelections, not GetSelection.
    m_domainList = new wxListBox(sslBox, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, nullptr,
                                 wxLB_SORT | wxLB_EXTENDED);
    m_domainList->SetMaxSize(wxSize(271, 64));
    domains->Add(m_domainList, 0, wxEXPAND | wxALL, 5);
    m_removeButton = new wxButton(sslBox, wxID_REMOVE);
    // The new list is empty, so there is nothing to remove yet. The list's selection event, bound
    // below, is where a derived class can switch the button.
    m_removeButton->Enable(false);
    domains->Add(m_removeButton, 1, wxALL, 5);
    ssl->Add(domains, 1, wxEXPAND, 5);
    auto* warning = new wxBoxSizer(wxHORIZONTAL);
    m_warningIcon = new wxStaticBitmap(sslBox, wxID_ANY, wxArtProvider::GetBitmap(wxART_WARNING, wxART_MENU));
    warning->Add(m_warningIcon, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    m_warning = new wxStaticText(sslBox, wxID_ANY, _("SETTINGS_SSL_NOCHECK_WARNING"));
    warning->Add(m_warning, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    ssl->Add(warning, 0, wxEXPAND, 5);
    rows->Add(ssl, 0, wxEXPAND, 5);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    m_cancelButton = new wxButton(this, wxID_CANCEL);
    buttons->Add(m_cancelButton, 1, wxEXPAND | wxALL, 5);
    m_saveButton = new wxButton(this, wxID_SAVE);
    m_saveButton->SetDefault();
    buttons->Add(m_saveButton, 1, wxEXPAND | wxALL, 5);
    rows->Add(buttons, 1, wxALIGN_RIGHT, 5);

    SetSizer(rows);
    Layout();
    rows->Fit(this);
    Centre(wxBOTH);

    // Enter and Add share one handler, so it must not assume which control sent the event.
    m_domain->Bind(wxEVT_TEXT_ENTER, &ConfigurationDialog::addCertIgnoreDomain, this);
    m_addButton->Bind(wxEVT_BUTTON, &ConfigurationDialog::addCertIgnoreDomain, this);
    m_domainList->Bind(wxEVT_LISTBOX, &ConfigurationDialog::onCertIgnoreDomainList, this);
    m_removeButton->Bind(wxEVT_BUTTON, &ConfigurationDialog::onRemoveCertIgnoreDomainButton, this);
}

// Matches the four bindings made at the end of the constructor, while the controls are still
// alive.
ConfigurationDialog::~ConfigurationDialog()
{
    m_domain->Unbind(wxEVT_TEXT_ENTER, &ConfigurationDialog::addCertIgnoreDomain, this);
    m_addButton->Unbind(wxEVT_BUTTON, &ConfigurationDialog::addCertIgnoreDomain, this);
    m_domainList->Unbind(wxEVT_LISTBOX, &ConfigurationDialog::onCertIgnoreDomainList, this);
    m_removeButton->Unbind(wxEVT_BUTTON, &ConfigurationDialog::onRemoveCertIgnoreDomainButton, this);
}
