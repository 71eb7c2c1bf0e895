// The hidden main frame: owns the client core, the bridge through which the
// core reports, the status item and the notification window. It reacts on
// the main thread to the core's notifications (connection-error dialog,
// status texts, fatal-error box, removal of the status item), decides when
// the program may close, and offers what the status item's menu calls. It is
// never shown; destroying it ends the program.
#pragma once

#include "apps/darudazudadu/client.h"
#include "apps/darudazudadu/gui/clientwxevent.h"
#include "apps/darudazudadu/gui/dialogplacement.h"

#include <wx/frame.h>

#include <memory>

class DarudaZudaduConnectionErrorDialog;
class DarudaZudaduNotificationPanel;
class NuvoraSystrayIcon;

class NuvoraMainFrame : public wxFrame {
public:
    // Builds the client core (which may throw: see DarudaZudadu), the
    // notification window and the status item.
    NuvoraMainFrame(wxWindow* parent, wxWindowID id, const wxString& title);
    // Deletes the status item and the notification window, then waits for
    // the client thread to end before the core goes.
    ~NuvoraMainFrame() override;

    // Starts the client core's run for the URL.
    void start(const wxString& url);
    // The user's Quit: closes the program at any moment. The core is
    // stopped (its transfers end within about a second) and awaited, and
    // what it reported meanwhile is dropped unseen.
    void stop();
    // Shows a plug-in status in the notification window.
    void setNotification(const wxString& text);
    // The settings dialog, modal over the parent (which may be null); Save
    // writes the local configuration and stores its file at once. A file
    // that cannot be stored is reported in a message box.
    void showConfigurationDialogModal(wxWindow* parent);
    void showAbout();
    void showLogs();
    void showTaskBarIcon();
    void hideTaskBarIcon();

protected:
    // For tests: the core's sub-clients come from the given factory.
    NuvoraMainFrame(wxWindow* parent, wxWindowID id, const wxString& title,
                    z2iveroded::SubClientFactory& subClients);

    void onClientConnectError(wxThreadEvent& event);
    void onClientStatus(wxThreadEvent& event);
    void onFatalError(wxThreadEvent& event);
    void onClientDispatch(wxThreadEvent& event);
    void onClose(wxCloseEvent& event);

    DarudaZudaduGuiNotifyHandler m_bridge;
    z2iveroded::DarudaZudadu m_client;
    NuvoraSystrayIcon* m_systray = nullptr;
    DarudaZudaduNotificationPanel* m_notificationPanel = nullptr;
    // Every dialog opens on the notification window's screen.
    std::unique_ptr<DialogPlacement> m_dialogPlacement;

private:
    void build();
    bool iconInstalled() const;
    void saveLocalConfiguration(wxWindow* parent);
};

// Runs the settings dialog over the connection-error dialog, for its
// Settings button.
class FshowConfigurationDialog {
public:
    FshowConfigurationDialog(NuvoraMainFrame* frame, DarudaZudaduConnectionErrorDialog* dialog)
        : m_frame(frame), m_dialog(dialog)
    {
    }
    void operator()(wxCommandEvent& event);

private:
    NuvoraMainFrame* m_frame;
    DarudaZudaduConnectionErrorDialog* m_dialog;
};
