/*
 * Fills a temporary home folder with what the client program needs to run a tunnel, and starts and
 * measures processes. TunnelSession builds the folder and its gateway in the constructor and
 * removes both in the destructor, so its URL and environment are of use only while it lives.
 * Program forks one child with such an environment and reaps it in end() or exitsWithin(). The
 * functions at the end read /proc by process id alone.
 */
#include "bench/gui/tunnelsession.h"

#include "apps/darudazudadu/clientlocalconfiguration.h"
#include "apps/darudazudadu/downloadManager.h"
#include "libs/base/base64.h"
#include "libs/openssl/sha1_wrapper.h"
#include "tests/darudazudadu/fixture/modulekit.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace z2bench {

const char* const steadyTunnelScript = "steady [{\"code\": \"5\", \"status\": \"connected\"}]\n";

namespace {

z2iveroded::String owned(const std::string& text)
{
    return z2iveroded::copy(text.data(), static_cast<unsigned int>(text.size()));
}

std::string text(const z2iveroded::String& value)
{
    return std::string(value.array(), value.length());
}

// These names must agree with the constructor: "/files/" plus "module.zip" is the archive's route,
// module.so the staged file and 1.0 the version it is signed with. The digest is spliced in
// unescaped.
std::string tunnelConfiguration(const std::string& md5)
{
    return R"({"success": true, "result": {"type": "plugindll", "orgname": "org", "server": "vpn.srv",
        "certPassword": "p", "login": "alice", "ticket": "tk", "sessionid": "sid", "clientid": "cid",
        "certificates": {"cert": {"filename": "user.p12", "urlpath": "/certs/"},
                         "ca": {"filename": "ca.pem", "urlpath": "/certs/"}},
        "pluginDlls": {"mac": {"filename": "module.zip", "urlpath": "/files/", "md5": ")" +
           md5 + R"(", "pattern": "module.so", "version": "1.0"}}}})";
}

}  // namespace

TunnelSession::TunnelSession(const std::string& moduleScript)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "z2bench-gui-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("no temporary directory");
    }
    m_home = pattern;
    std::filesystem::create_directories(m_home + "/gateway");
    std::filesystem::create_directories(m_home + "/.Nuvora");
    m_gateway.reset(new z2test::TestGateway(m_home + "/gateway"));

    if (!z2test::canSignModules()) {
        throw std::runtime_error("this build has no key to sign the test module with");
    }
    const std::string module = m_home + "/stage/module.so";
    z2test::placeModule("plugin_complete", module);
    z2test::signModule(module, "1.0", "module");
    z2test::packModule(module, m_home + "/stage/module.zip");
    z2test::GatewayReply archive;
    archive.file = m_home + "/stage/module.zip";
    m_gateway->route("/files/module.zip", archive);
    m_gateway->route("/certs/user.p12", z2test::reply(200, "user certificate"));
    m_gateway->route("/certs/ca.pem", z2test::reply(200, "ca certificate"));
    // The digest is of the finished archive, so it is taken after signing and packing; a later
    // change to the file would no longer match the configuration.
    const std::string md5 = text(z2iveroded::DownloadManager::computeFileMd5(owned(archive.file)));
    m_gateway->route("/mediation", z2test::reply(200, tunnelConfiguration(md5)));
    std::ofstream(m_home + "/module.script") << moduleScript;

    // The exemption names the gateway's authority, so the gateway must exist by now. The file goes
    // under the folder that environment() gives as HOME.
    z2iveroded::ClientLocalConfiguration settings;
    z2iveroded::List<z2iveroded::String> exemptions("domains");
    exemptions.push_back(owned(m_gateway->authority()));
    settings.setSslCertIgnoreDomains(exemptions);
    settings.save(owned(m_home + "/.Nuvora/darudazudadu.xml"));
}

TunnelSession::~TunnelSession()
{
    // The gateway's folder lies inside the home, so the gateway goes first. With the error_code, a
    // failed removal does not throw out of the destructor.
    m_gateway.reset();
    std::error_code ignored;
    std::filesystem::remove_all(m_home, ignored);
}

std::string TunnelSession::url() const
{
    return "nuvora://alice@" + m_gateway->authority() + "/mediation?lang=en";
}

std::vector<std::string> TunnelSession::environment() const
{
    // The client's lock goes to the home folder (mkdtemp's: private), and
    // with it.
    return {"HOME=" + m_home, "XDG_RUNTIME_DIR=" + m_home, "Z2_TEST_MODULE_SCRIPT=" + m_home + "/module.script"};
}

void TunnelSession::removeClientLock() const
{
    // Hashes the same URL that the client gets as its argument, so both must change together.
    // Base64 may yield '/', which a file name cannot hold, hence the '_'.
    std::string name = text(z2iveroded::Base64::encode(z2iveroded::tls::sha1(owned(url()))));
    std::replace(name.begin(), name.end(), '/', '_');
    ::unlink((m_home + "/darudazudadu:" + name).c_str());
}

