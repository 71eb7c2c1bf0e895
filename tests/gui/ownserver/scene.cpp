/*
 * Sets up and drives whole runs of the client program for user-interface tests. A GatewayScene
 * prepares the gateway, the module and its script in the case's HOME before any client starts;
 * Stage adds a display and, where asked, a tray host, and Scene then starts the client on them.
 * The module and the tests meet in files: the script steers the module, the journal shows its
 * calls, and a release file ends a held one. The functions at the end poll windows and the journal
 * to bring a Scene to a known state.
 */
#include "tests/gui/ownserver/scene.h"

#include "apps/darudazudadu/clientlocalconfiguration.h"
#include "apps/darudazudadu/downloadManager.h"
#include "apps/darudazudadu/gui/darudazudadugui.h"
#include "tests/darudazudadu/fixture/modulekit.h"
#include "tests/darudazudadu/gateway/testgateway.h"
#include "tests/support/childrerun.h"
#include "tests/support/eventually.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace z2guitest {
namespace {

using namespace std::chrono_literals;
using z2test::eventually;

// The environment of the programs started here, as every user-interface
// suite gives it: an X session (no Wayland display of the machine's, and
// the backend left to the program's own choice, which is X there), no
// accessibility bus, nothing in the user's runtime folder.
class DesktopEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        ::unsetenv("GDK_BACKEND");
        ::unsetenv("WAYLAND_DISPLAY");
        ::setenv("NO_AT_BRIDGE", "1", 1);
        ::unsetenv("XDG_RUNTIME_DIR");
    }
};

// Registered while statics are initialised, so SetUp runs before the first test of each program
// that links this. GoogleTest owns the object; the pointer only gives the initialiser a place to
// run.
const auto* const desktopEnvironment = ::testing::AddGlobalTestEnvironment(new DesktopEnvironment);

// The md5 slot is filled once the archive exists. Pattern and version have to agree with the file
// name and version that the GatewayScene constructor signs.
const char* const tunnelConfiguration = R"({"type": "plugindll", "orgname": "org", "server": "vpn.srv",
    "certPassword": "p", "login": "alice", "ticket": "tk", "sessionid": "sid", "clientid": "cid",
    "certificates": {"cert": {"filename": "user.p12", "urlpath": "/certs/"},
                     "ca": {"filename": "ca.pem", "urlpath": "/certs/"}},
    "pluginDlls": {"mac": {"filename": "module.zip", "urlpath": "/files/", "md5": "{md5}",
                           "pattern": "module.so", "version": "1.0"}}})";
const char* const hostCheckerConfiguration = R"({"type": "hostchecker", "hostcheckingrequest": "firewall",
    "responseurl": "{gateway}/hostcheck", "hostname": "pc-12", "language": "en", "hostcheckingtimer": 3600,
    "hostcheckerDlls": {"mac": {"filename": "module.zip", "urlpath": "/files/", "md5": "{md5}",
                                "pattern": "checker.so", "version": "2.1"}}})";

// Fills the first occurrence only, and gives back a text without the slot unchanged. The tunnel
// configuration, which has no {gateway}, relies on that.
std::string replaced(std::string text, const std::string& slot, const std::string& value)
{
    const std::string::size_type at = text.find(slot);
    return at == std::string::npos ? text : text.replace(at, slot.size(), value);
}

z2iveroded::String owned(const std::string& text)
{
    return z2iveroded::String(text.c_str()).clone();
}

}  // namespace

