// The termination signals reach the client program and end it, whatever
// its starter handed it and whatever holds its main thread: a signal mask
// that blocks them, signals ignored (a session manager's, a script's), a
// hang-up ignored on purpose (nohup) or a terminal that goes away, and an
// X server that answers nothing (another client's grab), in the phases a
// user meets. The client is started as a desktop does, on an X server of
// its own, through the tests' starter (tests/support/starter/starter.cpp),
// directly or through the launcher. After the end the lock is gone, the
// log names the signal and ends with a whole line, a tunnel's module was
// stopped, and the same URL starts again.
#include "apps/darudazudadu/gui/darudazudadugui.h"
#include "tests/darudazudadu/fixture/modulekit.h"
#include "tests/gui/ownserver/scene.h"
#include "tests/support/childrerun.h"
#include "tests/support/eventually.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace z2guitest;
using z2test::eventually;

// The folder of the test programs, where the client program and the
// starter lie too.
std::filesystem::path programs()
{
    return std::filesystem::read_symlink("/proc/self/exe").parent_path();
}

// The exit status that ChildProcess::waitForExit gives for a wait status;
// -1 for none.
int exitStatusOf(const std::optional<int>& status)
{
    if (!status) {
        return -1;
    }
    return WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status);
}

// The client program as a test drives it, however it was started.
class Client {
public:
    virtual ~Client() = default;
    virtual pid_t pid() const = 0;
    void signal(int number) const { ::kill(pid(), number); }
    // The exit status within the time (128 and the number of a signal that
    // ended it); -1 when it had to be killed.
    virtual int waitForExit(std::chrono::seconds limit) = 0;
};

// Started through the starter, which becomes the client.
class StartedDirectly : public Client {
public:
    StartedDirectly(const std::string& url, const std::string& folder, const std::vector<std::string>& starterOptions)
        : m_program(url, folder, {url}, starterOptions)
    {
    }
    pid_t pid() const override { return m_program.pid(); }
    int waitForExit(std::chrono::seconds limit) override { return m_program.waitForExit(limit); }

private:
    ClientProgram m_program;
};

// Started by the launcher, which the starter becomes: the launcher's part
// ends with the client's start: it is ended once the client runs, which
// then becomes this process's child, to be waited for.
class StartedByTheLauncher : public Client {
public:
    StartedByTheLauncher(const std::string& url, const std::string& folder,
                         const std::vector<std::string>& starterOptions)
        : m_started(url, folder + "/app", folder + "/client.out", starterOptions)
    {
        m_started.launcher().signal(SIGKILL);
        m_started.launcher().waitForExit(30s);
    }
    pid_t pid() const override { return m_started.client(); }
    int waitForExit(std::chrono::seconds limit) override { return m_started.waitForClient(limit); }

private:
    LaunchedClient m_started;
};

// Started in a terminal, as from a terminal window's shell: through the
// starter, the client leads the session of a pseudo-terminal, its standard
// streams on it. The test holds the terminal's side and reads what the
// client writes there (into client.out); the terminal going away closes
// that side, and the kernel hangs up the session.
class StartedInATerminal : public Client {
public:
    StartedInATerminal(const std::string& url, const std::string& folder,
                       const std::vector<std::string>& starterOptions)
        : m_output(folder + "/client.out", std::ios::app)
    {
        int terminal = -1;
        int side = -1;
        if (::openpty(&terminal, &side, nullptr, nullptr, nullptr) != 0) {
            throw std::runtime_error("no pseudo-terminal");
        }
        // No other program that this one starts may hold the terminal.
        ::fcntl(terminal, F_SETFD, FD_CLOEXEC);
        ::fcntl(side, F_SETFD, FD_CLOEXEC);
        m_terminal = terminal;
        std::ofstream(folder + "/lsan.supp") << desktopLeakSuppressions();
        const z2test::ScopedEnv leaks("LSAN_OPTIONS", ("suppressions=" + folder + "/lsan.supp").c_str());
        ::unlink(ClientProgram::logPath);
        std::vector<std::string> command{(programs() / "z2starter").string()};
        command.insert(command.end(), starterOptions.begin(), starterOptions.end());
        command.insert(command.end(), {"--", (programs() / "darudazudadu").string(), url});
        std::vector<char*> arguments;
        for (std::string& word : command) {
            arguments.push_back(&word[0]);
        }
        arguments.push_back(nullptr);
        m_pid = ::fork();
        if (m_pid == 0) {
            // Only async-signal-safe calls between fork and exec.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            ::setsid();
            ::ioctl(side, TIOCSCTTY, 0);
            for (int stream = 0; stream < 3; ++stream) {
                ::dup2(side, stream);
            }
            ::execv(arguments[0], arguments.data());
            ::_exit(127);
        }
        ::close(side);
        m_reader = std::thread([this] { readTheTerminal(); });
    }
    ~StartedInATerminal() override
    {
        goAway();
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            z2test::waitForChild(m_pid, 30s);
        }
    }
    pid_t pid() const override { return m_pid; }
    int waitForExit(std::chrono::seconds limit) override
    {
        const int status = exitStatusOf(z2test::waitForChild(m_pid, limit));
        m_pid = -1;
        return status;
    }

    // The terminal goes away (its window closed, its connection lost).
    void goAway()
    {
        if (m_terminal < 0) {
            return;
        }
        m_goingAway = true;
        m_reader.join();
        ::close(m_terminal);
        m_terminal = -1;
    }