Program::Program(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                 const std::string& logPath)
{
    std::vector<std::string> entries = environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string inherited = *entry;
        // Keeps the '=' so that whole names compare: "HOME=" does not match a given "HOMEDIR=/x".
        // Given entries are in the list first, so they win over inherited ones.
        const std::string name = inherited.substr(0, inherited.find('=') + 1);
        const bool replaced = std::any_of(entries.begin(), entries.end(), [&](const std::string& given) {
            return given.compare(0, name.size(), name) == 0;
        });
        if (!replaced) {
            entries.push_back(inherited);
        }
    }
    // Both pointer arrays are built before fork, as growing a vector may allocate. They borrow the
    // strings of argv and entries, which outlive the execve. That call searches no PATH, so
    // argv[0] must be a path.
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    std::vector<char*> env;
    for (const std::string& entry : entries) {
        env.push_back(const_cast<char*>(entry.c_str()));
    }
    env.push_back(nullptr);
    // Taken before fork for the child to compare: if the parent dies before prctl takes effect, no
    // signal comes, but getppid() has changed and the child exits.
    const pid_t parent = ::getpid();
    m_pid = ::fork();
    if (m_pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) {
            ::_exit(127);
        }
        // Appends, so programs sharing a log path add to it. O_CLOEXEC closes this descriptor at
        // exec, while the dup2 copies stay open for the program.
        const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (log >= 0) {
            ::dup2(log, STDOUT_FILENO);
            ::dup2(log, STDERR_FILENO);
        }
        ::execve(args[0], args.data(), env.data());
        ::_exit(127);
    }
    if (m_pid < 0) {
        throw std::runtime_error("fork failed");
    }
}

bool Program::exitsWithin(std::chrono::milliseconds time)
{
    const auto deadline = std::chrono::steady_clock::now() + time;
    int status = 0;
    while (m_pid > 0 && std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            // The child is reaped and its pid may be reused, so it is forgotten at once; a later
            // end() then does nothing.
            m_pid = -1;
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    end();
    return false;
}

void Program::end()
{
    // After reaping, m_pid is -1, and kill(-1) would signal every process the user may signal. The
    // check also makes repeated calls harmless.
    if (m_pid <= 0) {
        return;
    }
    ::kill(m_pid, SIGTERM);
    int status = 0;
    bool gone = false;
    // 200 tries 10 ms apart make the two seconds. The try that finds the child gone also reaps it,
    // leaving nothing for the SIGKILL branch.
    for (int i = 0; i < 200 && !gone; ++i) {
        gone = ::waitpid(m_pid, &status, WNOHANG) == m_pid;
        if (!gone) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    if (!gone) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, &status, 0);
    }
    m_pid = -1;
}

namespace {

// The number after "<key>:" in a /proc status file; 0 without one.
long statusField(const std::string& path, const std::string& key)
{
    std::ifstream status(path);
    for (std::string line; std::getline(status, line);) {
        // Matching from the line start keeps "voluntary_ctxt_switches" off the
        // "nonvoluntary_ctxt_switches" line. strtol skips blanks and stops at the unit: "VmRSS:
        // 5120 kB" gives 5120.
        if (line.compare(0, key.size() + 1, key + ":") == 0) {
            return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
        }
    }
    return 0;
}

}  // namespace

long residentKiB(pid_t pid)
{
    return statusField("/proc/" + std::to_string(pid) + "/status", "VmRSS");
}

long privateKiB(pid_t pid)
{
    const std::string rollup = "/proc/" + std::to_string(pid) + "/smaps_rollup";
    return statusField(rollup, "Private_Clean") + statusField(rollup, "Private_Dirty");
}

std::vector<ThreadUsage> threadUsage(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::vector<long> ids;
    if (DIR* directory = ::opendir(tasks.c_str())) {
        while (dirent* entry = ::readdir(directory)) {
            if (entry->d_name[0] != '.') {
                ids.push_back(std::strtol(entry->d_name, nullptr, 10));
            }
        }
        ::closedir(directory);
    }
    std::sort(ids.begin(), ids.end());
    std::vector<ThreadUsage> usage;
    for (long id : ids) {
        const std::string task = tasks + "/" + std::to_string(id);
        // A thread may end between the listing and these reads; it then stays in the result with
        // an empty name or zeros.
        ThreadUsage thread;
        thread.id = id;
        std::getline(std::ifstream(task + "/comm"), thread.name);
        // schedstat: nanoseconds on the processor first; finer than the
        // clock ticks of stat.
        long long running = 0;
        std::ifstream(task + "/schedstat") >> running;
        thread.cpuSeconds = static_cast<double>(running) / 1e9;
        thread.wakeUps = statusField(task + "/status", "voluntary_ctxt_switches");
        thread.preemptions = statusField(task + "/status", "nonvoluntary_ctxt_switches");
        usage.push_back(thread);
    }
    return usage;
}

}  // namespace z2bench