// The environment variables are set from the path members, so those must stay declared before them
// in the class. A kind that returns early leaves the gateway pointers it does not use null.
GatewayScene::GatewayScene(Gateway kind, const z2test::ControllerScope& scope)
    : m_journal(scope.home() / "module.journal"), m_script(scope.home() / "module.script"),
      m_release(scope.home() / "release"), m_journalEnv("Z2_TEST_MODULE_JOURNAL", m_journal.c_str()),
      m_scriptEnv("Z2_TEST_MODULE_SCRIPT", m_script.c_str())
{
    std::ofstream(m_journal) << "";
    // Stays open until the constructor ends, which is when its lines are sure to be in the file. A
    // client must therefore start only after that; for the kinds that return without writing, the
    // script stays empty.
    std::ofstream script(m_script);
    ::mkdir(scope.data("").c_str(), 0700);
    switch (kind) {
    case Gateway::Refusing:
        m_url = refusedGatewayUrl("?lang=en");
        return;
    case Gateway::Stalling:
        m_stalling.reset(new z2test::StallingPeer(z2test::StallingPeer::TLS_HANDSHAKE));
        m_url = m_stalling->url("/mediation?lang=en");
        return;
    default:
        break;
    }
    ::mkdir((scope.home() / "gateway").c_str(), 0700);
    m_gateway.reset(new z2test::TestGateway(scope.home() / "gateway"));
    m_url = "nuvora://alice@" + m_gateway->authority() + "/mediation?lang=en";
    z2iveroded::ClientLocalConfiguration settings;
    z2iveroded::List<z2iveroded::String> exemptions("domains");
    exemptions.push_back(owned(m_gateway->authority()));
    settings.setSslCertIgnoreDomains(exemptions);
    settings.save(owned(scope.data("darudazudadu.xml")));
    // The failure is in the envelope, not in the HTTP status, which is 200. No module is needed,
    // as only this one path is routed.
    if (kind == Gateway::Failing) {
        m_gateway->route("/mediation", z2test::reply(200, R"({"success": false, "exception": "refused"})"));
        return;
    }
    // File name, version and signing name change together: a host checker is checker.so, "2.1",
    // "checker"; a tunnel is module.so, "1.0", "module".
    const bool checker = kind == Gateway::HostChecker;
    const std::string module = scope.home() / (checker ? "stage/checker.so" : "stage/module.so");
    z2test::placeModule(checker ? "hostchecker_complete" : "plugin_complete", module);
    z2test::signModule(module, checker ? "2.1" : "1.0", checker ? "checker" : "module");
    z2test::GatewayReply archive;
    archive.file = scope.home() / "stage/module.zip";
    z2test::packModule(module, archive.file);
    m_gateway->route("/files/module.zip", archive);
    // Taken over the finished archive, so placing, signing and packing must all come before it; a
    // later change to the module would make the sum in the configuration stale.
    const z2iveroded::String md5 = z2iveroded::DownloadManager::computeFileMd5(owned(archive.file));
    const std::string configuration =
        replaced(replaced(checker ? hostCheckerConfiguration : tunnelConfiguration, "{md5}", md5.str()),
                 "{gateway}", m_gateway->url(""));
    // The configuration goes in as raw JSON, not as a quoted string, and the last brace closes the
    // envelope.
    m_gateway->route("/mediation", z2test::reply(200, R"({"success": true, "result": )" + configuration + "}"));
    m_gateway->route("/certs/user.p12", z2test::reply(200, "user certificate"));
    m_gateway->route("/certs/ca.pem", z2test::reply(200, "ca certificate"));
    m_gateway->route("/hostcheck", z2test::reply(200, R"({"success": true, "result": {"continue": true}})"));
    // The release file does not exist yet, so the call holds until release() creates it; the
    // errors line then applies. The return keeps the steady line out of this script.
    if (kind == Gateway::ReleasedTunnel) {
        script << "hold " << m_release << "\n";
        script << "errors [{\"code\": \"8\", \"reason\": \"1\"}]\n";
        return;
    }
    script << "steady [{\"code\": \"5\", \"status\": \"connected\"}]\n";
    // Nothing here creates the file "never", so this hold has no end.
    if (kind == Gateway::HeldTunnel) {
        script << "hold " << scope.home() / "never" << "\n";
    }
}

