// The client program under a desktop's accessibility bus that answers
// nothing: a session bus of the test's own whose accessibility bus daemon,
// the launcher that gives its address, or the session bus itself, is
// stopped (SIGSTOP) before the start. The window comes, the log says once
// why the program runs without the accessibility bridge, and Quit ends the
// program. A working bus is used as before (the client registers on it),
// and a session without any bus keeps the bridge, which has nothing to
// wait for there. The client runs without the NO_AT_BRIDGE that the other
// suites set. The launcher, which shows no window, is held by no bus, and
// hands its clients the environment as it got it.
#include "tests/gui/ownserver/handedover.h"
#include "tests/gui/ownserver/scene.h"
#include "tests/support/childrerun.h"
#include "tests/support/eventually.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

using namespace std::chrono_literals;
using namespace z2guitest;
using z2test::eventually;

const char* const sessionConfiguration = R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir={folder}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// The text of a program's standard output once it has ended with status 0
// within 30 s; empty otherwise.
std::string outputOf(const std::vector<std::string>& command, const std::string& file)
{
    return z2test::runProgram(command, file, 30s) == 0 ? z2test::fileText(file) : std::string();
}

// A session bus of the test's own, which activates nothing, and an
// accessibility bus launcher on it (without a display: the address is its
// answer alone), whose bus daemon has started. In a folder that is also
// the launcher's HOME, where the accessibility bus's socket goes.
class AccessibilityBuses {
public:
    AccessibilityBuses()
    {
        std::string configuration = sessionConfiguration;
        configuration.replace(configuration.find("{folder}"), 8, m_folder.path());
        m_folder.writeFile("session.conf", configuration);
        m_session.reset(new z2test::ChildProcess(
            {"dbus-daemon", "--config-file=" + m_folder / "session.conf", "--nofork", "--print-address=1"},
            m_folder / "session.out", z2test::ChildProcess::PIPE_OUTPUT));
        m_sessionAddress = m_session->readLine(30s);
        if (m_sessionAddress.empty()) {
            throw std::runtime_error("the session bus gave no address");
        }
        const z2test::ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", m_sessionAddress.c_str());
        const z2test::ScopedEnv noDisplay("DISPLAY", nullptr);
        m_launcher.reset(new z2test::ChildProcess({"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"},
                                                  m_folder / "launcher.out"));
        m_daemon = z2test::firstChildOf(m_launcher->pid(), 30s);
        const bool named = eventually([&] {
            return outputOf({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/",
                             "org.freedesktop.DBus.NameHasOwner", "string:org.a11y.Bus"},
                            m_folder / "owner.out")
                       .find("boolean true") != std::string::npos;
        });
        const std::string reply = outputOf({"dbus-send", "--session", "--print-reply=literal", "--dest=org.a11y.Bus",
                                            "/org/a11y/bus", "org.a11y.Bus.GetAddress"},
                                           m_folder / "address.out");
        const std::string::size_type start = reply.find_first_not_of(" \n");
        const std::string::size_type end = reply.find_last_not_of(" \n");
        if (m_daemon <= 0 || !named || start == std::string::npos) {
            throw std::runtime_error("the accessibility bus did not start: " +
                                     z2test::fileText(m_folder / "launcher.out"));
        }
        m_accessibilityAddress = reply.substr(start, end - start + 1);
    }
    ~AccessibilityBuses()
    {
        // The daemon is the launcher's child, which may not end it.
        for (pid_t pid : {m_session->pid(), m_launcher->pid(), m_daemon}) {
            ::kill(pid, SIGCONT);
        }
        ::kill(m_daemon, SIGKILL);
    }
    AccessibilityBuses(const AccessibilityBuses&) = delete;
    AccessibilityBuses& operator=(const AccessibilityBuses&) = delete;

    const std::string& sessionAddress() const { return m_sessionAddress; }
    void stopDaemon() const { ::kill(m_daemon, SIGSTOP); }
    void stopLauncher() const { m_launcher->signal(SIGSTOP); }
    void stopSessionBus() const { m_session->signal(SIGSTOP); }

    // The process has a connection of its own on the accessibility bus.
    bool connected(pid_t pid) const
    {
        const std::string names =
            outputOf({"busctl", "--address=" + m_accessibilityAddress, "list", "--no-legend", "--no-pager"},
                     m_folder / "names.out");
        return names.find(" " + std::to_string(pid) + " ") != std::string::npos;
    }

private:
    z2test::TempHome m_folder;
    std::unique_ptr<z2test::ChildProcess> m_session;
    std::string m_sessionAddress;
    std::unique_ptr<z2test::ChildProcess> m_launcher;
    pid_t m_daemon = -1;
    std::string m_accessibilityAddress;
};

