/*
 * Plays the system tray on a private X display and watches for a program to appear there. The
 * constructor takes the tray selection and listens for changes to the root's children;
 * waitUntilShown() then polls, passing events to handle(), which docks icons and keeps the set of
 * mapped windows, and painted() samples the screen. The docked count and that set last until
 * forget(), which has to run between programs.
 */
#include "bench/gui/xsession.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <stdexcept>
#include <string>
#include <thread>

namespace z2bench {

namespace {

// Windows of a program that has just ended vanish under the tray's hands:
// such errors are expected, and Xlib's default handler would end the
// benchmark.
int ignoreXError(Display*, XErrorEvent*)
{
    return 0;
}

constexpr long systemTrayRequestDock = 0;
constexpr long xembedEmbeddedNotify = 0;
constexpr int iconSize = 24;

}  // namespace

XSession::XSession()
{
    m_x = XOpenDisplay(display().c_str());
    if (m_x == nullptr) {
        throw std::runtime_error("cannot open the display " + display());
    }
    XSetErrorHandler(ignoreXError);
    const int screen = DefaultScreen(m_x);
    const Window root = RootWindow(m_x, screen);
    XSelectInput(m_x, root, SubstructureNotifyMask);

    // The tray: a strip in the top-left corner that owns the screen's tray
    // selection and says so to the clients, as a desktop panel does.
    m_tray = XCreateSimpleWindow(m_x, root, 0, 0, 8 * iconSize, iconSize, 0, 0, 0x808080);
    const Atom selection = XInternAtom(m_x, ("_NET_SYSTEM_TRAY_S" + std::to_string(screen)).c_str(), False);
    m_opcode = XInternAtom(m_x, "_NET_SYSTEM_TRAY_OPCODE", False);
    m_xembed = XInternAtom(m_x, "_XEMBED", False);
    // Xlib takes format 32 property data as an array of long, even where long has 64 bits, so this
    // and the visual below are declared long.
    const long horizontal = 0;
    XChangeProperty(m_x, m_tray, XInternAtom(m_x, "_NET_SYSTEM_TRAY_ORIENTATION", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&horizontal), 1);
    const long visual = static_cast<long>(XVisualIDFromVisual(DefaultVisual(m_x, screen)));
    XChangeProperty(m_x, m_tray, XInternAtom(m_x, "_NET_SYSTEM_TRAY_VISUAL", False), XA_VISUALID, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&visual), 1);
    XMapWindow(m_x, m_tray);
    XSetSelectionOwner(m_x, selection, m_tray, CurrentTime);
    // XSetSelectionOwner returns no verdict, so the owner is asked for; the reply also shows that
    // the server has handled the request.
    if (XGetSelectionOwner(m_x, selection) != m_tray) {
        throw std::runtime_error("the tray could not take its selection");
    }
    XEvent manager{};
    manager.xclient.type = ClientMessage;
    manager.xclient.window = root;
    manager.xclient.message_type = XInternAtom(m_x, "MANAGER", False);
    manager.xclient.format = 32;
    manager.xclient.data.l[0] = CurrentTime;
    manager.xclient.data.l[1] = static_cast<long>(selection);
    manager.xclient.data.l[2] = static_cast<long>(m_tray);
    XSendEvent(m_x, root, False, StructureNotifyMask, &manager);
    XSync(m_x, False);
    forget();
}

XSession::~XSession()
{
    if (m_x != nullptr) {
        XCloseDisplay(m_x);
    }
}

void XSession::forget()
{
    // The sync brings in events the server has already produced, so the loop drops them too;
    // otherwise an earlier program's window could count for the next one.
    XSync(m_x, False);
    while (XPending(m_x) > 0) {
        XEvent event;
        XNextEvent(m_x, &event);
    }
    m_docked = 0;
    m_mapped.clear();
}

bool XSession::waitUntilShown(std::chrono::milliseconds within)
{
    const auto deadline = std::chrono::steady_clock::now() + within;
    for (;;) {
        while (XPending(m_x) > 0) {
            XEvent event;
            XNextEvent(m_x, &event);
            handle(event);
        }
        if (m_docked > 0) {
            // Windows are sampled anew on each pass, because mapping comes before painting and no
            // event handled here tells of the painting.
            for (Window window : m_mapped) {
                if (painted(window)) {
                    return true;
                }
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
}

void XSession::handle(const XEvent& event)
{
    // Only reports made through the root count, so windows inside the tray stay out. The strip
    // itself is left out because its grey would pass for a painted window.
    if (event.type == MapNotify && event.xmap.event == DefaultRootWindow(m_x) && event.xmap.window != m_tray) {
        m_mapped.insert(event.xmap.window);
    } else if (event.type == UnmapNotify || event.type == DestroyNotify) {
        m_mapped.erase(event.type == UnmapNotify ? event.xunmap.window : event.xdestroywindow.window);
    } else if (event.type == ClientMessage && event.xclient.window == m_tray &&
               event.xclient.message_type == m_opcode && event.xclient.data.l[1] == systemTrayRequestDock) {
        dock(static_cast<Window>(event.xclient.data.l[2]));
    }
}

// Embeds the icon as a tray does: into the strip, sized, told so, mapped.
void XSession::dock(Window icon)
{
    // Icons sit side by side: with two docked, the next goes to x = 2 * 24 = 48. The strip holds
    // eight; a ninth would lie outside it but still be counted.
    XReparentWindow(m_x, icon, m_tray, m_docked * iconSize, 0);
    XResizeWindow(m_x, icon, iconSize, iconSize);
    XEvent notify{};
    notify.xclient.type = ClientMessage;
    notify.xclient.window = icon;
    notify.xclient.message_type = m_xembed;
    notify.xclient.format = 32;
    notify.xclient.data.l[0] = CurrentTime;
    notify.xclient.data.l[1] = xembedEmbeddedNotify;
    notify.xclient.data.l[3] = static_cast<long>(m_tray);
    notify.xclient.data.l[4] = 0;
    XSendEvent(m_x, icon, False, NoEventMask, &notify);
    XMapRaised(m_x, icon);
    XFlush(m_x);
    ++m_docked;
}

bool XSession::painted(Window window)
{
    XWindowAttributes attributes;
    if (XGetWindowAttributes(m_x, window, &attributes) == 0 || attributes.map_state != IsViewable) {
        return false;
    }
    // The windows asked about are children of the root, so their position is a screen position.
    // One at (10, 20) sized 300 by 100 is sampled at (304, 70).
    XImage* pixel = XGetImage(m_x, DefaultRootWindow(m_x), attributes.x + attributes.width - 6,
                              attributes.y + attributes.height / 2, 1, 1, AllPlanes, ZPixmap);
    // No image comes back when the pixel lies off the screen; the window then counts as unpainted
    // and is tried again on the next pass.
    if (pixel == nullptr) {
        return false;
    }
    const bool lit = XGetPixel(pixel, 0, 0) != 0;
    XDestroyImage(pixel);
    return lit;
}

}  // namespace z2bench
