#include "apps/darudazudadu/gui/displaystart.h"

#include "apps/darudazudadu/gui/gtkcall.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using SetAllowedBackends = void (*)(const char* backends);
using OpenDisplay = void* (*)(const char* name);
using CloseDisplay = void (*)(void* display);

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// What the standard error gets while `work` runs, kept out of it: the
// display servers' own complaints (Xlib's "Invalid MIT-MAGIC-COOKIE-1
// key", with no line end; libwayland's "error: …").
template <typename Work>
std::string errorOutputOf(Work work)
{
    const int capture = ::memfd_create("display-probe", MFD_CLOEXEC);
    const int saved = capture >= 0 ? ::dup(STDERR_FILENO) : -1;
    if (saved < 0 || ::dup2(capture, STDERR_FILENO) < 0) {
        for (int descriptor : {saved, capture}) {
            if (descriptor >= 0) {
                ::close(descriptor);
            }
        }
        work();
        return std::string();
    }
    std::fflush(stderr);
    work();
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    std::string text;
    char buffer[1024];
    ssize_t length = 0;
    off_t at = 0;
    while ((length = ::pread(capture, buffer, sizeof buffer, at)) > 0 && text.size() < 4096) {
        text.append(buffer, static_cast<size_t>(length));
        at += length;
    }
    ::close(capture);
    return text;
}

// The complaints on one line: their lines joined, the blanks at the ends
// gone.
std::string oneLine(const std::string& text)
{
    std::string line;
    for (char c : text) {
        if (c == '\n' || c == '\r') {
            if (!line.empty() && line.back() != ' ') {
                line += line.back() == '.' || line.back() == ';' ? " " : "; ";
            }
        } else {
            line += c;
        }
    }
    while (!line.empty() && (line.back() == ' ' || line.back() == ';')) {
        line.pop_back();
    }
    return line;
}

std::string quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

// The display that was tried and why it did not open.
std::string failure(const std::string& x, const std::string& wayland, const std::string& complaint)
{
    if (x.empty() && wayland.empty()) {
        return "cannot open a display: neither DISPLAY nor WAYLAND_DISPLAY is set";
    }
    std::string what = "cannot open the display ";
    std::string otherwise = "no display server answers there";
    if (!x.empty() && !wayland.empty()) {
        what += quoted(x) + " nor the Wayland display " + quoted(wayland);
    } else if (!x.empty()) {
        what += quoted(x);
        otherwise = "no X server answers there";
    } else {
        what = "cannot open the Wayland display " + quoted(wayland);
        otherwise = "no Wayland compositor answers there";
    }
    return what + ": " + (complaint.empty() ? otherwise : complaint);
}

}  // namespace

void allowDisplayBackends()
{
    static const auto allow = gtkCall<SetAllowedBackends>("gdk_set_allowed_backends");
    if (allow == nullptr || !environment("GDK_BACKEND").empty()) {
        // The user's own choice, GTK's way.
        return;
    }
    // GTK tries Wayland first, but the status item is a GtkStatusIcon,
    // which shows only in an X tray (XEmbed), and a window is placed on a
    // monitor only where the program may place it, which X allows and
    // Wayland does not: where the session has an X display too (Xwayland),
    // the client runs on it. On Wayland alone it runs there, without a
    // status item. A session that names no Wayland display gets X alone:
    // a compositor's socket that GTK would find under its default name
    // must not decide.
    const bool x = !environment("DISPLAY").empty();
    const bool wayland = !environment("WAYLAND_DISPLAY").empty();
    allow(wayland ? (x ? "x11,wayland" : "wayland") : "x11");
}

void exitUnlessTheDisplayOpens(const char* programName)
{
    static const auto open = gtkCall<OpenDisplay>("gdk_display_open");
    static const auto close = gtkCall<CloseDisplay>("gdk_display_close");
    if (open == nullptr || close == nullptr) {
        return;
    }
    void* display = nullptr;
    const std::string complaint = oneLine(errorOutputOf([&] { display = open(nullptr); }));
    if (display != nullptr) {
        close(display);
        return;
    }
    const std::string line = std::string(programName) + ": " +
                             failure(environment("DISPLAY"), environment("WAYLAND_DISPLAY"), complaint) + "\n";
    // One write: the line stays whole whoever else writes there.
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
    ::_exit(displayNotOpenedExitStatus);
}