// Defined here because the header only declares TestGateway, and unique_ptr needs the complete
// type to delete it.
GatewayScene::~GatewayScene() = default;

// The tab or newline after the name keeps a longer name from matching: "DllGetErrors" is not found
// in a line "DllGetErrors2".
bool GatewayScene::journalled(const std::string& call) const
{
    const std::string journal = z2test::fileText(m_journal);
    return journal.find(call + "\t") != std::string::npos || journal.find(call + "\n") != std::string::npos;
}

void GatewayScene::release() const
{
    std::ofstream(m_release) << "";
}

size_t GatewayScene::timesJournalled(const std::string& call) const
{
    std::istringstream journal(z2test::fileText(m_journal));
    size_t times = 0;
    for (std::string line; std::getline(journal, line);) {
        // A line counts when it is the call alone or the call and a tab. For "DllGetErrors2", 13
        // characters, the first 14 of the line are compared.
        if (line == call || line.compare(0, call.size() + 1, call + "\t") == 0) {
            ++times;
        }
    }
    return times;
}

void GatewayScene::rewriteScript(const std::string& text) const
{
    std::ofstream(m_script) << text;
}

namespace {

// The child of the parent that runs the program (the launcher's client,
// not the pipe's reader that z2starter may have started first), once one
// does within the hang limit; -1 when none does.
pid_t childRunning(pid_t parent, const std::filesystem::path& program)
{
    const std::string children = "/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children";
    pid_t found = -1;
    eventually([&] {
        std::ifstream list(children);
        for (pid_t child; list >> child;) {
            std::error_code error;
            // Before its exec a child still shows its parent's program, and a child that has gone
            // gives an empty path; neither matches, and the next poll reads the list afresh.
            if (std::filesystem::read_symlink("/proc/" + std::to_string(child) + "/exe", error) == program) {
                found = child;
                return true;
            }
        }
        return false;
    });
    return found;
}

}  // namespace

// The folder must be new to each object, since create_symlink throws when the link is there
// already. The subreaper flag is set before the launcher starts, so that a client orphaned at any
// moment comes to this process.
LaunchedClient::LaunchedClient(const std::string& url, const std::string& folder, const std::string& output,
                               const std::vector<std::string>& starterOptions)
{
    const std::filesystem::path programs = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    ::mkdir(folder.c_str(), 0700);
    const std::string launcher = folder + "/DarudaZudadu";
    std::filesystem::copy_file(Z2_LAUNCHER_PROGRAM, launcher, std::filesystem::copy_options::overwrite_existing);
    ::chmod(launcher.c_str(), 0700);
    std::filesystem::create_symlink(programs / "darudazudadu", folder + "/DarudaZudaduExecutable");
    std::ofstream(folder + "/lsan.supp") << desktopLeakSuppressions();
    // Lasts only for this constructor, which is long enough for the launcher to inherit it.
    const z2test::ScopedEnv leaks("LSAN_OPTIONS", ("suppressions=" + folder + "/lsan.supp").c_str());
    ::unlink(ClientProgram::logPath);
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    std::vector<std::string> command;
    // With options the command reads: z2starter, the options, "--", launcher, URL. Without them it
    // is just launcher and URL.
    if (!starterOptions.empty()) {
        command.push_back((programs / "z2starter").string());
        command.insert(command.end(), starterOptions.begin(), starterOptions.end());
        command.push_back("--");
    }
    command.insert(command.end(), {launcher, url});
    m_launcher.reset(new z2test::ChildProcess(command, output));
    // The exe link in /proc names the resolved file, so the program's path has to be canonical to
    // compare equal.
    m_client = childRunning(m_launcher->pid(), std::filesystem::canonical(programs / "darudazudadu"));
}

