#include "apps/darudazudadu/gui/displayloss.h"

#include "apps/darudazudadu/gui/displaykind.h"
#include "apps/darudazudadu/gui/gtkcall.h"

#include <X11/Xlib.h>

#include <cstring>
#include <string>
#include <sys/types.h>

namespace {

void (*whenLost)() = nullptr;

// Xlib ends the process when this returns: it never does.
int onBrokenConnection(Display*)
{
    whenLost();
    return 0;
}

// GLib's structured log, as its header declares it (GLogField,
// GLogLevelFlags, GLogWriterOutput, GLogWriterFunc).
struct LogField {
    const char* key;
    const void* value;
    ssize_t length;
};
const int logLevelMessage = 1 << 5;
const int logWriterHandled = 1;
using LogWriter = int (*)(int level, const LogField* fields, size_t count, void* data);
using SetLogWriter = void (*)(LogWriter writer, void* data, void (*release)(void*));

// What GDK's Wayland backend says, as a message of the domain "Gdk", right
// before it ends the process itself (_exit(1)) on a broken connection to
// the compositor (GTK 3.24: gdkeventsource.c, gdkdisplay-wayland.c).
const char* const waylandConnectionLost[] = {
    "Lost connection to Wayland compositor.",
    "Error reading events from display: ",
    "Error flushing display: ",
};
const char* const waylandDispatchFailed = "dispatching to Wayland display.";

std::string fieldText(const LogField& field)
{
    const auto* text = static_cast<const char*>(field.value);
    if (text == nullptr) {
        return std::string();
    }
    return field.length < 0 ? std::string(text) : std::string(text, static_cast<size_t>(field.length));
}

bool tellsAWaylandLoss(const std::string& domain, const std::string& message)
{
    if (domain != "Gdk") {
        return false;
    }
    for (const char* start : waylandConnectionLost) {
        if (message.compare(0, std::strlen(start), start) == 0) {
            return true;
        }
    }
    return message.find(waylandDispatchFailed) != std::string::npos;
}

// Every structured message of the process passes here (GDK logs that way);
// all but GDK's last words go on to GLib's own writer.
int onLogMessage(int level, const LogField* fields, size_t count, void* data)
{
    static const auto writeAsUsual = gtkCall<LogWriter>("g_log_writer_default");
    if ((level & logLevelMessage) != 0 && whenLost != nullptr) {
        std::string domain;
        std::string message;
        for (size_t index = 0; index < count; ++index) {
            if (std::strcmp(fields[index].key, "GLIB_DOMAIN") == 0) {
                domain = fieldText(fields[index]);
            } else if (std::strcmp(fields[index].key, "MESSAGE") == 0) {
                message = fieldText(fields[index]);
            }
        }
        if (tellsAWaylandLoss(domain, message)) {
            whenLost();
        }
    }
    return writeAsUsual != nullptr ? writeAsUsual(level, fields, count, data) : logWriterHandled;
}

// GLib takes one writer for the life of the process (a second one is a
// fatal error); wxWidgets sets none unless told to
// (wxApp::GTKAllowDiagnosticsControl, which the program never calls).
void watchGdkLastWords()
{
    static bool watching = false;
    static const auto setWriter = gtkCall<SetLogWriter>("g_log_set_writer_func");
    if (!watching && setWriter != nullptr) {
        setWriter(&onLogMessage, nullptr, nullptr);
        watching = true;
    }
}

}  // namespace

void handleDisplayLoss(void (*lost)())
{
    whenLost = lost;
    if (onXDisplay()) {
        XSetIOErrorHandler(onBrokenConnection);
    } else {
        // GDK's Wayland backend never calls Xlib: it tells the loss in its
        // log, then ends the process.
        watchGdkLastWords();
    }
}
