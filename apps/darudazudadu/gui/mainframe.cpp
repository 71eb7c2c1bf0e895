#include "apps/darudazudadu/gui/mainframe.h"

#include "apps/darudazudadu/gui/aboutdialog.h"
#include "apps/darudazudadu/gui/configurationdialog.h"
#include "apps/darudazudadu/gui/connectionerrordialog.h"
#include "apps/darudazudadu/gui/darudazudadugui.h"
#include "apps/darudazudadu/gui/displaykind.h"
#include "apps/darudazudadu/gui/notificationpanel.h"
#include "apps/darudazudadu/gui/systray.h"
#include "libs/base/log.h"

#include <wx/artprov.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/taskbar.h>
#include <wx/generic/msgdlgg.h>

using z2iveroded::ClientStatus;
using z2iveroded::ClientType;

namespace {

// The path as the user knows it: the core joins the data folder, which ends
// in a separator, and the file name with one more.
wxString withoutDoubledSeparators(wxString path)
{
    while (path.Replace("//", "/") > 0) {
    }
    return path;
}

// Why a file could not be written, in the system's words: the failed call's
// errno, which the exception carries as its code (0 when there was none).
wxString reasonOf(const z2iveroded::Exception& e)
{
    const int error = e.getErrorCode();
    return error != 0 ? wxSysErrorMsgStr(static_cast<unsigned long>(error)) : _("SAVE_SETTINGS_UNKNOWN_REASON");
}

}  // namespace

NuvoraMainFrame::NuvoraMainFrame(wxWindow* parent, wxWindowID id, const wxString& title,
                                 std::shared_ptr<QuitClock> quitClock)
    : NuvoraMainFrame(parent, id, title, z2iveroded::SubClientFactory::builtIn(), endProgramNow,
                      std::move(quitClock))
{
}

NuvoraMainFrame::NuvoraMainFrame(wxWindow* parent, wxWindowID id, const wxString& title,
                                 z2iveroded::SubClientFactory& subClients, QuitSequence::Abandon abandon,
                                 QuitBound::LastResort lastResort)
    : NuvoraMainFrame(parent, id, title, subClients, std::move(abandon),
                      std::make_shared<QuitClock>(coreWaitLimit, lastResort))
{
}

NuvoraMainFrame::NuvoraMainFrame(wxWindow* parent, wxWindowID id, const wxString& title,
                                 z2iveroded::SubClientFactory& subClients, QuitSequence::Abandon abandon,
                                 std::shared_ptr<QuitClock> quitClock)
    : wxFrame(parent, id, title, wxDefaultPosition, wxDefaultSize, wxDEFAULT_FRAME_STYLE),
      m_bridge(this),
      m_client(m_bridge, subClients),
      m_abandon(std::move(abandon)),
      m_quitClock(std::move(quitClock)),
      m_runOnTheQuitClock(*m_quitClock, {[this] { m_client.stop(); }, [this] { return m_client.join(0); }}),
      m_quit(m_openDialogs, {[this](unsigned long ms) { return m_client.join(ms); }, [this] { finish(); }, m_abandon},
             *m_quitClock),
      m_trayWatch([] { return wxTaskBarIcon::IsAvailable(); }, [this] { return m_openDialogs.innermost() != nullptr; },
                  [this] { quitUnseen(); })
{
    build();
}

void NuvoraMainFrame::build()
{
    SetIcons(wxArtProvider::GetIconBundle("nuvora-logo", wxART_OTHER));
    m_notificationPanel = new DarudaZudaduNotificationPanel(this);
    m_dialogPlacement = std::make_unique<DialogPlacement>(*m_notificationPanel, m_openDialogs);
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
    if (mainhiddenframe == this) {
        mainhiddenframe = nullptr;
    }
    // The core's destructor would wait for its thread without limit: this
    // frame goes only once the thread has ended, or not at all.
    if (!stopClient()) {
        m_abandon({true, false});
    }
    delete m_systray;
    m_dialogPlacement.reset();
    delete m_notificationPanel;
}

bool NuvoraMainFrame::stopClient()
{
    m_client.stop();
    return m_client.join(static_cast<unsigned long>(m_quit.remaining().count()));
}

void NuvoraMainFrame::start(const wxString& url)
{
    start(wxToP2pString(url));
}

void NuvoraMainFrame::start(const z2iveroded::String& url)
{
    m_client.run(url);
    // A signal's thread that started the clock before the run was there
    // stopped nothing.
    if (m_quitClock->started()) {
        m_client.stop();
    }
}

void NuvoraMainFrame::stop()
{
    quit();
}

void NuvoraMainFrame::quit()
{
    if (m_quit.started()) {
        return;
    }
    // The bound counts from the quit's first sign: a signal's thread may
    // have started it, and stopped the run, already. A run that this
    // thread restarted meanwhile is stopped too.
    m_quitClock->start();
    m_client.stop();
    // What the cut run reports (a connection error, for one) goes unseen;
    // the sequence's timer is no event of this frame.
    SetEvtHandlerEnabled(false);
    hideTaskBarIcon();
    hideEveryWindow();
    m_quit.start();
}

void NuvoraMainFrame::finish()
{
    Destroy();
    // The deferred deletion alone would wait for an idle event, which a
    // program with no window shown may never get (a signal is handled
    // outside any window's events): the main loop is told to end, and the
    // frame goes with the rest as the program ends.
    wxTheApp->ExitMainLoop();
}

