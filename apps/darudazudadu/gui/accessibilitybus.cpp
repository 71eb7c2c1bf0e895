/*
 * Forks a child that walks towards the accessibility bus step by step, while the parent listens on
 * a pipe for a bounded time. The child writes a letter before a step that may block and a verdict
 * letter at the end, so the last letter read names the step that hung. When the time runs out
 * without a verdict, NO_AT_BRIDGE is set in the parent's own environment and a sentence is kept
 * for the log. The log reads that sentence later through accessibilityBridgeNote.
 */
#include "apps/darudazudadu/gui/accessibilitybus.h"

#include "apps/darudazudadu/gui/gtkcall.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace {

using namespace std::chrono_literals;

// A few seconds: a working bus answers in milliseconds, even on a loaded
// machine; GTK's own waits are 25 s per call, and unbounded for the
// greeting.
const std::chrono::milliseconds startBound = 3s;

// The child's reports on its pipe: each step before it is taken, then the
// verdict.
const char waitingForX = 'X';
const char waitingForSessionBus = 'S';
const char waitingForBusAddress = 'G';
const char waitingForAccessibilityBus = 'A';
const char answered = 'y';
const char nothingToWaitFor = 'n';

const char* stepName(char step)
{
    switch (step) {
    case waitingForX:
        return "the X server (the AT_SPI_BUS property)";
    case waitingForSessionBus:
        return "the session bus";
    case waitingForBusAddress:
        return "the session bus's org.a11y.Bus (GetAddress)";
    case waitingForAccessibilityBus:
        return "the accessibility bus (Hello)";
    // Reached with '\0', when the bound passed before the child's first report.
    default:
        return "the probe";
    }
}

// GLib's types, opaque here.
struct GError;
struct GVariant;
using GetBus = void* (*)(int type, void* cancellable, GError** error);
using Call = GVariant* (*)(void* connection, const char* name, const char* path, const char* interface,
                           const char* method, GVariant* parameters, const void* replyType, int flags,
                           int timeout, void* cancellable, GError** error);
using ChildValue = GVariant* (*)(GVariant* value, size_t index);
using StringOf = const char* (*)(GVariant* value, size_t* length);
using Connect = void* (*)(const char* address, int flags, void* observer, void* cancellable, GError** error);

const int sessionBusType = 2;                        // G_BUS_TYPE_SESSION
const int authenticatingMessageBusClient = 1 | 8;    // AUTHENTICATION_CLIENT | MESSAGE_BUS_CONNECTION
const int defaultTimeout = -1;

void report(int pipe, char what)
{
    static_cast<void>(::write(pipe, &what, 1));
}

// The AT_SPI_BUS property of the default screen's root window; empty when
// there is none.
std::string addressOnTheXServer()
{
    // A null name makes Xlib read DISPLAY, which probe has found to be set. A stopped server holds
    // the child here, with 'X' as its last report.
    Display* display = ::XOpenDisplay(nullptr);
    if (display == nullptr) {
        return std::string();
    }
    std::string address;
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const Atom property = ::XInternAtom(display, "AT_SPI_BUS", False);
    // The length counts 32-bit units, so 4096 asks for at most 16384 bytes. A property that does
    // not exist still gives Success, but with format 0, which leaves the address empty.
    if (::XGetWindowProperty(display, DefaultRootWindow(display), property, 0, 4096, False, XA_STRING, &type,
                             &format, &items, &after, &data) == Success &&
        data != nullptr) {
        if (format == 8) {
            address.assign(reinterpret_cast<const char*>(data), items);
        }
        ::XFree(data);
    }
    ::XCloseDisplay(display);
    return address;
}

