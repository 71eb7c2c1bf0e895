#include "tests/gui/xwindows.h"

#include "tests/support/childprocess.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <thread>

namespace z2guitest {
namespace {

// A window may go between the listing and a look at it: its error is no
// failure of the test.
int ignoreError(Display*, XErrorEvent*)
{
    return 0;
}

// The first item of a property of 32-bit items; -1 without one.
long cardinal(Display* display, Window window, Atom property)
{
    Atom type;
    int format;
    unsigned long count;
    unsigned long after;
    unsigned char* data = nullptr;
    long value = -1;
    if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) == Success &&
        data != nullptr && format == 32 && count == 1) {
        value = *reinterpret_cast<long*>(data);
    }
    if (data != nullptr) {
        XFree(data);
    }
    return value;
}

std::string title(Display* display, Window window, Atom name, Atom utf8)
{
    Atom type;
    int format;
    unsigned long count;
    unsigned long after;
    unsigned char* data = nullptr;
    std::string text;
    if (XGetWindowProperty(display, window, name, 0, 4096, False, utf8, &type, &format, &count, &after, &data) ==
            Success &&
        data != nullptr && format == 8) {
        text.assign(reinterpret_cast<const char*>(data), count);
    }
    if (data != nullptr) {
        XFree(data);
    }
    return text;
}

struct ShownWindow {
    Window id;
    std::string title;
};

// The process's top-level windows on screen, in stacking order.
std::vector<ShownWindow> shownWindowsOf(pid_t pid)
{
    std::vector<ShownWindow> shown;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return shown;
    }
    const auto previous = XSetErrorHandler(ignoreError);
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    const Atom nameAtom = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Window root;
    Window parent;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) != 0) {
        for (unsigned int i = 0; i < count; ++i) {
            XWindowAttributes attributes;
            if (XGetWindowAttributes(display, children[i], &attributes) != 0 &&
                attributes.map_state == IsViewable && cardinal(display, children[i], pidAtom) == pid) {
                shown.push_back({children[i], title(display, children[i], nameAtom, utf8)});
            }
        }
    }
    if (children != nullptr) {
        XFree(children);
    }
    XSync(display, False);
    XSetErrorHandler(previous);
    XCloseDisplay(display);
    return shown;
}

// xdotool on the window, after it has the focus; bounded.
bool xdotool(unsigned long window, const std::vector<std::string>& command)
{
    std::vector<std::string> argv{"xdotool", "windowfocus", "--sync", std::to_string(window)};
    argv.insert(argv.end(), command.begin(), command.end());
    z2test::ChildProcess run(argv);
    return run.waitForExit(std::chrono::seconds(30)) == 0;
}

}  // namespace

std::vector<std::string> windowTitlesOf(pid_t pid)
{
    std::vector<std::string> titles;
    for (const ShownWindow& window : shownWindowsOf(pid)) {
        titles.push_back(window.title);
    }
    return titles;
}

unsigned long waitForWindow(pid_t pid, const std::string& title, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        for (const ShownWindow& window : shownWindowsOf(pid)) {
            if (window.title == title) {
                return window.id;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool pressKeys(unsigned long window, const std::vector<std::string>& keys)
{
    std::vector<std::string> command{"key", "--clearmodifiers"};
    command.insert(command.end(), keys.begin(), keys.end());
    return window != 0 && xdotool(window, command);
}

bool typeText(unsigned long window, const std::string& text)
{
    return window != 0 && xdotool(window, {"type", "--clearmodifiers", "--", text});
}

}  // namespace z2guitest
