// Tells when the screens change: a monitor added, removed, resized or
// moved, another one made primary, the whole screen resized. wxWidgets 3.2
// sends no wxEVT_DISPLAY_CHANGED on GTK and keeps what it first read of the
// monitors; GTK tells the changes (the default GdkScreen's signals
// "monitors-changed" and "size-changed"), and the watch has wxWidgets read
// the monitors afresh before it calls back. The calls are GTK's, found at
// run time in the GTK that wxWidgets has loaded (the program is built
// without GTK's headers); without them the watch tells nothing.
// Main thread only.
#pragma once

#include <functional>

class ScreenWatch {
public:
    // Calls `changed` on the main thread, from the event loop, after each
    // change, for as long as the watch lives.
    explicit ScreenWatch(std::function<void()> changed);
    ~ScreenWatch();
    ScreenWatch(const ScreenWatch&) = delete;
    ScreenWatch& operator=(const ScreenWatch&) = delete;

private:
    static void onChange(void* screen, void* watch);

    std::function<void()> m_changed;
    void* m_screen = nullptr;
    unsigned long m_handlers[2] = {0, 0};
};
