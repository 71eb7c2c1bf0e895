#include "apps/darudazudadu/gui/screens/xmonitors.h"

#include "apps/darudazudadu/gui/displaykind.h"

#include <wx/display.h>
#include <wx/utils.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>

namespace {

// The 32-bit numbers of a property of the root window; none when it is not
// set.
std::vector<long> cardinals(Display* display, Window root, const char* name)
{
    std::vector<long> values;
    const Atom atom = XInternAtom(display, name, True);
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (atom != None && XGetWindowProperty(display, root, atom, 0, 1024, False, XA_CARDINAL, &type, &format, &items,
                                           &after, &data) == Success &&
        type == XA_CARDINAL && format == 32 && data != nullptr) {
        // Xlib hands 32-bit items as longs.
        const auto* numbers = reinterpret_cast<const long*>(data);
        values.assign(numbers, numbers + items);
    }
    if (data != nullptr) {
        XFree(data);
    }
    return values;
}

// The work area of the current desktop (_NET_WORKAREA holds x, y, width
// and height for each desktop); empty when the desktop sets none.
wxRect desktopWorkArea(Display* display, Window root)
{
    const std::vector<long> current = cardinals(display, root, "_NET_CURRENT_DESKTOP");
    const std::vector<long> areas = cardinals(display, root, "_NET_WORKAREA");
    const size_t at = 4 * static_cast<size_t>(current.empty() ? 0 : current.front());
    if (areas.size() < at + 4) {
        return wxRect();
    }
    return wxRect(static_cast<int>(areas[at]), static_cast<int>(areas[at + 1]), static_cast<int>(areas[at + 2]),
                  static_cast<int>(areas[at + 3]));
}

// The X server counts in device pixels, GTK (and so wxWidgets) in logical
// ones: the device's divided by the screen's scale (GDK_SCALE, or the
// desktop's setting), as GDK divides them.
wxRect logical(const wxRect& device, int scale)
{
    return wxRect(device.x / scale, device.y / scale, device.width / scale, device.height / scale);
}

}  // namespace

std::vector<XMonitor> xMonitors()
{
    std::vector<XMonitor> monitors;
    if (!onXDisplay()) {
        sayOnceWhatGoesWithoutX();
        return monitors;
    }
    Display* display = wxGetX11Display();
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    if (display == nullptr || !XRRQueryExtension(display, &eventBase, &errorBase) ||
        !XRRQueryVersion(display, &major, &minor) || major < 1 || (major == 1 && minor < 5)) {
        return monitors;
    }
    const Window root = DefaultRootWindow(display);
    const int scale = std::max(1, static_cast<int>(wxDisplay().GetScaleFactor()));
    const wxRect desktop = logical(desktopWorkArea(display, root), scale);
    int count = 0;
    XRRMonitorInfo* infos = XRRGetMonitors(display, root, True, &count);
    for (int index = 0; index < count; ++index) {
        const wxRect geometry =
            logical(wxRect(infos[index].x, infos[index].y, infos[index].width, infos[index].height), scale);
        const wxRect free = desktop.IsEmpty() ? geometry : geometry.Intersect(desktop);
        monitors.push_back({free.IsEmpty() ? geometry : free, infos[index].primary != 0});
    }
    if (infos != nullptr) {
        XRRFreeMonitors(infos);
    }
    return monitors;
}
