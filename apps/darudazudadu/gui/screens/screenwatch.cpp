/*
 * Listens for monitor changes and reports them through one callback. The GDK and GObject functions
 * are looked up by name at run time, so each is checked for null before use and its source of
 * events is skipped without it. GDK's signals are connected on any display; on X, RandR events are
 * also selected and caught by a filter. Both routes end in tell, so one change of the screens may
 * call the callback several times, and the callback must bear that.
 */
#include "apps/darudazudadu/gui/screens/screenwatch.h"

#include "apps/darudazudadu/gui/displaykind.h"
#include "apps/darudazudadu/gui/gtkcall.h"
#include "libs/base/log.h"

#include <wx/display.h>
#include <wx/utils.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <exception>

namespace {

using DefaultScreen = void* (*)();
using Connect = unsigned long (*)(void* instance, const char* signal, void (*handler)(), void* data,
                                  void (*destroy)(), int flags);
using Disconnect = void (*)(void* instance, unsigned long handler);
using Filter = int (*)(void* xevent, void* event, void* data);
using ChangeFilter = void (*)(void* window, Filter filter, void* data);

// GDK_FILTER_CONTINUE: GDK handles the event as usual.
const int filterContinue = 0;

// Each entry's handler id is kept at the same index in m_handlers; another signal needs that array
// and the connecting loop's bound of 2 to grow with it.
const char* const signals[] = {"monitors-changed", "size-changed"};

}  // namespace

ScreenWatch::ScreenWatch(std::function<void()> changed) : m_changed(std::move(changed))
{
    static const auto defaultScreen = gtkCall<DefaultScreen>("gdk_screen_get_default");
    static const auto connect = gtkCall<Connect>("g_signal_connect_data");
    static const auto addFilter = gtkCall<ChangeFilter>("gdk_window_add_filter");
    m_screen = defaultScreen != nullptr ? defaultScreen() : nullptr;
    if (m_screen != nullptr && connect != nullptr) {
        static_assert(sizeof(m_handlers) / sizeof(m_handlers[0]) == sizeof(signals) / sizeof(signals[0]));
        for (unsigned int index = 0; index < 2; ++index) {
            // Both handlers take (GdkScreen*, gpointer).
            m_handlers[index] = connect(m_screen, signals[index], reinterpret_cast<void (*)()>(&ScreenWatch::onSignal),
                                        this, nullptr, 0);
        }
    }
    if (!onXDisplay()) {
        // GDK's signals alone tell the monitors of a Wayland compositor.
        return;
    }
    Display* display = wxGetX11Display();
    int errorBase = 0;
    if (display != nullptr && addFilter != nullptr && XRRQueryExtension(display, &m_randrEvents, &errorBase)) {
        // GDK asks for the screen's changes alone; the outputs' and CRTCs'
        // come with them here. The same connection: GDK keeps its own.
        XRRSelectInput(display, DefaultRootWindow(display),
                       RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
        // A null window makes the filter see the events of the whole application; the RandR events
        // belong to the root window, not to one of the program's own.
        addFilter(nullptr, &ScreenWatch::onXEvent, this);
        m_filtering = true;
    }
}

ScreenWatch::~ScreenWatch()
{
    static const auto disconnect = gtkCall<Disconnect>("g_signal_handler_disconnect");
    static const auto removeFilter = gtkCall<ChangeFilter>("gdk_window_remove_filter");
    if (m_filtering && removeFilter != nullptr) {
        // GDK finds the filter by function and data together, so both must match those given when
        // it was added. Left in place, it would call into a destroyed object.
        removeFilter(nullptr, &ScreenWatch::onXEvent, this);
    }
    if (m_screen == nullptr || disconnect == nullptr) {
        return;
    }
    for (unsigned long handler : m_handlers) {
        // An id of 0 means that the connection failed, so there is nothing to disconnect.
        if (handler != 0) {
            disconnect(m_screen, handler);
        }
    }
}

void ScreenWatch::onSignal(void*, void* watch)
{
    static_cast<ScreenWatch*>(watch)->tell();
}

int ScreenWatch::onXEvent(void* xevent, void*, void* data)
{
    auto* watch = static_cast<ScreenWatch*>(data);
    const int type = static_cast<const XEvent*>(xevent)->type;
    // The X server assigns the extension's first event number at run time, so types are compared
    // relative to it: with a base of 89, screen changes arrive as 89, and CRTC and output changes
    // both as 90.
    if (type == watch->m_randrEvents + RRScreenChangeNotify || type == watch->m_randrEvents + RRNotify) {
        watch->tell();
    }
    return filterContinue;
}

void ScreenWatch::tell()
{
    // Called from GDK's C code, which an exception must not cross.
    try {
        // wxDisplay caches the monitors, so the cache is dropped before the callback, which would
        // otherwise place windows by the old layout.
        wxDisplay::InvalidateCache();
        m_changed();
    } catch (const std::exception& e) {
        z2iveroded::log(z2iveroded::LOG_ERROR, "ScreenWatch", "tell", e.what());
    }
}