private:
    void readTheTerminal()
    {
        while (!m_goingAway) {
            pollfd readable{m_terminal, POLLIN, 0};
            if (::poll(&readable, 1, 20) <= 0) {
                continue;
            }
            char bytes[4096];
            const ssize_t count = ::read(m_terminal, bytes, sizeof bytes);
            if (count <= 0) {
                return;
            }
            m_output.write(bytes, count).flush();
        }
    }

    std::ofstream m_output;
    int m_terminal = -1;
    pid_t m_pid = -1;
    std::atomic<bool> m_goingAway{false};
    std::thread m_reader;
};

// The phases a user meets, as a person reaches them.
void connectionErrorDialog(const Stage&, pid_t client)
{
    ASSERT_NE(waitForWindow(client, "Error"), 0u) << log();
}

void idleWithTheStatusItem(const Stage& world, pid_t client)
{
    connectionErrorDialog(world, client);
    ASSERT_TRUE(pressKeys(waitForWindow(client, "Error"), {"Escape"}));
    ASSERT_TRUE(eventually([&] {
        const std::vector<std::string> titles = windowTitlesOf(client);
        return std::find(titles.begin(), titles.end(), "Error") == titles.end();
    }));
}

void tunnel(const Stage& world, pid_t)
{
    ASSERT_TRUE(eventually([&] { return world.gateway().journalled("DllGetErrors2"); })) << log();
}

struct Phase {
    const char* name;
    Gateway gateway;
    bool tray;
    void (*reach)(const Stage&, pid_t);
    bool tunnel;
};

const Phase phases[] = {
    {"ConnectionErrorDialog", Gateway::Refusing, false, connectionErrorDialog, false},
    {"Tunnel", Gateway::Tunnel, true, tunnel, true},
    {"IdleWithTheStatusItem", Gateway::Refusing, true, idleWithTheStatusItem, false},
};

// The statuses of an end by a signal: a tunnel's stop is quick, but a
// loaded machine may take the quit's bound, and the program then ends
// without its client thread.
std::set<int> orderlyStatuses(bool tunnel)
{
    return tunnel ? std::set<int>{0, clientThreadLeftExitStatus} : std::set<int>{0};
}

// What every end shows.
void expectTheEndOf(const std::string& url, const std::string& way, bool tunnel)
{
    EXPECT_NE(::access(instanceLockPath(url).c_str(), F_OK), 0) << "the lock file is left";
    const std::string text = log();
    EXPECT_EQ(text.empty() ? '\0' : text.back(), '\n') << "the last line is cut";
    EXPECT_TRUE(logged(way)) << text;
    if (tunnel) {
        EXPECT_TRUE(logged("Run stopped")) << text;
    }
}

// A process's signal masks as the system tells them: bit n-1 for signal n.
struct SignalMasks {
    unsigned long long blocked = 0;
    unsigned long long ignored = 0;
    unsigned long long caught = 0;
};

