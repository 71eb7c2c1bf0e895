// The notification bridge: carries the client core's notifications from its
// thread to the main thread. Each call builds one wxThreadEvent of type
// EVT_TYPE_CLIENTNOTIFY, whose identifier says which notification it is and
// whose string or integer holds the payload, and queues it to the target
// (the main frame). The bridge never touches a window and never waits.
#pragma once

#include "apps/darudazudadu/client.h"

#include <wx/event.h>

#include <mutex>
#include <string>

wxDECLARE_EVENT(EVT_TYPE_CLIENTNOTIFY, wxThreadEvent);

// Event identifiers, and what each event carries.
namespace clientnotify {
constexpr int connectError = 1;  // string: the failed request's description
constexpr int status = 2;        // integer: the ClientStatus value
constexpr int vpnStatus = 3;     // string: the tunnel's status text
constexpr int fatalError = 4;    // string: the text given (the core gives none)
constexpr int dispatch = 5;      // integer: the ClientType value
}  // namespace clientnotify

class DarudaZudaduGuiNotifyHandler : public z2iveroded::IDarudaZudaduNotify {
public:
    // The target is not owned and must outlive the bridge's last call.
    explicit DarudaZudaduGuiNotifyHandler(wxEvtHandler* target) : m_target(target) {}
    DarudaZudaduGuiNotifyHandler(const DarudaZudaduGuiNotifyHandler&) = delete;
    DarudaZudaduGuiNotifyHandler& operator=(const DarudaZudaduGuiNotifyHandler&) = delete;

    // Any thread; each returns once its event is queued.
    void onConnectError(const z2iveroded::RequestInfo& info) override;
    void onFatalError(const z2iveroded::String& message) override;
    void onStatus(const z2iveroded::ClientStatus& status) override;
    // A tunnel status equal to the last one queued is not queued again: the
    // notification window ignores a repeated text, and a tunnel at rest
    // repeats its text at every poll, which would wake the main thread for
    // nothing twice a second.
    void onVpnStatus(const z2iveroded::String& status) override;
    void onDispatch(z2iveroded::ClientType type) override;

private:
    void post(int id, const wxString& text, int value);

    wxEvtHandler* const m_target;
    // Guards the two members below.
    std::mutex m_vpnStatusLock;
    // The last tunnel status queued; meaningful once m_anyVpnStatusQueued.
    std::string m_lastVpnStatus;
    // True once any tunnel status has been queued: the first one is queued
    // whatever its text, an empty one included.
    bool m_anyVpnStatusQueued = false;
};
