/*
 * Connects one static handler to two signals of the default GdkScreen and undoes that on
 * destruction. Each signal carries the watch's address as its data, which leads the handler back
 * to m_changed. Where a function or the screen is missing, m_screen stays null and the destructor
 * has nothing to undo.
 */
#include "apps/darudazudadu/gui/screenwatch.h"

#include "libs/base/log.h"

#include <wx/display.h>

#include <dlfcn.h>

#include <exception>

namespace {

using DefaultScreen = void* (*)();
using Connect = unsigned long (*)(void* instance, const char* signal, void (*handler)(), void* data,
                                  void (*destroy)(), int flags);
using Disconnect = void (*)(void* instance, unsigned long handler);

// RTLD_DEFAULT searches the libraries already loaded into the process; a name found in none of
// them gives null, so the callers test the result first.
template <typename Function>
Function gtkCall(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_DEFAULT, name));
}

const char* const signals[] = {"monitors-changed", "size-changed"};

}  // namespace

ScreenWatch::ScreenWatch(std::function<void()> changed) : m_changed(std::move(changed))
{
    static const auto defaultScreen = gtkCall<DefaultScreen>("gdk_screen_get_default");
    static const auto connect = gtkCall<Connect>("g_signal_connect_data");
    if (defaultScreen == nullptr || connect == nullptr) {
        return;
    }
    m_screen = defaultScreen();
    if (m_screen == nullptr) {
        return;
    }
    static_assert(sizeof(m_handlers) / sizeof(m_handlers[0]) == sizeof(signals) / sizeof(signals[0]));
    for (unsigned int index = 0; index < 2; ++index) {
        // Both handlers take (GdkScreen*, gpointer).
        m_handlers[index] =
            connect(m_screen, signals[index], reinterpret_cast<void (*)()>(&ScreenWatch::onChange), this, nullptr, 0);
    }
}

// GLib holds the raw pointer to this watch, so the handlers have to go before the object does.
ScreenWatch::~ScreenWatch()
{
    static const auto disconnect = gtkCall<Disconnect>("g_signal_handler_disconnect");
    if (m_screen == nullptr || disconnect == nullptr) {
        return;
    }
    for (unsigned long handler : m_handlers) {
        // g_signal_connect_data returns 0 when it connects nothing, so 0 marks a slot without a
        // handler.
        if (handler != 0) {
            disconnect(m_screen, handler);
        }
    }
}

void ScreenWatch::onChange(void*, void* watch)
{
    // Called from GTK's C code, which an exception must not cross.
    try {
        wxDisplay::InvalidateCache();
        static_cast<ScreenWatch*>(watch)->m_changed();
    } catch (const std::exception& e) {
        z2iveroded::log(z2iveroded::LOG_ERROR, "ScreenWatch", "onChange", e.what());
    }
}