SignalMasks signalMasksOf(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    SignalMasks masks;
    for (std::string line; std::getline(status, line);) {
        const std::string key = line.substr(0, line.find(':') + 1);
        unsigned long long* mask = key == "SigBlk:" ? &masks.blocked
                                   : key == "SigIgn:" ? &masks.ignored
                                   : key == "SigCgt:" ? &masks.caught
                                                      : nullptr;
        if (mask != nullptr) {
            *mask = std::stoull(line.substr(key.size()), nullptr, 16);
        }
    }
    return masks;
}

bool holds(unsigned long long mask, int number)
{
    return ((mask >> (number - 1)) & 1) != 0;
}

const int terminationSignals[] = {SIGTERM, SIGINT, SIGHUP};

// What the starter hands over for the three termination signals.
struct HandedDown {
    const char* name;
    const char* option;
};

const HandedDown handedDown[] = {{"Blocked", "--block"}, {"Ignored", "--ignore"}};

enum class Start { Directly, ByTheLauncher };

std::unique_ptr<Client> startClient(Start start, const std::string& url, const std::string& folder,
                                    const std::vector<std::string>& starterOptions)
{
    if (start == Start::Directly) {
        return std::make_unique<StartedDirectly>(url, folder, starterOptions);
    }
    return std::make_unique<StartedByTheLauncher>(url, folder, starterOptions);
}

using StateCase = std::tuple<Start, const HandedDown*, const Phase*>;

class HandedDownState : public ::testing::TestWithParam<StateCase> {
protected:
    void SetUp() override
    {
        if (std::get<2>(GetParam())->tunnel && !z2test::canSignModules()) {
            GTEST_SKIP() << "this build has no key to sign the test modules with";
        }
    }
};

// The program acts on SIGTERM: the handed-down mask is empty in the client,
// SIGTERM and SIGINT are caught; a hang-up ignored on purpose stays
// ignored, through the launcher too.
TEST_P(HandedDownState, KeepsNoTerminationSignalFromTheProgram)
{
    const Start start = std::get<0>(GetParam());
    const HandedDown& handed = *std::get<1>(GetParam());
    const Phase& phase = *std::get<2>(GetParam());
    Stage world(phase.gateway, phase.tray);
    std::vector<std::string> options;
    for (int number : terminationSignals) {
        options.insert(options.end(), {handed.option, std::to_string(number)});
    }
    const std::unique_ptr<Client> client = startClient(start, world.gateway().url(), world.folder(), options);
    ASSERT_GT(client->pid(), 0) << z2test::fileText(world.folder() + "/client.out");
    phase.reach(world, client->pid());
    ASSERT_FALSE(HasFatalFailure());

    const SignalMasks masks = signalMasksOf(client->pid());
    for (int number : terminationSignals) {
        SCOPED_TRACE(number);
        EXPECT_FALSE(holds(masks.blocked, number));
        const bool keptIgnored = std::string(handed.option) == "--ignore" && number == SIGHUP;
        EXPECT_EQ(holds(masks.ignored, number), keptIgnored);
        EXPECT_EQ(holds(masks.caught, number), !keptIgnored);
    }

    client->signal(SIGTERM);
    const int status = client->waitForExit(30s);
    EXPECT_EQ(orderlyStatuses(phase.tunnel).count(status), 1u)
        << status << "\n"
        << log() << z2test::fileText(world.folder() + "/client.out");
    expectTheEndOf(world.gateway().url(), "Quitting on signal 15", phase.tunnel);
    if (phase.tunnel) {
        EXPECT_TRUE(world.gateway().journalled("DllStop2")) << "the tunnel's module was not stopped";
    }
    world.expectANewStartRuns();
}

std::vector<StateCase> everyStateCase()
{
    std::vector<StateCase> cases;
    for (Start start : {Start::Directly, Start::ByTheLauncher}) {
        for (const HandedDown& handed : handedDown) {
            for (const Phase& phase : phases) {
                cases.emplace_back(start, &handed, &phase);
            }
        }
    }
    return cases;
}

void PrintTo(const StateCase& c, std::ostream* out)
{
    *out << (std::get<0>(c) == Start::Directly ? "Directly" : "ByTheLauncher") << std::get<1>(c)->name
         << std::get<2>(c)->name;
}