void NuvoraMainFrame::stayIdle()
{
    // The program waits for the status item's Quit; where the desktop has
    // no place for the item, or loses it for good, nothing of the program
    // is left to see or act on, and it would keep its URL's lock.
    if (wxTaskBarIcon::IsAvailable()) {
        m_trayWatch.start();
        return;
    }
    quitUnseen();
}

void NuvoraMainFrame::quitUnseen()
{
    z2iveroded::log(z2iveroded::LOG_TRACE, "NuvoraMainFrame", "quitUnseen", "Quitting: no status item can show");
    quit();
}

void NuvoraMainFrame::hideEveryWindow()
{
    for (wxWindow* window : wxTopLevelWindows) {
        // The top-level window's own Show: a dialog's would end its modal
        // loop, and only the innermost loop can end (the sequence ends them
        // in turn).
        static_cast<wxTopLevelWindow*>(window)->wxTopLevelWindow::Show(false);
    }
}

void NuvoraMainFrame::setNotification(const wxString& text)
{
    m_notificationPanel->setPluginStatus(text);
}

void NuvoraMainFrame::showConfigurationDialogModal(wxWindow* parent)
{
    const auto nested = nestedLoop();
    DarudaZudaduConfigurationDialog dialog(parent);
    dialog.readConfiguration(m_client.m_localConfiguration);
    // A Quit meanwhile ends the dialog without saving.
    if (dialog.ShowModal() == wxID_SAVE && !m_quit.started()) {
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
        // The exception's name and source line are for the log only.
        const wxString path = withoutDoubledSeparators(p2pToWxString(m_client.getLocalConfPath()));
        const wxString reason = reasonOf(e);
        z2iveroded::log(z2iveroded::LOG_ERROR, "NuvoraMainFrame", "saveLocalConfiguration",
                        "Can not save local configuration to " + wxToP2pString(path) + ": " +
                            wxToP2pString(reason) + " (" + e.toString() + ")");
        wxGenericMessageDialog box(parent, _("SAVE_SETTINGS_FAILED"), _("Error"), wxOK | wxICON_ERROR | wxCENTRE);
        box.SetExtendedMessage(path + "\n" + reason);
        box.ShowModal();
    }
}

void NuvoraMainFrame::showAbout()
{
    const auto nested = nestedLoop();
    DarudaZudaduAboutDialog about(nullptr);
    about.ShowModal();
}

void NuvoraMainFrame::showLogs()
{
    m_client.showLogs();
}

void NuvoraMainFrame::showTaskBarIcon()
{
    // A status icon docks in an X tray alone: on Wayland without X it has
    // nowhere to show, and GTK complains of the attempt.
    if (!onXDisplay()) {
        return;
    }
    if (m_systray == nullptr) {
        m_systray = new NuvoraSystrayIcon(wxTBI_CUSTOM_STATUSITEM);
    }
    // The tray scales the picture down to the slot it gives, in device
    // pixels on a scaled screen: the largest, so that it fills slots of any
    // size and stays sharp (a smaller one would be scaled up, blurred).
    m_systray->SetIcon(wxArtProvider::GetIcon("zarn-logo", wxART_OTHER, wxSize(64, 64)), "ZarnClient");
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
    const auto nested = nestedLoop();
    DarudaZudaduConnectionErrorDialog dialog(this);
    dialog.Bind(wxEVT_BUTTON, FshowConfigurationDialog(this, &dialog), ConnectionErrorDialog::settingsButtonId);
    dialog.setErrorContent(event.GetString());
    const int choice = dialog.ShowModal();
    if (m_quit.started()) {
        return;
    }
    switch (choice) {
    case DarudaZudaduConnectionErrorDialog::quitResult:
        Close(true);
        break;
    case DarudaZudaduConnectionErrorDialog::retryResult:
        // The client thread sends the error as its last act; a restart made
        // before it has ended would be ignored. Should it not end, the
        // program stays idle, as after closing the dialog.
        if (m_client.join(static_cast<unsigned long>(coreWaitLimit.count()))) {
            m_client.restart();
        } else {
            z2iveroded::log(z2iveroded::LOG_ERROR, "NuvoraMainFrame", "onClientConnectError",
                            "The failed run has not ended: no retry");
            stayIdle();
        }
        break;
    default:
        stayIdle();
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
    const auto nested = nestedLoop();
    showFatalErrorBox(this);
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
    // Not the default close, which would destroy the frame under handlers
    // that may still run below it.
    quit();
}

void FshowConfigurationDialog::operator()(wxCommandEvent&)
{
    // Once the press's handler has returned: a press through a screen
    // reader's action runs inside the accessibility bridge's handling of
    // its call, and a modal loop there would keep the bridge from answering
    // any call while the dialog is open. The pending call goes with the
    // error dialog; it opens nothing once that dialog has ended (Retry,
    // Quit, a quit's sequence) or while the settings it opened are open.
    NuvoraMainFrame* const frame = m_frame;
    DarudaZudaduConnectionErrorDialog* const dialog = m_dialog;
    dialog->CallAfter([frame, dialog] {
        if (dialog->IsModal() && dialog->IsEnabled()) {
            frame->showConfigurationDialogModal(dialog);
        }
    });
}
