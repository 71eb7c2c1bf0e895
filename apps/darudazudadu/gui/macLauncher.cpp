// The launcher: the small program that the desktop starts for opened URLs.
// It serves no URL itself: for each one it starts a client program from its
// own directory with "--" and the URL as its arguments, checks its children
// once a second and ends when none of them is alive (or, with no URL at
// all, about a second after it started). It has no window of its own, and
// takes no option (operands.h). Its status is 0 when every client it
// started ended with 0, and 1 when one ended by a signal or with another
// status, after a line on the standard error for each such end.
#include "apps/darudazudadu/gui/operands.h"
#include "libs/base/arch/inheritance.h"

#include <wx/app.h>
#include <wx/log.h>
#include <wx/timer.h>

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace {

const char* const programName = "DarudaZudadu";
const char* const clientProgramName = "/DarudaZudaduExecutable";
const size_t initialPathBuffer = 512;

// Before anything else of the process runs, as in the client (main.cpp):
// 0, 1 and 2 are the standard streams whatever the desktop handed over,
// and what it handed over above them does not pass on to the clients.
[[gnu::used, gnu::section(".preinit_array")]] void (*const settleInheritanceFirst)(int, char**, char**) =
    &z2iveroded::arch::settleInheritedDescriptors;

// The text of the running executable's link, empty when it cannot be read.
// readlink gives no size hint, so a full buffer means the path may have
// been cut: try again with twice the room.
std::string executablePath()
{
    std::vector<char> buffer(initialPathBuffer, '\0');
    for (;;) {
        const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) {
            return std::string();
        }
        if (static_cast<size_t>(length) < buffer.size()) {
            return std::string(buffer.data(), static_cast<size_t>(length));
        }
        buffer.assign(buffer.size() * 2, '\0');
    }
}

// The launcher shows no window, so GTK's accessibility bridge has nothing
// to do in it; and the bridge, at GTK's start, waits for the desktop's
// accessibility bus without a bound: a stopped bus daemon would hold the
// launcher before it starts any client. So GTK starts here without it
// (NO_AT_BRIDGE=1), and the clients get the variable as the launcher got
// it: each asks the bus itself (accessibilitybus.h).
class NoAccessibilityBridge {
public:
    NoAccessibilityBridge()
    {
        if (const char* value = std::getenv(variable)) {
            m_given = value;
        }
        ::setenv(variable, "1", 1);
    }
    NoAccessibilityBridge(const NoAccessibilityBridge&) = delete;
    NoAccessibilityBridge& operator=(const NoAccessibilityBridge&) = delete;

    // Once GTK has started: the variable as it came, for the clients.
    void restore() const
    {
        if (m_given) {
            ::setenv(variable, m_given->c_str(), 1);
        } else {
            ::unsetenv(variable);
        }
    }

private:
    static constexpr const char* variable = "NO_AT_BRIDGE";
    std::optional<std::string> m_given;
};

// How a client ended, from the wait status of its end (an exit or a
// signal: the launcher waits for nothing else), when that is a failure:
// "ended with status 5", "was killed by signal 11 (SIGSEGV)"; empty after
// an exit with 0.
std::string failedEnd(int waitStatus)
{
    if (WIFEXITED(waitStatus)) {
        const int status = WEXITSTATUS(waitStatus);
        return status == 0 ? std::string() : "ended with status " + std::to_string(status);
    }
    const int number = WTERMSIG(waitStatus);
    const char* name = sigabbrev_np(number);
    return "was killed by signal " + std::to_string(number) +
           (name != nullptr ? " (SIG" + std::string(name) + ")" : std::string()) +
           (WCOREDUMP(waitStatus) ? ", its core dumped" : "");
}

