// Tells when the screens change: a monitor added, removed, resized or
// moved, another one made primary, the whole screen resized. wxWidgets 3.2
// sends no wxEVT_DISPLAY_CHANGED on GTK. Two sources tell it here: the X
// server's RandR events, seen through a filter on GDK's X events (GTK's own
// reading of them can miss the last steps of a change made at once: see
// xmonitors.h), and the default GdkScreen's signals "monitors-changed" and
// "size-changed", for a display that has no RandR or is no X server at
// all (Wayland), where no X call is made. The GDK calls are found
// at run time in the GTK that wxWidgets has loaded (the program is built
// without GTK's headers); without them the watch tells nothing.
// Main thread only.
#pragma once

#include <functional>

class ScreenWatch {
public:
    // Calls `changed` on the main thread, from the event loop, after each
    // change (often several times for one), for as long as the watch lives;
    // wxDisplay then reads the monitors afresh.
    explicit ScreenWatch(std::function<void()> changed);
    ~ScreenWatch();
    ScreenWatch(const ScreenWatch&) = delete;
    ScreenWatch& operator=(const ScreenWatch&) = delete;

private:
    static void onSignal(void* screen, void* watch);
    static int onXEvent(void* xevent, void* event, void* watch);
    void tell();

    std::function<void()> m_changed;
    void* m_screen = nullptr;
    unsigned long m_handlers[2] = {0, 0};
    bool m_filtering = false;
    // The X server's first RandR event number; -1 without RandR.
    int m_randrEvents = -1;
};