enum class Bus { Working, DaemonStopped, LauncherStopped, SessionBusStopped, None };

struct Case {
    const char* name;
    Bus bus;
    // What gave no answer, as the log's line names it; none where the
    // bridge stays.
    const char* silent;
};

void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

const char* const bridgeOff = "Running without the accessibility bridge: ";

size_t occurrences(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (std::string::size_type at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

class AccessibilityBus : public ::testing::TestWithParam<Case> {};

TEST_P(AccessibilityBus, HoldsNeitherTheStartNorTheEnd)
{
    const Case& c = GetParam();
    std::unique_ptr<AccessibilityBuses> buses(c.bus == Bus::None ? nullptr : new AccessibilityBuses);
    if (c.bus == Bus::DaemonStopped) {
        buses->stopDaemon();
    }
    if (c.bus == Bus::LauncherStopped) {
        buses->stopLauncher();
    }
    if (c.bus == Bus::SessionBusStopped) {
        buses->stopSessionBus();
    }
    const z2test::ScopedEnv bridge("NO_AT_BRIDGE", nullptr);
    const z2test::ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", buses ? buses->sessionAddress().c_str() : nullptr);
    Scene scene(Gateway::Refusing, true);
    idleByEscape(scene);
    ASSERT_FALSE(HasFatalFailure()) << z2test::fileText(scene.folder() + "/client.out");

    const std::string text = log();
    if (c.silent != nullptr) {
        EXPECT_TRUE(logged(bridgeOff + std::string(c.silent) + " gave no answer within 3 s")) << text;
        EXPECT_EQ(occurrences(text, bridgeOff), 1u) << text;
    } else {
        EXPECT_EQ(occurrences(text, bridgeOff), 0u) << text;
    }
    if (c.bus == Bus::Working) {
        EXPECT_TRUE(eventually([&] { return buses->connected(scene.client().pid()); }))
            << "the client is not on the accessibility bus";
    }
    ASSERT_TRUE(chooseInStatusItemMenu(scene.client().pid(), {"Up", "Return"}));
    EXPECT_EQ(scene.client().waitForExit(30s), 0) << log();
    EXPECT_TRUE(logged("Quitting from the status item's menu")) << log();
    EXPECT_NE(::access(scene.client().lockPath().c_str(), F_OK), 0) << "the lock file is left";
}

INSTANTIATE_TEST_SUITE_P(Buses, AccessibilityBus,
                         ::testing::Values(Case{"Working", Bus::Working, nullptr},
                                           Case{"DaemonStopped", Bus::DaemonStopped, "the accessibility bus (Hello)"},
                                           Case{"LauncherStopped", Bus::LauncherStopped,
                                                "the session bus's org.a11y.Bus (GetAddress)"},
                                           Case{"SessionBusStopped", Bus::SessionBusStopped, "the session bus"},
                                           Case{"NoSessionBus", Bus::None, nullptr}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(AccessibilityBusThroughTheLauncher, HoldsNeitherTheLauncherNorItsClient)
{
    for (const Bus bus : {Bus::DaemonStopped, Bus::Working}) {
        SCOPED_TRACE(bus == Bus::Working ? "a working bus" : "a stopped bus daemon");
        const AccessibilityBuses buses;
        if (bus == Bus::DaemonStopped) {
            buses.stopDaemon();
        }
        const z2test::ScopedEnv bridge("NO_AT_BRIDGE", nullptr);
        const z2test::ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", buses.sessionAddress().c_str());
        HandedOver program(Gateway::Refusing, false, Through::Launcher, {});
        ASSERT_GT(program.client(), 0) << program.output();
        ASSERT_NE(program.window("Error"), 0u) << log() << program.output();
        if (bus == Bus::Working) {
            EXPECT_TRUE(eventually([&] { return buses.connected(program.client()); }))
                << "the client is not on the accessibility bus";
            EXPECT_EQ(occurrences(log(), bridgeOff), 0u) << log();
        } else {
            EXPECT_TRUE(logged(bridgeOff + std::string("the accessibility bus (Hello) gave no answer within 3 s")))
                << log();
        }
        EXPECT_EQ(program.endBySigterm(), 0) << log() << program.output();
        EXPECT_NE(::access(program.lockPath().c_str(), F_OK), 0) << "the lock file is left";
    }
}

}  // namespace