// How each client starts, whatever the launcher's own starter handed it: an
// empty signal mask (a blocked SIGTERM would keep a session manager's end
// from it) and every signal's default action, but for SIGXFSZ, which the
// launcher ignores for them (see main), and a hang-up that the starter
// ignored on purpose (nohup): it stays ignored, as the client keeps it.
// The launcher changes neither, so what it has now is what it was started
// with.
class ClientSignalState {
public:
    ClientSignalState()
    {
        ::posix_spawnattr_init(&m_attributes);
        sigset_t none;
        sigemptyset(&none);
        ::posix_spawnattr_setsigmask(&m_attributes, &none);
        sigset_t defaults;
        sigfillset(&defaults);
        for (int kept : {SIGKILL, SIGSTOP, SIGXFSZ}) {
            sigdelset(&defaults, kept);
        }
        struct sigaction hangUp {};
        if (::sigaction(SIGHUP, nullptr, &hangUp) == 0 && hangUp.sa_handler == SIG_IGN) {
            sigdelset(&defaults, SIGHUP);
        }
        ::posix_spawnattr_setsigdefault(&m_attributes, &defaults);
        ::posix_spawnattr_setflags(&m_attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~ClientSignalState() { ::posix_spawnattr_destroy(&m_attributes); }
    ClientSignalState(const ClientSignalState&) = delete;
    ClientSignalState& operator=(const ClientSignalState&) = delete;

    const posix_spawnattr_t* attributes() const { return &m_attributes; }

private:
    posix_spawnattr_t m_attributes;
};

}  // namespace

// The directory of the running executable, without a trailing "/"; the
// whole text when it holds no "/", empty when the system cannot say.
std::string getPath()
{
    const std::string path = executablePath();
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(0, slash);
}

class MacLauncher : public wxApp {
public:
    // The URLs to open, as the command line gave them.
    explicit MacLauncher(std::vector<std::string> urls) : m_urls(std::move(urls)), m_timer(this, wxID_ANY)
    {
        Bind(wxEVT_TIMER, &MacLauncher::onTimer, this);
        m_timer.Start(1000, wxTIMER_CONTINUOUS);
    }
    MacLauncher(const MacLauncher&) = delete;
    MacLauncher& operator=(const MacLauncher&) = delete;

    // Hands every URL of the command line to the open-URL handler. The base
    // class's OnInit, which reads wxWidgets' copy of the command line (the
    // program's name alone), has nothing to do.
    bool OnInit() override
    {
        m_noBridge.restore();
        for (const std::string& url : m_urls) {
            MacOpenURL(url);
        }
        return true;
    }

    // The open-URL handler: starts one client program with the URL as its
    // one operand, after "--", so that no URL is ever read as an option, in
    // the signal state of ClientSignalState. A client that cannot be
    // started leaves no trace.
    void MacOpenURL(const std::string& url)
    {
        const std::string directory = getPath();
        if (directory.empty()) {
            // Without our own directory the program path would become one
            // at the file system's root.
            return;
        }
        std::string program = directory + clientProgramName;
        std::string separator = endOfOptions;
        std::string argument = url;
        char* const arguments[] = {&program[0], &separator[0], &argument[0], nullptr};
        pid_t child;
        const ClientSignalState signalState;
        if (::posix_spawn(&child, program.c_str(), nullptr, signalState.attributes(), arguments, environ) == 0) {
            m_children.push_back(child);
        }
    }

private:
    // The launcher's status: that of the main loop, 1 once a client failed.
    int OnRun() override
    {
        const int status = wxApp::OnRun();
        return m_clientFailed ? 1 : status;
    }

    // Reaps the children that have ended, says which of them failed, and
    // ends the launcher when none is left.
    void onTimer(wxTimerEvent&)
    {
        for (auto it = m_children.begin(); it != m_children.end();) {
            int waitStatus = 0;
            const pid_t reaped = ::waitpid(*it, &waitStatus, WNOHANG);
            if (reaped == *it) {
                tellEnd(*it, waitStatus);
            }
            // Reaped just now, or not ours to wait for any more.
            if (reaped == *it || (reaped < 0 && errno == ECHILD)) {
                it = m_children.erase(it);
            } else {
                ++it;
            }
        }
        if (m_children.empty()) {
            ExitMainLoop();
        }
    }

    void tellEnd(pid_t child, int waitStatus)
    {
        const std::string end = failedEnd(waitStatus);
        if (end.empty()) {
            return;
        }
        m_clientFailed = true;
        const std::string line =
            std::string(programName) + ": the client " + std::to_string(child) + " " + end + "\n";
        // One write, so that the line stays whole; nothing to do should the
        // standard error take it no more.
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
    }

    // Before GTK starts: the launcher is built before wxEntry.
    const NoAccessibilityBridge m_noBridge;
    std::vector<std::string> m_urls;
    std::vector<int> m_children;
    bool m_clientFailed = false;
    wxTimer m_timer;
};

// The URLs are taken from the command line, which wxWidgets never sees: its
// own copy goes through the locale's text conversion, which empties or
// drops URLs that are not in the locale's encoding, and the client must get
// the bytes that the desktop gave. The launcher has no window, so whatever
// wxWidgets logs goes to the standard error rather than into a message box
// that would wait for a click.
int main(int argc, char** argv)
{
    // Past the file-size limit a write fails rather than ending the program,
    // here and in the clients, which inherit it.
    ::signal(SIGXFSZ, SIG_IGN);
    // A terminal that stops its background writers (stty tostop) must not
    // stop the launcher on its first line to the standard error.
    ::signal(SIGTTOU, SIG_IGN);
    wxLog::SetActiveTarget(new wxLogStderr);
    wxApp::SetInstance(new MacLauncher(commandOperands(programName, argc, argv)));
    ToolkitCommandLine toolkit(programName, argc, argv);
    return wxEntry(toolkit.argc(), toolkit.argv());
}
