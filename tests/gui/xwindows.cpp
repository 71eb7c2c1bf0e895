/*
 * Looks at another process's windows and status item from outside, as a user would see them, and
 * drives them with keys, clicks and close requests. Looks go through short-lived Xlib connections
 * that find windows by walking the tree from the root and matching the process id that each window
 * carries as a property. Keys and clicks go through the xdotool program instead. What appears late
 * is polled for, with a new connection for each look, and a window id of 0 stands for "not found"
 * throughout.
 */
#include "tests/gui/xwindows.h"

#include "tests/support/eventually.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <sstream>
#include <stdexcept>

namespace z2guitest {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// A window may go between the listing and a look at it: its error is no
// failure of the test.
int ignoreError(Display*, XErrorEvent*)
{
    // Xlib's default handler would end the whole test process. With this one the failed call
    // returns, and its caller sees the failure in the return value.
    return 0;
}

// A connection to the server of DISPLAY for one look at it.
class XConnection {
public:
    XConnection() : m_display(XOpenDisplay(nullptr))
    {
        // The handler belongs to the process, not to the connection, so the earlier one is kept
        // and put back. It is swapped even if the display did not open, which lets the destructor
        // restore it in either case.
        m_previous = XSetErrorHandler(ignoreError);
    }
    ~XConnection()
    {
        if (m_display != nullptr) {
            // Sends what is still buffered, such as closeWindow's message, and collects late
            // errors while ignoreError is still in place. Restoring the earlier handler before
            // this would hand it those errors.
            XSync(m_display, False);
            XCloseDisplay(m_display);
        }
        XSetErrorHandler(m_previous);
    }
    // A copy would close the display twice.
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;

    Display* get() const { return m_display; }
    // False has the server create a name that it does not know yet.
    Atom atom(const char* name) const { return XInternAtom(m_display, name, False); }

private:
    Display* m_display;
    XErrorHandler m_previous;
};

// The first item of a property of 32-bit items; -1 without one.
long firstItem(Display* display, Window window, Atom property, Atom type)
{
    Atom actual;
    int format;
    unsigned long count;
    unsigned long after;
    unsigned char* data = nullptr;
    long value = -1;
    // The call also succeeds when the property is missing or of another type; the count is then 0
    // and the value stays -1. Asking for one item gives a count of 1 even if the property holds
    // more.
    if (XGetWindowProperty(display, window, property, 0, 1, False, type, &actual, &format, &count, &after, &data) ==
            Success &&
        data != nullptr && format == 32 && count == 1) {
        // Xlib hands out 32-bit items as an array of long, also where long has 64 bits.
        value = *reinterpret_cast<long*>(data);
    }
    if (data != nullptr) {
        XFree(data);
    }
    return value;
}

// Reads the title as UTF-8 from _NET_WM_NAME alone; a window without that property has an empty
// title. The length is in 32-bit units, so 4096 allows 16384 bytes.
std::string title(const XConnection& x, Window window)
{
    Atom type;
    int format;
    unsigned long count;
    unsigned long after;
    unsigned char* data = nullptr;
    std::string text;
    if (XGetWindowProperty(x.get(), window, x.atom("_NET_WM_NAME"), 0, 4096, False, x.atom("UTF8_STRING"), &type,
                           &format, &count, &after, &data) == Success &&
        data != nullptr && format == 8) {
        text.assign(reinterpret_cast<const char*>(data), count);
    }
    if (data != nullptr) {
        XFree(data);
    }
    return text;
}

// The direct children, from the bottom of the stack to the top. A parent that has gone meanwhile
// gives an empty list.
std::vector<Window> childrenOf(Display* display, Window parent)
{
    Window root;
    Window up;
    Window* children = nullptr;
    unsigned int count = 0;
    std::vector<Window> found;
    if (XQueryTree(display, parent, &root, &up, &children, &count) != 0) {
        found.assign(children, children + count);
    }
    if (children != nullptr) {
        XFree(children);
    }
    return found;
}

// IsViewable also requires that every ancestor is mapped, so a window inside a hidden one does not
// count. Without a process id firstItem gives -1, which equals no process's id.
bool shownWindowOf(const XConnection& x, Window window, pid_t pid)
{
    XWindowAttributes attributes;
    return XGetWindowAttributes(x.get(), window, &attributes) != 0 && attributes.map_state == IsViewable &&
           firstItem(x.get(), window, x.atom("_NET_WM_PID"), XA_CARDINAL) == pid;
}

// The process's shown top-level windows that match, in stacking order.
std::vector<Window> shownWindowsOf(const XConnection& x, pid_t pid, const std::function<bool(Window)>& matches)
{
    std::vector<Window> shown;
    if (x.get() == nullptr) {
        return shown;
    }
    // Only direct children of the root are considered: a window that a window manager has put into
    // a frame of its own would not be found here.
    for (Window window : childrenOf(x.get(), DefaultRootWindow(x.get()))) {
        if (shownWindowOf(x, window, pid) && matches(window)) {
            shown.push_back(window);
        }
    }
    return shown;
}

// The process's shown window below the root's children: its status item,
// docked in the tray.
Window dockedWindowOf(const XConnection& x, pid_t pid)
{
    if (x.get() == nullptr) {
        return 0;
    }
    // The search starts one level below the root's children, so the program's ordinary top-level
    // windows are not taken for the item. From there it goes down to any depth, because the tray
    // may nest the item in windows of its own.
    std::vector<Window> below;
    for (Window top : childrenOf(x.get(), DefaultRootWindow(x.get()))) {
        const std::vector<Window> children = childrenOf(x.get(), top);
        below.insert(below.end(), children.begin(), children.end());
    }
    while (!below.empty()) {
        const Window window = below.back();
        below.pop_back();
        if (shownWindowOf(x, window, pid)) {
            return window;
        }
        const std::vector<Window> children = childrenOf(x.get(), window);
        below.insert(below.end(), children.begin(), children.end());
    }
    return 0;
}

// xdotool with the arguments; bounded.
bool xdotool(const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    z2test::ChildProcess run(argv);
    return run.waitForExit(seconds(30)) == 0;
}

// xdotool on the window, after it has the focus.
bool focusedXdotool(unsigned long window, const std::vector<std::string>& command)
{
    // With --sync xdotool waits for the focus to arrive before it goes on to the chained command;
    // otherwise the first keys could reach another window.
    std::vector<std::string> arguments{"windowfocus", "--sync", std::to_string(window)};
    arguments.insert(arguments.end(), command.begin(), command.end());
    // A window of 0 fails before xdotool starts, so the result of a waitForWindow that timed out
    // can be passed straight in.
    return window != 0 && xdotool(arguments);
}

}  // namespace

