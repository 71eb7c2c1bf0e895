#include "apps/darudazudadu/gui/mainframe.h"

#include "apps/darudazudadu/gui/aboutdialog.h"
#include "apps/darudazudadu/gui/configurationdialog.h"
#include "apps/darudazudadu/gui/connectionerrordialog.h"
#include "apps/darudazudadu/gui/darudazudadugui.h"
#include "apps/darudazudadu/gui/notificationpanel.h"
#include "apps/darudazudadu/gui/systray.h"
#include "libs/base/log.h"

#include <wx/artprov.h>
#include <wx/msgdlg.h>
#include <wx/generic/msgdlgg.h>

using z2iveroded::ClientStatus;
using z2iveroded::ClientType;

NuvoraMainFrame::NuvoraMainFrame(wxWindow* parent, wxWindowID id, const wxString& title)
    : NuvoraMainFrame(parent, id, title, z2iveroded::SubClientFactory::builtIn())
{
}

NuvoraMainFrame::NuvoraMainFrame(wxWindow* parent, wxWindowID id, const wxString& title,
                                 z2iveroded::SubClientFactory& subClients)
    : wxFrame(parent, id, title, wxDefaultPosition, wxDefaultSize, wxDEFAULT_FRAME_STYLE),
      m_bridge(this),
      m_client(m_bridge, subClients)
{
    build();
}

void NuvoraMainFrame::build()
{
    SetIcons(wxArtProvider::GetIconBundle("nuvora-logo", wxART_OTHER));
    m_notificationPanel = new DarudaZudaduNotificationPanel(this);
    m_dialogPlacement = std::make_unique<DialogPlacement>(*m_notificationPanel);
    Bind(EVT_TYPE_CLIENTNOTIFY, &NuvoraMainFrame::onClientConnectError, this, clientnotify::connectError);
    Bind(EVT_TYPE_CLIENTNOTIFY, &NuvoraMainFrame::onClientStatus, this, clientnotify::status);
    Bind(EVT_TYPE_CLIENTNOTIFY, &NuvoraMainFrame::onFatalError, this, clientnotify::fatalError);
    Bind(EVT_TYPE_CLIENTNOTIFY, &NuvoraMainFrame::onClientDispatch, this, clientnotify::dispatch);
    Bind(EVT_TYPE_CLIENTNOTIFY, &DarudaZudaduNotificationPanel::onVpnStatus, m_notificationPanel,
         clientnotify::vpnStatus);
    Bind(wxEVT_CLOSE_WINDOW, &NuvoraMainFrame::onClose, this);
    showTaskBarIcon();
}

NuvoraMainFrame::~NuvoraMainFrame()
{
    delete m_systray;
    m_dialogPlacement.reset();
    delete m_notificationPanel;
    // m_client goes next: its destructor stops the sub-client and joins the
    // client thread while this frame can still take the thread's events.
}

void NuvoraMainFrame::start(const wxString& url)
{
    m_client.run(wxToP2pString(url));
}

void NuvoraMainFrame::stop()
{
    m_client.stop();
    m_client.join();
    // What the cut run reported (a connection error, for one) goes unseen.
    SetEvtHandlerEnabled(false);
    hideTaskBarIcon();
    Destroy();
}

void NuvoraMainFrame::setNotification(const wxString& text)
{
    m_notificationPanel->setPluginStatus(text);
}

void NuvoraMainFrame::showConfigurationDialogModal(wxWindow* parent)
{
    DarudaZudaduConfigurationDialog dialog(parent);
    dialog.readConfiguration(m_client.m_localConfiguration);
    if (dialog.ShowModal() == wxID_SAVE) {
        dialog.writeConfiguration(m_client.m_localConfiguration);
        saveLocalConfiguration(parent);
    }
}

