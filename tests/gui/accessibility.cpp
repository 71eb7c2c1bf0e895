/*
 * Starts a private session bus and accessibility launcher, runs the reader as a child program and
 * turns its tab-separated lines into nodes, relations and event texts. An AccessibilityBuses must
 * be built before the client and the reader are started, since both find the buses through the
 * environment it sets. From then on there are two ways to read: readAccessibility runs a list of
 * steps to their end and returns raw output, which AccessibleTree parses, while EventListener
 * keeps one reader running and takes its lines as they come.
 */
#include "tests/gui/accessibility.h"

#include "tests/gui/clientprogram.h"
#include "tests/support/childrerun.h"
#include "tests/support/eventually.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace z2guitest {
namespace {

using namespace std::chrono_literals;

const char* const busLauncher = "/usr/libexec/at-spi-bus-launcher";

// The reader lies beside the test programs.
std::string readerProgram()
{
    // Taken from the running executable, so the working directory of the test does not matter.
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "z2atspireader").string();
}

// The reader's fields, unescaped.
std::vector<std::string> fieldsOf(const std::string& line)
{
    // Starting with one empty field means the result is never empty, so callers may read fields[0]
    // unchecked: "" gives one empty field, and "a" with a tab after it gives two.
    std::vector<std::string> fields(1);
    for (std::string::size_type at = 0; at < line.size(); ++at) {
        if (line[at] == '\t') {
            fields.emplace_back();
        } else if (line[at] == '\\' && at + 1 < line.size()) {
            // Stepping over the escaped character keeps it from being read again: two backslashes
            // and a t become one backslash and a t, not a tab. A lone backslash at the end of the
            // line is kept as it is.
            const char escaped = line[++at];
            fields.back() += escaped == 't' ? '\t' : escaped == 'n' ? '\n' : escaped;
        } else {
            fields.back() += line[at];
        }
    }
    return fields;
}

// The accessibility libraries keep what they built for the life of the
// reader: no leak of the test's.
std::string readerLeakSuppressions(const std::string& folder)
{
    const std::string path = folder + "/atspireader-lsan.supp";
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // reader is started with its path.
    std::ofstream(path) << desktopLeakSuppressions() << "leak:libatspi.so\nleak:libdbus-1.so\n";
    return "suppressions=" + path;
}

}  // namespace

