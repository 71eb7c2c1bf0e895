/*
 * Starts weston as a client of a private X server and drives it from outside with xdotool. The
 * constructor makes the runtime folder, starts weston, waits for its socket and, where asked, for
 * the Xwayland display in its log, then gives its window the X focus; it throws when one of these
 * fails. Key presses look that window up anew, focus it and send the keys in a single xdotool run.
 */
#include "tests/support/waylandcompositor.h"

#include "tests/support/childrerun.h"
#include "tests/support/eventually.h"

#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

namespace z2test {
namespace {

using namespace std::chrono_literals;

// The X display that weston's Xwayland listens on, from its log line
// "xserver listening on display :1"; empty while it has not said it.
std::string xwaylandDisplayIn(const std::string& log)
{
    const std::string said = "xserver listening on display ";
    const std::string::size_type at = log.find(said);
    if (at == std::string::npos) {
        return std::string();
    }
    const std::string::size_type end = log.find('\n', at);
    // The line counts only once its newline is there: a log read halfway through ":12" would
    // otherwise give ":1".
    return end == std::string::npos ? std::string() : log.substr(at + said.size(), end - at - said.size());
}

}  // namespace

std::optional<std::string> xdotoolOn(const std::string& display, const std::vector<std::string>& arguments)
{
    std::vector<std::string> command{"env", "DISPLAY=" + display, "xdotool"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    ChildProcess xdotool(command, "/dev/null", ChildProcess::PIPE_OUTPUT);
    const std::string line = xdotool.readLine(30s);
    // Success is the exit status alone. The line may still be empty, so a caller that needs output
    // checks that too.
    if (xdotool.waitForExit(30s) != 0) {
        return std::nullopt;
    }
    return line;
}

WaylandCompositor::WaylandCompositor(const std::string& folder, Xwayland xwayland)
    : m_runtime(folder + "/runtime"), m_socket("wayland-test"), m_log(folder + "/weston.log")
{
    // mkdir fails on a folder that exists already; chmod then accepts it and sets the mode that it
    // must have.
    if (::mkdir(m_runtime.c_str(), 0700) != 0 && ::chmod(m_runtime.c_str(), 0700) != 0) {
        throw std::runtime_error("cannot make " + m_runtime);
    }
    std::vector<std::string> command{"env",
                                     "-u",
                                     "WAYLAND_DISPLAY",
                                     "DISPLAY=" + m_host.display(),
                                     "XDG_RUNTIME_DIR=" + m_runtime,
                                     "weston",
                                     "--backend=x11-backend.so",
                                     "--socket=" + m_socket,
                                     "--width=1024",
                                     "--height=768",
                                     "--idle-time=0",
                                     "--no-config",
                                     "--log=" + m_log};
    if (xwayland == Xwayland::With) {
        command.push_back("--xwayland");
    }
    // m_weston is declared after m_host and so destroyed first, while the X server that it draws
    // on still runs.
    m_weston.reset(new ChildProcess(command, folder + "/weston.out"));
    const bool ready = eventually([&] {
        if (::access((m_runtime + "/" + m_socket).c_str(), F_OK) != 0) {
            return false;
        }
        // The wait's condition also fills m_xwayland, anew at each try; without Xwayland the
        // socket alone is enough.
        m_xwayland = xwaylandDisplayIn(fileText(m_log));
        return xwayland == Xwayland::Without || !m_xwayland.empty();
    });
    if (!ready) {
        throw std::runtime_error("weston did not start:\n" + fileText(m_log) + fileText(folder + "/weston.out"));
    }
    // Its window takes the X focus once, before any client: a focus that
    // comes with the first keys lets weston drop them.
    const std::optional<std::string> window = hostWindow();
    if (!window || !xdotoolOn(m_host.display(), {"windowfocus", "--sync", *window})) {
        throw std::runtime_error("weston's window did not take the focus");
    }
}

std::optional<std::string> WaylandCompositor::hostWindow() const
{
    const std::optional<std::string> window =
        xdotoolOn(m_host.display(), {"search", "--onlyvisible", "--class", "^Weston Compositor$"});
    return window && !window->empty() ? window : std::nullopt;
}

bool WaylandCompositor::pressKeys(const std::vector<std::string>& keys) const
{
    const std::optional<std::string> window = hostWindow();
    if (!window) {
        return false;
    }
    // One xdotool run chains both commands: --sync waits for the focus before the first key goes
    // out, and the delay keeps the keys 100 ms apart.
    std::vector<std::string> arguments{"windowfocus", "--sync", *window, "key", "--delay", "100"};
    arguments.insert(arguments.end(), keys.begin(), keys.end());
    return xdotoolOn(m_host.display(), arguments).has_value();
}

void WaylandCompositor::kill()
{
    m_weston->signal(SIGKILL);
    m_weston->waitForExit(30s);
}

}  // namespace z2test