std::vector<std::string> windowTitlesOf(pid_t pid)
{
    const XConnection x;
    std::vector<std::string> titles;
    for (Window window : shownWindowsOf(x, pid, [](Window) { return true; })) {
        titles.push_back(title(x, window));
    }
    return titles;
}

// Gives the lowest in stacking order of the windows with exactly this title, or 0 once the limit
// has passed.
unsigned long waitForWindow(pid_t pid, const std::string& name, milliseconds limit)
{
    unsigned long found = 0;
    z2test::eventually(
        [&] {
            const XConnection x;
            const std::vector<Window> shown =
                shownWindowsOf(x, pid, [&](Window window) { return title(x, window) == name; });
            found = shown.empty() ? 0 : shown.front();
            return found != 0;
        },
        limit);
    return found;
}

bool pressKeys(unsigned long window, const std::vector<std::string>& keys)
{
    std::vector<std::string> command{"key", "--clearmodifiers"};
    command.insert(command.end(), keys.begin(), keys.end());
    return focusedXdotool(window, command);
}

// ASCII letters are typed as themselves. Everything else, digits and blanks included, is entered
// by code point with GTK's Ctrl+Shift+U: U+00E9 becomes ctrl+shift+u, e, 9, space. The window must
// therefore have an input method that knows this sequence.
bool typeText(unsigned long window, const std::u32string& text)
{
    std::vector<std::string> keys;
    for (const char32_t character : text) {
        if (character < 0x80 && std::isalpha(static_cast<int>(character))) {
            keys.emplace_back(1, static_cast<char>(character));
            continue;
        }
        keys.push_back("ctrl+shift+u");
        std::ostringstream digits;
        digits << std::hex << static_cast<unsigned long>(character);
        for (const char digit : digits.str()) {
            keys.emplace_back(1, digit);
        }
        keys.push_back("space");
    }
    return pressKeys(window, keys);
}

// Asks the window to close as a window manager's close button does, so the program may still
// answer with a dialog or refuse. True means that the message was sent, not that the window is
// gone.
bool closeWindow(unsigned long window)
{
    const XConnection x;
    if (x.get() == nullptr || window == 0) {
        return false;
    }
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = window;
    close.xclient.message_type = x.atom("WM_PROTOCOLS");
    close.xclient.format = 32;
    close.xclient.data.l[0] = static_cast<long>(x.atom("WM_DELETE_WINDOW"));
    close.xclient.data.l[1] = CurrentTime;
    // With no event mask the server delivers the event to the client that created the window.
    return XSendEvent(x.get(), window, False, NoEventMask, &close) != 0;
}

// Returns only once the tray selection of the default screen has an owner, _NET_SYSTEM_TRAY_S0 for
// screen 0, since an item can dock only from then on.
TrayHost::TrayHost(const std::vector<std::string>& options)
{
    std::vector<std::string> command{"trayer"};
    command.insert(command.end(), options.begin(), options.end());
    m_host.reset(new z2test::ChildProcess(command));
    const bool taken = z2test::eventually([] {
        const XConnection x;
        return x.get() != nullptr &&
               XGetSelectionOwner(x.get(), x.atom(("_NET_SYSTEM_TRAY_S" +
                                                    std::to_string(DefaultScreen(x.get()))).c_str())) != None;
    });
    if (!taken) {
        throw std::runtime_error("trayer has not taken the tray");
    }
}