LaunchedClient::~LaunchedClient()
{
    // The check matters: kill with -1 would signal every process this user may signal.
    if (m_client > 0) {
        ::kill(m_client, SIGKILL);
        ::waitpid(m_client, nullptr, 0);
    }
    m_launcher.reset();
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

int LaunchedClient::waitForClient(std::chrono::milliseconds within)
{
    if (m_client <= 0) {
        return -1;
    }
    const std::optional<int> status = z2test::waitForChild(m_client, within);
    // Cleared whatever the outcome, so that the destructor does not signal a process id that may
    // since belong to another process. A second call returns -1.
    m_client = -1;
    if (!status) {
        return -1;
    }
    // An exit with 3 gives 3; an end by SIGKILL, signal 9, gives 137.
    return WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status);
}

std::string log()
{
    return z2test::fileText(ClientProgram::logPath);
}

bool logged(const std::string& line)
{
    // A last line still without its newline does not count, so a half-written one is not taken for
    // the whole.
    return log().find(line + "\n") != std::string::npos;
}

bool endsWith(const std::string& text, const std::string& end)
{
    // The size is checked first because the unsigned subtraction would wrap for a shorter text and
    // compare would throw.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

void expectANewStartRuns(const std::string& url, const std::string& folder)
{
    const z2test::XServer server;
    const z2test::ScopedEnv display("DISPLAY", server.display().c_str());
    ::mkdir(folder.c_str(), 0700);
    ClientProgram again(url, folder);
    // The lock file's appearance is the sign that the start got through; only then is SIGTERM
    // sent.
    EXPECT_TRUE(eventually([&] { return ::access(again.lockPath().c_str(), F_OK) == 0; }))
        << "the new start did not take the lock\n"
        << z2test::fileText(folder + "/client.out");
    again.signal(SIGTERM);
    const int status = again.waitForExit(30s);
    EXPECT_TRUE(status == 0 || status == clientThreadLeftExitStatus)
        << status << "\n"
        << z2test::fileText(folder + "/client.out");
}

// Members are built in the order of their declaration: the HOME before the gateway that writes
// into it, and DISPLAY before the tray host. They go in reverse, so the tray host ends before its
// X server.
Stage::Stage(Gateway gateway, bool tray)
    : m_gateway(gateway, m_scope), m_display("DISPLAY", m_server.display().c_str()),
      m_tray(tray ? new TrayHost : nullptr)
{
    ::mkdir(folder().c_str(), 0700);
}

Scene::Scene(Gateway gateway, bool tray) : Stage(gateway, tray)
{
    // The parameter hides the member function of the same name, hence this->. The Stage is
    // complete by now, with the module's script written out.
    m_client.reset(new ClientProgram(this->gateway().url(), folder()));
}

Scene::Scene(Gateway gateway, bool tray, const std::vector<std::string>& starterOptions) : Stage(gateway, tray)
{
    m_client.reset(new ClientProgram(this->gateway().url(), folder(), {this->gateway().url()}, starterOptions));
}

// Also true of a window that never showed, so wait for the window first, as idleByEscape does.
bool Scene::windowGone(const std::string& title) const
{
    return eventually([&] {
        const std::vector<std::string> titles = windowTitlesOf(m_client->pid());
        return std::find(titles.begin(), titles.end(), title) == titles.end();
    });
}

// A failed ASSERT leaves only this function, not its caller; a test that must stop there has to
// check for the fatal failure itself. The same holds for the functions below.
void errorWindow(Scene& scene)
{
    ASSERT_NE(scene.window("Error"), 0u) << log();
}

void idleByEscape(Scene& scene)
{
    errorWindow(scene);
    ASSERT_TRUE(pressKeys(scene.window("Error"), {"Escape"}));
    ASSERT_TRUE(scene.windowGone("Error"));
}

void moduleCalled(Scene& scene, const std::string& call)
{
    ASSERT_TRUE(eventually([&] { return scene.gateway().journalled(call); })) << log();
}

// The first journalled call of this name is taken as the sign that the tunnel is up.
void tunnelRunning(Scene& scene)
{
    moduleCalled(scene, "DllGetErrors2");
}

}  // namespace z2guitest