INSTANTIATE_TEST_SUITE_P(Starts, HandedDownState, ::testing::ValuesIn(everyStateCase()),
                         [](const ::testing::TestParamInfo<StateCase>& info) {
                             std::ostringstream name;
                             PrintTo(info.param, &name);
                             return name.str();
                         });

// How the hang-up comes.
struct HangUpCase {
    const char* name;
    // The starter ignores SIGHUP, as nohup does.
    bool ignored;
    // The terminal goes away, rather than a SIGHUP sent by hand.
    bool terminal;
};

void PrintTo(const HangUpCase& c, std::ostream* out)
{
    *out << c.name;
}

class HangUp : public ::testing::TestWithParam<HangUpCase> {
protected:
    void SetUp() override
    {
        if (!z2test::canSignModules()) {
            GTEST_SKIP() << "this build has no key to sign the test modules with";
        }
    }
};

// In a tunnel: a hang-up ignored at the start leaves the tunnel running,
// and SIGTERM then ends it; one that is not ends it.
TEST_P(HangUp, EndsTheTunnelUnlessIgnoredAtTheStart)
{
    const HangUpCase c = GetParam();
    Stage world(Gateway::Tunnel, true);
    const std::vector<std::string> options =
        c.ignored ? std::vector<std::string>{"--ignore", std::to_string(SIGHUP)} : std::vector<std::string>{};
    std::unique_ptr<Client> client;
    StartedInATerminal* terminal = nullptr;
    if (c.terminal) {
        auto started = std::make_unique<StartedInATerminal>(world.gateway().url(), world.folder(), options);
        terminal = started.get();
        client = std::move(started);
    } else {
        client = std::make_unique<StartedDirectly>(world.gateway().url(), world.folder(), options);
    }
    tunnel(world, client->pid());
    ASSERT_FALSE(HasFatalFailure());

    const size_t polls = world.gateway().timesJournalled("DllGetErrors2");
    if (terminal != nullptr) {
        terminal->goAway();
    } else {
        client->signal(SIGHUP);
    }
    if (c.ignored) {
        // The tunnel's module is still asked for its status, twice, after
        // the hang-up.
        EXPECT_TRUE(eventually([&] { return world.gateway().timesJournalled("DllGetErrors2") >= polls + 2; }))
            << log();
        EXPECT_FALSE(world.gateway().journalled("DllStop2")) << "the hang-up stopped the tunnel";
        client->signal(SIGTERM);
    }
    const int status = client->waitForExit(30s);
    EXPECT_EQ(orderlyStatuses(true).count(status), 1u) << status << "\n" << log();
    expectTheEndOf(world.gateway().url(), c.ignored ? "Quitting on signal 15" : "Quitting on signal 1", true);
    if (c.ignored) {
        EXPECT_FALSE(logged("Quitting on signal 1")) << log();
    }
    EXPECT_TRUE(world.gateway().journalled("DllStop2")) << "the tunnel's module was not stopped";
    world.expectANewStartRuns();
}

INSTANTIATE_TEST_SUITE_P(Ways, HangUp,
                         ::testing::Values(HangUpCase{"NohupThenSighup", true, false},
                                           HangUpCase{"NohupThenTheTerminalGoes", true, true},
                                           HangUpCase{"TheTerminalGoes", false, true}),
                         [](const ::testing::TestParamInfo<HangUpCase>& info) { return std::string(info.param.name); });

// Another client's grab of the X server of DISPLAY, for as long as it
// lives: the server answers no other client, as under a window manager or
// a screen locker hung in the middle of one.
class ServerGrab {
public:
    ServerGrab() : m_display(XOpenDisplay(nullptr))
    {
        if (m_display != nullptr) {
            XGrabServer(m_display);
            XSync(m_display, False);
        }
    }
    // The grab ends with the connection.
    ~ServerGrab()
    {
        if (m_display != nullptr) {
            XCloseDisplay(m_display);
        }
    }
    ServerGrab(const ServerGrab&) = delete;
    ServerGrab& operator=(const ServerGrab&) = delete;

    bool held() const { return m_display != nullptr; }

private:
    Display* m_display;
};