// Measures the item as drawn: the extent of its picture, the slot around it and how abruptly its
// colours change. Nothing is returned if the item is not docked or goes away during the look.
std::optional<StatusItemPicture> statusItemPicture(pid_t pid)
{
    const XConnection x;
    const Window item = dockedWindowOf(x, pid);
    Window root = 0;
    Window socket = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    XWindowAttributes attributes;
    XWindowAttributes slotAttributes;
    // The item's parent, which XQueryTree stores in socket, is the slot that the tray gave it.
    // Without a connection item is 0, and no Xlib call is made.
    if (item == 0 || XQueryTree(x.get(), item, &root, &socket, &children, &count) == 0 ||
        XGetWindowAttributes(x.get(), item, &attributes) == 0 ||
        XGetWindowAttributes(x.get(), socket, &slotAttributes) == 0) {
        return std::nullopt;
    }
    if (children != nullptr) {
        XFree(children);
    }
    XImage* image = XGetImage(x.get(), item, 0, 0, static_cast<unsigned int>(attributes.width),
                              static_cast<unsigned int>(attributes.height), AllPlanes, ZPixmap);
    if (image == nullptr) {
        return std::nullopt;
    }
    // The corner pixel is taken as the background; the picture is the smallest box around all
    // pixels that differ from it.
    const unsigned long background = XGetPixel(image, 0, 0);
    int left = attributes.width;
    int top = attributes.height;
    int right = -1;
    int bottom = -1;
    for (int y = 0; y < attributes.height; ++y) {
        for (int x = 0; x < attributes.width; ++x) {
            if (XGetPixel(image, x, y) != background) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    // Each channel's step to the right-hand and the lower neighbour.
    const auto step = [image](int x, int y, int toX, int toY) {
        const unsigned long from = XGetPixel(image, x, y);
        const unsigned long to = XGetPixel(image, toX, toY);
        long sum = 0;
        // Takes 8 bits per channel. Squaring favours abrupt edges: a step of 100 in one channel
        // adds 10000, the same change spread over two steps of 50 only 5000.
        for (int shift : {0, 8, 16}) {
            const long difference = static_cast<long>((from >> shift) & 0xff) - static_cast<long>((to >> shift) & 0xff);
            sum += difference * difference;
        }
        return sum;
    };
    long steps = 0;
    long pairs = 0;
    // Stopping before the last row and column keeps both neighbours inside the box. A picture one
    // pixel wide or high, or none, has no pairs and gets sharpness 0.
    for (int y = top; y < bottom; ++y) {
        for (int x = left; x < right; ++x) {
            steps += step(x, y, x + 1, y) + step(x, y, x, y + 1);
            pairs += 2;
        }
    }
    XDestroyImage(image);
    StatusItemPicture picture;
    picture.slot = std::min(slotAttributes.width, slotAttributes.height);
    // Columns 4 to 19 and rows 5 to 18 give max(15, 13) + 1 = 16. If no pixel differs, right is
    // still -1 and the size is 0.
    picture.size = right < 0 ? 0 : std::max(right - left, bottom - top) + 1;
    picture.sharpness = pairs == 0 ? 0 : static_cast<double>(steps) / static_cast<double>(pairs);
    return picture;
}

bool statusItemDocked(pid_t pid)
{
    const XConnection x;
    return dockedWindowOf(x, pid) != 0;
}

// Succeeds only if a popup menu of the process is on screen after the click, so a button that
// opens none gives false after the wait.
bool clickStatusItem(pid_t pid, int button)
{
    Window item = 0;
    if (!z2test::eventually([&] {
            const XConnection x;
            item = dockedWindowOf(x, pid);
            return item != 0;
        })) {
        return false;
    }
    const auto menuShown = [pid] {
        const XConnection x;
        const Atom popupMenu = x.atom("_NET_WM_WINDOW_TYPE_POPUP_MENU");
        return !shownWindowsOf(x, pid, [&](Window window) {
                    return static_cast<Atom>(
                               firstItem(x.get(), window, x.atom("_NET_WM_WINDOW_TYPE"), XA_ATOM)) == popupMenu;
                }).empty();
    };
    return xdotool({"mousemove", "--window", std::to_string(item), "4", "4", "click", std::to_string(button)}) &&
           z2test::eventually(menuShown);
}

// Opens the menu with button 1 and sends the keys without naming a window, so they go wherever the
// keyboard is.
bool chooseInStatusItemMenu(pid_t pid, const std::vector<std::string>& keys)
{
    if (!clickStatusItem(pid, 1)) {
        return false;
    }
    // The shown menu has the keyboard.
    std::vector<std::string> command{"key"};
    command.insert(command.end(), keys.begin(), keys.end());
    return xdotool(command);
}

}  // namespace z2guitest
