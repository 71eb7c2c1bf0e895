#include "apps/darudazudadu/gui/displayloss.h"

#include "apps/darudazudadu/gui/displaykind.h"
#include "apps/darudazudadu/gui/gtkcall.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <cstring>
#include <iterator>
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
const int logWriterHandled = 1;
using LogWriter = int (*)(int level, const LogField* fields, size_t count, void* data);
using SetLogWriter = void (*)(LogWriter writer, void* data, void (*release)(void*));

// What GDK says, in the domain "Gdk", right before it ends the process
// itself (_exit(1)), GTK 3.24: its Wayland backend on a broken connection
// to the compositor, as a message (gdkeventsource.c, gdkdisplay-wayland.c);
// its X11 backend on an X error that nothing expected, as a warning
// (gdkdisplay-x11.c). The latter is how the loss of a compositor begins
// under Xwayland: Xwayland destroys the windows that the compositor
// framed, and the program's next drawing on them fails, before the server
// itself goes.
struct LastWords {
    const char* start;
    const char* within;
};
const LastWords gdkLastWords[] = {
    {"Lost connection to Wayland compositor.", ""},
    {"Error reading events from display: ", ""},
    {"Error flushing display: ", ""},
    {"Error ", "dispatching to Wayland display."},
    {"The program '", "received an X Window System error."},
};
const int logLevels = 1 << 4 | 1 << 5;  // G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE

std::string fieldText(const LogField& field)
{
    const auto* text = static_cast<const char*>(field.value);
    if (text == nullptr) {
        return std::string();
    }
    return field.length < 0 ? std::string(text) : std::string(text, static_cast<size_t>(field.length));
}

bool areGdkLastWords(const std::string& domain, const std::string& message)
{
    const auto said = [&](const LastWords& words) {
        return message.compare(0, std::strlen(words.start), words.start) == 0 &&
               message.find(words.within) != std::string::npos;
    };
    return domain == "Gdk" && std::any_of(std::begin(gdkLastWords), std::end(gdkLastWords), said);
}

// Every structured message of the process passes here (GDK logs that way)
// and goes on to GLib's own writer; GDK's last words then end the program
// its own way.
int onLogMessage(int level, const LogField* fields, size_t count, void* data)
{
    static const auto writeAsUsual = gtkCall<LogWriter>("g_log_writer_default");
    if ((level & logLevels) != 0 && whenLost != nullptr) {
        std::string domain;
        std::string message;
        for (size_t index = 0; index < count; ++index) {
            if (std::strcmp(fields[index].key, "GLIB_DOMAIN") == 0) {
                domain = fieldText(fields[index]);
            } else if (std::strcmp(fields[index].key, "MESSAGE") == 0) {
                message = fieldText(fields[index]);
            }
        }
        if (areGdkLastWords(domain, message)) {
            // Said as GDK would have said it, then the program's own end.
            if (writeAsUsual != nullptr) {
                writeAsUsual(level, fields, count, data);
            }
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
    }
    // GDK's Wayland backend never calls Xlib: it tells the loss in its log,
    // then ends the process; so does its X11 backend on an X error.
    watchGdkLastWords();
}