// The statuses of an end while the X server answers nothing: the bound's
// last resort, without the main thread (and without the client thread,
// should the module's stop take longer), or an orderly end where the main
// thread came back.
const std::set<int> heldStatuses{0, clientThreadLeftExitStatus, nestedLoopLeftExitStatus};

void settingsInATunnel(Scene& scene)
{
    tunnelRunning(scene);
    ASSERT_TRUE(chooseInStatusItemMenu(scene.client().pid(), {"Down", "Return"}));
    ASSERT_NE(scene.window("Settings"), 0u);
}

struct HeldCase {
    const char* name;
    Gateway gateway;
    bool tray;
    void (*reach)(Scene&);
    bool tunnel;
};

void PrintTo(const HeldCase& c, std::ostream* out)
{
    *out << c.name;
}

class XServerHeld : public ::testing::TestWithParam<HeldCase> {
protected:
    void SetUp() override
    {
        if (GetParam().tunnel && !z2test::canSignModules()) {
            GTEST_SKIP() << "this build has no key to sign the test modules with";
        }
    }
};

TEST_P(XServerHeld, SigtermEndsTheProgramWithinTheQuitsBound)
{
    const HeldCase c = GetParam();
    Scene scene(c.gateway, c.tray);
    c.reach(scene);
    ASSERT_FALSE(HasFatalFailure());
    int status = -1;
    {
        const ServerGrab grab;
        ASSERT_TRUE(grab.held());
        scene.client().signal(SIGTERM);
        status = scene.client().waitForExit(30s);
    }
    EXPECT_EQ(heldStatuses.count(status), 1u) << status << "\n" << log();
    if (status == nestedLoopLeftExitStatus) {
        EXPECT_TRUE(endsWith(log(), "The main thread has not come back: the program ends without it\n")) << log();
    }
    EXPECT_NE(::access(scene.client().lockPath().c_str(), F_OK), 0) << "the lock file is left";
    const std::string text = log();
    EXPECT_EQ(text.empty() ? '\0' : text.back(), '\n') << "the last line is cut";
    EXPECT_TRUE(logged("Quitting on signal 15")) << text;
    if (c.tunnel) {
        EXPECT_TRUE(scene.gateway().journalled("DllStop2")) << "the tunnel's module was not stopped";
    }
    scene.expectANewStartRuns();
}

INSTANTIATE_TEST_SUITE_P(
    Phases, XServerHeld,
    ::testing::Values(HeldCase{"Idle", Gateway::Refusing, true, idleByEscape, false},
                      HeldCase{"ConnectionErrorDialog", Gateway::Refusing, false, errorWindow, false},
                      HeldCase{"SettingsDialogInATunnel", Gateway::Tunnel, true, settingsInATunnel, true}),
    [](const ::testing::TestParamInfo<HeldCase>& info) { return std::string(info.param.name); });

// Before there is a main frame, the about box of a start without a URL: the
// signal still ends the program, at the bound where its main thread is
// held, or as a start that does not go on (OnInit's false) where the
// main thread came back. Without a log file, the console's lines go to
// standard output.
TEST(XServerHeldBeforeTheMainFrame, SigtermStillEndsTheProgram)
{
    z2test::ControllerScope scope;
    const z2test::XServer server;
    const z2test::ScopedEnv display("DISPLAY", server.display().c_str());
    const std::string folder = scope.home() / "client";
    ::mkdir(folder.c_str(), 0700);
    ClientProgram client(refusedGatewayUrl(""), folder, {});
    ASSERT_NE(waitForWindow(client.pid(), "ZarnClient"), 0u) << z2test::fileText(folder + "/client.out");
    int status = -1;
    {
        const ServerGrab grab;
        ASSERT_TRUE(grab.held());
        client.signal(SIGTERM);
        status = client.waitForExit(30s);
    }
    EXPECT_TRUE(status == nestedLoopLeftExitStatus || status == 255) << status << "\n"
                                                                     << z2test::fileText(folder + "/client.out");
    EXPECT_NE(z2test::fileText(folder + "/client.out").find("Quitting on signal 15"), std::string::npos)
        << z2test::fileText(folder + "/client.out");
}

}  // namespace