// A session bus to connect to: one named, or the user's in the runtime
// folder. GLib would otherwise start one (dbus-launch), which the probe
// must not do.
bool sessionBusNamed()
{
    const char* named = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (named != nullptr && *named != '\0') {
        return true;
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat status {};
    // With XDG_RUNTIME_DIR=/run/user/1000 this looks for /run/user/1000/bus, and only a socket
    // counts, not a plain file of that name.
    return runtime != nullptr && *runtime != '\0' &&
           ::stat((std::string(runtime) + "/bus").c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

// The address that the session bus's accessibility service gives; empty
// when there is no such bus or service.
std::string addressOnTheSessionBus(int pipe)
{
    const auto getBus = gtkCall<GetBus>("g_bus_get_sync");
    const auto call = gtkCall<Call>("g_dbus_connection_call_sync");
    const auto childValue = gtkCall<ChildValue>("g_variant_get_child_value");
    const auto stringOf = gtkCall<StringOf>("g_variant_get_string");
    // A function that was not found ends like a bus that does not exist: the empty address becomes
    // nothingToWaitFor in probe, and the bridge stays.
    if (getBus == nullptr || call == nullptr || childValue == nullptr || stringOf == nullptr ||
        !sessionBusNamed()) {
        return std::string();
    }
    report(pipe, waitingForSessionBus);
    void* session = getBus(sessionBusType, nullptr, nullptr);
    if (session == nullptr) {
        return std::string();
    }
    report(pipe, waitingForBusAddress);
    // Flags of 0 let the session bus start the service if it is not running yet.
    GVariant* reply = call(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
                           nullptr, 0, defaultTimeout, nullptr, nullptr);
    // The reply is a tuple whose first member is the address, hence child 0.
    return reply == nullptr ? std::string() : stringOf(childValue(reply, 0), nullptr);
}

// The child's work: the verdict, or a step that never ends.
char probe(int pipe)
{
    const char* named = std::getenv("AT_SPI_BUS_ADDRESS");
    std::string address = named != nullptr ? named : "";
    const char* display = std::getenv("DISPLAY");
    // Without a display there is no server to wait for, so the step is skipped unreported.
    if (address.empty() && display != nullptr && *display != '\0') {
        report(pipe, waitingForX);
        address = addressOnTheXServer();
    }
    if (address.empty()) {
        address = addressOnTheSessionBus(pipe);
    }
    const auto connect = gtkCall<Connect>("g_dbus_connection_new_for_address_sync");
    if (address.empty() || connect == nullptr) {
        return nothingToWaitFor;
    }
    report(pipe, waitingForAccessibilityBus);
    // The message-bus flag makes GLib send Hello before it returns, so a connection here means
    // that the bus has greeted. A refused one is no hang either: it ended by itself, and both
    // verdicts keep the bridge.
    return connect(address.c_str(), authenticatingMessageBusClient, nullptr, nullptr, nullptr) != nullptr
               ? answered
               : nothingToWaitFor;
}

// Built at first use; empty until keepASilentAccessibilityBusFromTheStart finds a silent bus.
std::string& note()
{
    static std::string text;
    return text;
}

}  // namespace

AccessibilityBusAnswer askTheAccessibilityBus(std::chrono::milliseconds bound)
{
    int ends[2];
    // Close-on-exec keeps both ends out of programs started later. Without a pipe nothing can be
    // asked, which counts as answered.
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return {true, std::string()};
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::close(ends[0]);
        // The steps are reported from inside probe, so the verdict it returns is the last letter
        // on the pipe.
        report(ends[1], probe(ends[1]));
        // Nothing of the program's own runs in the child: no exit handler,
        // no destructor.
        ::_exit(0);
    }
    ::close(ends[1]);
    // The parent's write end is closed by now: once the child exits no writer is left, and read
    // returns 0 for end of file.
    if (child < 0) {
        ::close(ends[0]);
        return {true, std::string()};
    }
    char last = '\0';
    bool ended = false;
    // Fixed once, so that reports do not extend the wait: with a bound of 3000 ms and a first
    // letter after 40 ms, the next poll gets 2960 ms at most.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!ended) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd readable{ends[0], POLLIN, 0};
        const int ready = ::poll(&readable, 1, static_cast<int>(left.count()));
        // A signal only cut the wait short; the time left is worked out anew.
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        char received = '\0';
        // A poll that times out leaves length at -1 and changes nothing; the deadline test then
        // ends the loop.
        const ssize_t length = ready > 0 ? ::read(ends[0], &received, 1) : -1;
        if (length == 1) {
            last = received;
        } else if (length == 0 || ready < 0) {
            ended = true;
        }
    }
    ::close(ends[0]);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // The end of file covers a child that died without a verdict; the letters cover a verdict read
    // just before the deadline, with the pipe still open. After 'S', 'G' and silence, neither
    // holds and the step of 'G' is named.
    if (ended || last == answered || last == nothingToWaitFor) {
        return {true, std::string()};
    }
    return {false, stepName(last)};
}

void keepASilentAccessibilityBusFromTheStart()
{
    // Any value counts as set, even an empty one: the choice made outside the program stands and
    // no child is forked.
    if (std::getenv("NO_AT_BRIDGE") != nullptr) {
        return;
    }
    const AccessibilityBusAnswer answer = askTheAccessibilityBus(startBound);
    if (answer.answered) {
        return;
    }
    ::setenv("NO_AT_BRIDGE", "1", 1);
    note() = "Running without the accessibility bridge: " + answer.silent + " gave no answer within " +
             std::to_string(std::chrono::duration_cast<std::chrono::seconds>(startBound).count()) + " s";
}

const std::string& accessibilityBridgeNote()
{
    return note();
}