AccessibilityBuses::AccessibilityBuses(const std::string& folder)
{
    const std::string sockets = folder + "/buses";
    ::mkdir(sockets.c_str(), 0700);
    // With --nofork the daemon stays the child process itself, so ending the child ends the bus.
    // It prints its address on the piped output, read below.
    m_sessionBus.reset(new z2test::ChildProcess({"dbus-daemon", "--session", "--nofork", "--print-address=1",
                                                 "--address=unix:dir=" + sockets},
                                                folder + "/session-bus.out", z2test::ChildProcess::PIPE_OUTPUT));
    const std::string address = m_sessionBus->readLine(30s);
    if (address.empty()) {
        throw std::runtime_error("the session bus did not start; see " + folder + "/session-bus.out");
    }
    // Set before the launcher and dbus-send start, because they inherit it and look for the
    // session bus there.
    m_address.emplace("DBUS_SESSION_BUS_ADDRESS", address.c_str());
    m_bridge.emplace("NO_AT_BRIDGE", nullptr);
    {
        // Found through the session bus alone: the launcher would announce
        // the bus on the X server of DISPLAY, which need not be the test's.
        const z2test::ScopedEnv noDisplay("DISPLAY", nullptr);
        // The memory backend keeps settings inside the process, so the launcher neither needs a
        // settings service nor reads the user's settings.
        const z2test::ScopedEnv noSettingsDaemon("GSETTINGS_BACKEND", "memory");
        m_launcher.reset(new z2test::ChildProcess({busLauncher, "--launch-immediately"}, folder + "/bus-launcher.out"));
    }
    // The launcher may not own its bus name yet, so the question is repeated until dbus-send gets
    // a reply and exits with 0.
    const bool answers = z2test::eventually([&] {
        return z2test::runProgram({"dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                                   "org.a11y.Bus.GetAddress"},
                                  folder + "/bus-address.out", 30s) == 0;
    });
    if (!answers) {
        // The destructor does not run after a throw here, but the members are destroyed in reverse
        // order of declaration, which is the same order: launcher, environment, session bus.
        throw std::runtime_error("the accessibility bus did not answer; see " + folder + "/bus-launcher.out");
    }
}

AccessibilityBuses::~AccessibilityBuses()
{
    // The launcher ends its bus, and the registry goes with that bus.
    m_launcher.reset();
    m_bridge.reset();
    m_address.reset();
    m_sessionBus.reset();
}

AccessibleTree::AccessibleTree(const std::string& readerOutput)
{
    std::istringstream lines(readerOutput);
    std::string line;
    while (std::getline(lines, line)) {
        const std::vector<std::string> fields = fieldsOf(line);
        // An empty description still counts, as its tab opens a fifth field. Lines of another kind
        // or length are skipped.
        if (fields[0] == "node" && fields.size() == 5) {
            m_nodes.push_back({fields[1], fields[2], fields[3], fields[4], {}});
        } else if (fields[0] == "relation" && fields.size() == 4) {
            // A relation is attached to nodes already read, so it must come after its node's line;
            // the reader prints all relations after the whole tree.
            for (AccessibleNode& node : m_nodes) {
                if (node.path == fields[1]) {
                    node.relations.push_back({fields[2], fields[3]});
                }
            }
        }
    }
}

const AccessibleNode* AccessibleTree::window(const std::string& name) const
{
    for (const AccessibleNode& node : m_nodes) {
        // A path without a dot is a direct child of the application: "0" is a window, "0.2" lies
        // inside one. The first of several windows with the same name wins.
        if (node.path.find('.') == std::string::npos && node.name == name) {
            return &node;
        }
    }
    return nullptr;
}

std::vector<const AccessibleNode*> AccessibleTree::inside(const AccessibleNode& window) const
{
    // The pointers refer to the tree's own nodes and are valid only while the tree lives.
    std::vector<const AccessibleNode*> held;
    for (const AccessibleNode& node : m_nodes) {
        // The added dot keeps window "1" from claiming "10.0", and leaves out the window itself.
        if (node.path.rfind(window.path + ".", 0) == 0) {
            held.push_back(&node);
        }
    }
    return held;
}

const AccessibleNode* AccessibleTree::at(const std::string& path) const
{
    for (const AccessibleNode& node : m_nodes) {
        if (node.path == path) {
            return &node;
        }
    }
    return nullptr;
}

bool isControl(const std::string& role)
{
    for (const char* control : {"push button", "toggle button", "check box", "radio button", "text", "password text",
                                "combo box", "spin button", "table", "list", "list box", "tree table", "slider"}) {
        if (role == control) {
            return true;
        }
    }
    return false;
}

ReaderRun readAccessibility(const std::vector<std::string>& steps, const std::string& folder)
{
    const z2test::ScopedEnv leaks("LSAN_OPTIONS", readerLeakSuppressions(folder).c_str());
    std::vector<std::string> command{readerProgram()};
    command.insert(command.end(), steps.begin(), steps.end());
    // Removed before the run, so that an earlier run's output cannot be taken for this one's.
    const std::string output = folder + "/atspireader.out";
    ::unlink(output.c_str());
    const int status = z2test::runProgram(command, output, 30s);
    return {status, z2test::fileText(output)};
}

EventListener::EventListener(const std::string& type, const std::string& folder)
{
    const z2test::ScopedEnv leaks("LSAN_OPTIONS", readerLeakSuppressions(folder).c_str());
    m_reader.reset(new z2test::ChildProcess({readerProgram(), "listen", type}, folder + "/listener.err",
                                            z2test::ChildProcess::PIPE_OUTPUT));
    // Waiting for this line ensures that events caused after the constructor returns are not
    // missed.
    if (m_reader->readLine(30s) != "listening") {
        throw std::runtime_error("the reader did not listen; see " + folder + "/listener.err");
    }
}

std::vector<std::string> EventListener::textsOnceThey(
    const std::function<bool(const std::vector<std::string>&)>& hold)
{
    // One deadline covers the whole call: after 12 s of events, the next read may wait at most 18
    // s.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // Texts from earlier calls are kept and tested first, so a later call can return without
    // reading anything.
    while (!hold(m_texts)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        const std::string line = m_reader->readLine(left);
        if (line.empty()) {
            break;
        }
        const std::vector<std::string> fields = fieldsOf(line);
        if (fields[0] == "event" && fields.size() == 5) {
            m_texts.push_back(fields[4]);
        }
    }
    // Also reached when the condition never held, so the caller must check the texts.
    return m_texts;
}

}  // namespace z2guitest