void NuvoraMainFrame::saveLocalConfiguration(wxWindow* parent)
{
    try {
        m_client.saveLocalConfiguration();
    } catch (const z2iveroded::Exception& e) {
        // The edits stay in force for this run; only the file is behind.
        z2iveroded::log(z2iveroded::LOG_ERROR, "NuvoraMainFrame", "saveLocalConfiguration",
                        "Can not save local configuration to " + m_client.getLocalConfPath() + ": " + e.toString());
        wxGenericMessageDialog box(parent, _("SAVE_SETTINGS_FAILED"), _("Error"), wxOK | wxICON_ERROR | wxCENTRE);
        box.SetExtendedMessage(p2pToWxString(m_client.getLocalConfPath()) + "\n" + p2pToWxString(e.toString()));
        box.ShowModal();
    }
}

void NuvoraMainFrame::showAbout()
{
    DarudaZudaduAboutDialog about(nullptr);
    about.ShowModal();
}

void NuvoraMainFrame::showLogs()
{
    m_client.showLogs();
}

void NuvoraMainFrame::showTaskBarIcon()
{
    if (m_systray == nullptr) {
        m_systray = new NuvoraSystrayIcon(wxTBI_CUSTOM_STATUSITEM);
    }
    m_systray->SetIcon(wxArtProvider::GetIcon("zarn-logo", wxART_OTHER), "ZarnClient");
}

void NuvoraMainFrame::hideTaskBarIcon()
{
    if (iconInstalled()) {
        m_systray->RemoveIcon();
    }
}

bool NuvoraMainFrame::iconInstalled() const
{
    return m_systray != nullptr && m_systray->IsIconInstalled();
}

void NuvoraMainFrame::onClientConnectError(wxThreadEvent& event)
{
    DarudaZudaduConnectionErrorDialog dialog(this);
    dialog.Bind(wxEVT_BUTTON, FshowConfigurationDialog(this, &dialog), ConnectionErrorDialog::settingsButtonId);
    dialog.setErrorContent(event.GetString());
    switch (dialog.ShowModal()) {
    case DarudaZudaduConnectionErrorDialog::quitResult:
        Close(true);
        break;
    case DarudaZudaduConnectionErrorDialog::retryResult:
        // The client thread sends the error as its last act; a restart made
        // before it has ended would be ignored.
        m_client.join();
        m_client.restart();
        break;
    default:
        break;
    }
}

void NuvoraMainFrame::onClientStatus(wxThreadEvent& event)
{
    wxString text;
    switch (static_cast<ClientStatus>(event.GetInt())) {
    case ClientStatus::Idle:
        text = _("STATUS_IDLE");
        break;
    case ClientStatus::DownloadingComponents:
        text = _("STATUS_DOWNLOADING_COMPENENTS");
        break;
    case ClientStatus::Connected:
        text = _("STATUS_CONNECTED");
        break;
    case ClientStatus::Finished:
        Close(true);
        return;
    case ClientStatus::HostChecking:
        text = _("HOSTCHECKING");
        break;
    }
    m_notificationPanel->setPluginStatus(text);
}

void NuvoraMainFrame::onFatalError(wxThreadEvent&)
{
    // The generic box, unlike the native one, can be placed (DialogPlacement).
    wxGenericMessageDialog box(this, _("UNKNOWN_ERROR_HAS_OCCURED"), _("Error"), wxOK | wxICON_ERROR | wxCENTRE);
    box.SetOKLabel(wxID_EXIT);
    box.ShowModal();
    Close(true);
}

void NuvoraMainFrame::onClientDispatch(wxThreadEvent& event)
{
    if (static_cast<ClientType>(event.GetInt()) == ClientType::Hostchecker) {
        hideTaskBarIcon();
    }
}

void NuvoraMainFrame::onClose(wxCloseEvent& event)
{
    m_client.stop();
    hideTaskBarIcon();
    if (event.CanVeto() && m_client.isRunning()) {
        event.Veto();
        return;
    }
    event.Skip();
}

void FshowConfigurationDialog::operator()(wxCommandEvent&)
{
    m_frame->showConfigurationDialogModal(m_dialog);
}
