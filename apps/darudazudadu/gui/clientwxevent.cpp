/*
 * Packs the core's notifications into wxWidgets events for the target's queue, all through post,
 * which fills in an identifier, a text and a number. Only onVpnStatus keeps state between calls,
 * and so needs a lock.
 */
#include "apps/darudazudadu/gui/clientwxevent.h"

#include "apps/darudazudadu/gui/darudazudadugui.h"

wxDEFINE_EVENT(EVT_TYPE_CLIENTNOTIFY, wxThreadEvent);

void DarudaZudaduGuiNotifyHandler::onConnectError(const z2iveroded::RequestInfo& info)
{
    post(clientnotify::connectError, p2pToWxString(info.format()), 0);
}

void DarudaZudaduGuiNotifyHandler::onFatalError(const z2iveroded::String& message)
{
    post(clientnotify::fatalError, p2pToWxString(message), 0);
}

void DarudaZudaduGuiNotifyHandler::onStatus(const z2iveroded::ClientStatus& status)
{
    // Travels as a plain integer; the receiver has to cast it back to ClientStatus.
    post(clientnotify::status, wxString(), static_cast<int>(status));
}

void DarudaZudaduGuiNotifyHandler::onVpnStatus(const z2iveroded::String& status)
{
    // Held while queueing, so that the last text kept is the last one queued.
    const std::lock_guard<std::mutex> guard(m_vpnStatusLock);
    // "up", "up", "down" queues two events. The flag lets an empty first text through, which would
    // otherwise equal the member's initial empty value.
    if (m_anyVpnStatusQueued && m_lastVpnStatus.compare(0, std::string::npos, status.array(), status.size()) == 0) {
        return;
    }
    m_lastVpnStatus.assign(status.array(), status.size());
    m_anyVpnStatusQueued = true;
    post(clientnotify::vpnStatus, p2pToWxString(status), 0);
}

void DarudaZudaduGuiNotifyHandler::onDispatch(z2iveroded::ClientType type)
{
    post(clientnotify::dispatch, wxString(), static_cast<int>(type));
}

void DarudaZudaduGuiNotifyHandler::post(int id, const wxString& text, int value)
{
    wxThreadEvent event(EVT_TYPE_CLIENTNOTIFY, id);
    event.SetString(text);
    event.SetInt(value);
    // The queue owns a deep copy, so no text is shared between the threads.
    m_target->QueueEvent(event.Clone());
}
