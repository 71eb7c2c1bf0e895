// The hidden main frame: owns the client core, the bridge through which the
// core reports, the status item and the notification window. It reacts on
// the main thread to the core's notifications (connection-error dialog,
// status texts, fatal-error box, removal of the status item), decides when
// the program may close, and offers what the status item's menu calls. It is
// never shown; destroying it ends the program.
//
// Every end of the program goes through quit(): the user's Quit, a
// termination signal, the end of the run, the fatal-error box, Quit in the
// connection-error dialog, and that dialog closed without a choice where no
// status item can show. Only the display's loss, after which no event loop
// runs, ends it without (stopClient, endProgramWithoutDisplay). The quit's
// bound is its QuitClock's, which a termination signal starts on a thread
// of its own before quit() runs, stopping the run at once. The main
// thread never waits for the client core without a bound: the frame is
// destroyed once the core's thread has ended, and the process is abandoned
// (endProgramNow) when a module call holds that thread, or a nested event
// loop does not return, beyond the bound; and when the main thread itself
// does not come back within it, the bound's own thread ends the process
// (endProgramAtTheBound).
#pragma once

#include "apps/darudazudadu/client.h"
#include "apps/darudazudadu/gui/clientwxevent.h"
#include "apps/darudazudadu/gui/screens/dialogplacement.h"
#include "apps/darudazudadu/gui/modaldialogstack.h"
#include "apps/darudazudadu/gui/quitclock.h"
#include "apps/darudazudadu/gui/quitsequence.h"
#include "apps/darudazudadu/gui/traywatch.h"

#include <wx/frame.h>

#include <chrono>
#include <functional>
#include <memory>
#include <utility>

class DarudaZudaduConnectionErrorDialog;
class DarudaZudaduNotificationPanel;
class NuvoraSystrayIcon;

class NuvoraMainFrame : public wxFrame {
public:
    // How long the end of the program waits for the client core's thread.
    static constexpr std::chrono::milliseconds coreWaitLimit{1500};

    // Builds the client core (which may throw: see DarudaZudadu), the
    // notification window and the status item. The quit's bound is the
    // clock's, whose start stops the core's run from then on; its last
    // resort ends the program (endProgramAtTheBound).
    NuvoraMainFrame(wxWindow* parent, wxWindowID id, const wxString& title, std::shared_ptr<QuitClock> quitClock);
    // Stops the core and waits for its thread within coreWaitLimit; a thread
    // still held then ends the process (endProgramNow), since the core's
    // destructor would wait for it without limit. Then deletes the status
    // item and the notification window.
    ~NuvoraMainFrame() override;

    // Stops the client core and waits for its thread, coreWaitLimit at
    // most, or what is left of the quit's bound once a quit is under way:
    // true once it has ended. For an end that no event loop will see (the
    // display's loss); every other end goes through quit().
    bool stopClient();

    // Starts the client core's run for the URL: its bytes in the system's
    // multibyte encoding, or as they are. Once the quit's clock has started
    // (a signal), the run is stopped as soon as it runs.
    void start(const wxString& url);
    void start(const z2iveroded::String& url);
    // The status item's Quit: quit().
    void stop();
    // Ends the program at any moment, from any handler: the core is stopped,
    // the status item and every window disappear at once, every open modal
    // dialog ends (what it would have done is not done), and what the core
    // reports from then on goes unseen. The frame goes once no handler with a
    // nested event loop is on the stack and the core's thread has ended,
    // and with it the program's main loop, which needs no further event to
    // end; when either still holds after coreWaitLimit, the process ends
    // without it (endProgramNow). Returns at once; later calls do nothing.
    void quit();
    // For a handler that runs a nested event loop (a popup menu, a modal
    // dialog): the frame stays while the returned object lives. Quit calls
    // `end`, when given, until the loop has returned; a modal dialog's loop
    // needs none, as Quit ends the dialog itself.
    QuitSequence::NestedLoop nestedLoop(std::function<void()> end = {})
    {
        return QuitSequence::NestedLoop(m_quit, std::move(end));
    }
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
    // For tests: the core's sub-clients come from the given factory, and
    // `abandon` stands in for endProgramNow wherever the frame would end the
    // process (a test's returns: the frame then goes on waiting). The
    // quit's bound, on a clock of the frame's own, has the last resort
    // given, none by default.
    NuvoraMainFrame(wxWindow* parent, wxWindowID id, const wxString& title,
                    z2iveroded::SubClientFactory& subClients, QuitSequence::Abandon abandon,
                    QuitBound::LastResort lastResort = nullptr);

    void onClientConnectError(wxThreadEvent& event);
    void onClientStatus(wxThreadEvent& event);
    void onFatalError(wxThreadEvent& event);
    void onClientDispatch(wxThreadEvent& event);
    void onClose(wxCloseEvent& event);

    DarudaZudaduGuiNotifyHandler m_bridge;
    z2iveroded::DarudaZudadu m_client;
    NuvoraSystrayIcon* m_systray = nullptr;
    DarudaZudaduNotificationPanel* m_notificationPanel = nullptr;
    // Where every dialog opens, and that it stays in sight as the screens
    // change (dialogplacement.h).
    std::unique_ptr<DialogPlacement> m_dialogPlacement;

private:
    NuvoraMainFrame(wxWindow* parent, wxWindowID id, const wxString& title,
                    z2iveroded::SubClientFactory& subClients, QuitSequence::Abandon abandon,
                    std::shared_ptr<QuitClock> quitClock);

    void build();
    // The last step of quit().
    void finish();
    // After a run that ended without ending the program: idle with the
    // status item, for as long as the desktop has a place to show it.
    void stayIdle();
    // Nothing of the program is left to see or act on: quit().
    void quitUnseen();
    bool iconInstalled() const;
    void saveLocalConfiguration(wxWindow* parent);
    void hideEveryWindow();

    const QuitSequence::Abandon m_abandon;
    const std::shared_ptr<QuitClock> m_quitClock;
    // After the core, so that the clock lets the core go before it does.
    const QuitClock::Attached m_runOnTheQuitClock;
    ModalDialogStack m_openDialogs;
    QuitSequence m_quit;
    TrayWatch m_trayWatch;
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
