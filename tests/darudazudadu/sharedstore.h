// The module store as clients share it, for the tests that run several
// clients of several test gateways in one data folder: the folder with the
// signed module zipped as the gateways serve it, a client run in the test's
// own process (ClientRun) or in a child process that is this very test
// again (ChildClient, runIfChildClient), steps of the store at which a
// child pauses or is killed, a client of the previous layout holding its
// whole-file lock (PreviousLayoutClient), and looks at what the disk holds.
#pragma once

#include "apps/darudazudadu/client.h"
#include "apps/darudazudadu/store/storelock.h"
#include "libs/base/file.h"
#include "libs/base/lockfile.h"

#include "tests/darudazudadu/subclienttest.h"
#include "tests/support/childprocess.h"
#include "tests/support/childrerun.h"
#include "tests/support/forkedchild.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace z2test {
namespace store {

using namespace z2iveroded;
using namespace std::chrono_literals;
using Calls = std::vector<std::string>;

const Calls tunnelRun{"dispatch 2", "status 2", "status 4"};
const Calls failedTunnelRun{"dispatch 2", "status 2", "fatal error"};
const Calls noTunnelRun{"dispatch 4", "status 4"};
const std::vector<std::string> verifiedOnly{"module.so", "module.so.sig"};
const char* const closeNow = "errors [{\"code\": 8, \"reason\": 1}]\n";

inline std::string moduleEntry(const std::string& md5, const std::string& filename,
                               const std::string& pattern = "module.so")
{
    return R"({"mac": {"filename": ")" + filename + R"(", "urlpath": "/files/", "md5": ")" + md5 +
           R"(", "pattern": ")" + pattern + R"(", "version": "1.0"}})";
}

inline std::string tunnel(const std::string& md5, const std::string& orgname = "org",
                          const std::string& filename = "module.zip", const std::string& pattern = "module.so")
{
    return R"({"success": true, "result": {"type": "plugindll", "orgname": ")" + orgname +
           R"(", "server": "srv", "certPassword": "pw", "login": "alice", "ticket": "tk", "sessionid": "sid",
        "clientid": "cid", "certificates": {"cert": {"filename": "user.p12", "urlpath": "/certs/"},
        "ca": {"filename": "ca.pem", "urlpath": "/certs/"}}, "pluginDlls": )" +
           moduleEntry(md5, filename, pattern) + "}}";
}

inline std::string noTunnel(const std::string& md5, const std::string& filename = "module.zip")
{
    return R"({"success": true, "result": {"type": "plugindllnotunnel", "orgname": "org", "service": "svc",
        "clientid": "cid", "safetype": 3, "pluginDlls": )" +
           moduleEntry(md5, filename) + "}}";
}

inline std::vector<std::string> sorted(std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    return names;
}

// The folder listing of the sub-client tests.
struct Listing : z2test::SubClientRun {
    using SubClientRun::namesIn;
};

inline std::vector<std::string> namesIn(const std::string& folder)
{
    return Listing::namesIn(folder);
}

inline std::vector<std::string> linesOf(const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The names in the folder that look like the client's temporaries.
inline std::vector<std::string> temporariesIn(const std::string& folder, const std::string& purpose = "")
{
    std::vector<std::string> found;
    for (const std::string& name : namesIn(folder)) {
        for (const std::string kind : {"part", "unpack"}) {
            if ((purpose.empty() || purpose == kind) && name.find("." + kind + ".") != std::string::npos) {
                found.push_back(name);
            }
        }
    }
    return found;
}

// True once the condition holds, false after the time.
inline bool within(std::chrono::seconds limit, const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

inline bool exists(const std::string& path)
{
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0;
}

// The digest folder holds exactly the module and its signature, and they
// pass the check.
inline void expectWhole(const std::string& folder)
{
    EXPECT_EQ(verifiedOnly, sorted(namesIn(folder))) << folder;
    const String module = owned(folder + "/module.so");
    EXPECT_NO_THROW(DarudaZudadu::verifyDllSignature(module, module + ".sig")) << folder;
}

// What a child client does, set through its environment: the gateway's
// authority (this process is a child client when it is set), where it
// writes the notifications of its run once the run has ended, and what it
// does at the store's steps (storeStepDoneForTests, and the lock steps
// through LockFile::stepDoneForTests): it kills itself at the step of that
// number (a run of the same step counting once), or it waits at the step so
// named, once it has made the file that says so, until another file is
// there.
const char* const childGateway = "Z2_STORE_CHILD_GATEWAY";
const char* const childCalls = "Z2_STORE_CHILD_CALLS";
const char* const childKillAt = "Z2_STORE_CHILD_KILL_AT";
const char* const childPauseAt = "Z2_STORE_CHILD_PAUSE_AT";
const char* const childReady = "Z2_STORE_CHILD_READY";
const char* const childGo = "Z2_STORE_CHILD_GO";

struct StepHook {
    int killAt = 0;
    std::string pauseAt;
    std::string ready;
    std::string go;
    int steps = 0;
    std::string last;
};

inline StepHook& stepHook()
{
    static StepHook hook;
    return hook;
}

// The store's steps of an install all come on the client thread.
inline void atStoreStep(const char* step)
{
    StepHook& hook = stepHook();
    if (hook.last == step) {
        return;
    }
    hook.last = step;
    if (++hook.steps == hook.killAt) {
        ::raise(SIGKILL);
    }
    if (hook.pauseAt == step) {
        std::ofstream(hook.ready) << step;
        within(120s, [&] { return exists(hook.go); });
    }
}

// A client run against the gateway whose authority is given, in this
// process, with the data folder of HOME.
inline void startRun(DarudaZudadu& client, const std::string& gatewayAuthority)
{
    List<String> exemptions;
    exemptions.push_back(owned(gatewayAuthority));
    client.m_localConfiguration.setSslCertIgnoreDomains(exemptions);
    client.run(owned("nuvora://alice@" + gatewayAuthority + "/mediation"));
}

// In a child client, its whole part, after which the process ends at once:
// the leak check at exit would race with the client thread's own end (its
// thread-local cleanup goes on after the controller has seen it end), and
// what a child runs, the test's own process runs and checks too. Nothing
// elsewhere.
inline void runIfChildClient()
{
    const char* gateway = std::getenv(childGateway);
    if (gateway == nullptr) {
        return;
    }
    StepHook& hook = stepHook();
    if (const char* at = std::getenv(childKillAt)) {
        hook.killAt = std::atoi(at);
    }
    if (const char* at = std::getenv(childPauseAt)) {
        hook.pauseAt = at;
        hook.ready = std::getenv(childReady);
        hook.go = std::getenv(childGo);
    }
    detail::storeStepDoneForTests = atStoreStep;
    LockFile::stepDoneForTests = atStoreStep;
    z2test::RecordingNotify notify;
    {
        DarudaZudadu client(notify, SubClientFactory::builtIn());
        startRun(client, gateway);
        EXPECT_TRUE(z2test::waitForEnd(client, 120s));
    }
    detail::storeStepDoneForTests = nullptr;
    LockFile::stepDoneForTests = nullptr;
    {
        std::ofstream calls(std::getenv(childCalls));
        for (const std::string& call : notify.calls()) {
            calls << call << '\n';
        }
    }
    std::fflush(nullptr);
    std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
}

// The data folder that the clients share (the test's HOME), the signed
// module zipped as the gateways serve it, and the module journal and script
// of the clients that run in the test's own process.
class SharedFolder {
public:
    SharedFolder()
        : journal("Z2_TEST_MODULE_JOURNAL", (scope.home() / "modules.journal").c_str()),
          script("Z2_TEST_MODULE_SCRIPT", (scope.home() / "modules.script").c_str()),
          archive(z2test::stageModuleArchive("plugin_complete", scope.home() / "stage")),
          md5(md5Of(archive))
    {
        std::ofstream(scope.home() / "modules.script") << closeNow;
    }

    // A gateway started in its own folder, serving the archive, the
    // certificates and the mediation.
    std::unique_ptr<z2test::TestGateway> gateway(const std::string& name, const std::string& mediation) const
    {
        ::mkdir((scope.home() / name).c_str(), 0700);
        std::unique_ptr<z2test::TestGateway> started(new z2test::TestGateway(scope.home() / name));
        serve(*started, "/files/module.zip", archive);
        started->route("/certs/user.p12", z2test::reply(200, "user certificate"));
        started->route("/certs/ca.pem", z2test::reply(200, "ca certificate"));
        started->route("/mediation", z2test::reply(200, mediation));
        return started;
    }

    static void serve(z2test::TestGateway& gateway, const std::string& path, const std::string& file,
                      const std::string& hold = "")
    {
        z2test::GatewayReply reply;
        reply.file = file;
        reply.hold = hold;
        gateway.route(path, reply);
    }

    std::string plugin(const std::string& relative = "") const { return scope.data("Plugin/" + relative); }
    std::string digestFolder(const char* prefix) const { return plugin(prefix + md5); }

    z2test::ControllerScope scope;
    z2test::ScopedEnv journal;
    z2test::ScopedEnv script;
    const std::string archive;
    const std::string md5;
};

// A client run in this process.
class ClientRun {
public:
    explicit ClientRun(const z2test::TestGateway& gateway) : client(notify, SubClientFactory::builtIn())
    {
        startRun(client, gateway.authority());
    }

    Calls finish()
    {
        EXPECT_TRUE(z2test::waitForEnd(client, 60s));
        return notify.calls();
    }

    z2test::RecordingNotify notify;
    DarudaZudadu client;
};

// A client of the gateway in a child process: this very test again, in the
// same HOME, with its module's journal and script in files of its own
// (name + ".journal", ".script") and its step settings (runIfChildClient).
class ChildClient {
public:
    ChildClient(const SharedFolder& shared, const std::string& name, const z2test::TestGateway& gateway,
                const std::string& script, const std::vector<std::pair<const char*, std::string>>& settings = {})
        : m_files(shared.scope.home() / name)
    {
        std::ofstream(m_files + ".script") << script;
        std::vector<std::unique_ptr<z2test::ScopedEnv>> environment;
        for (const auto& setting : std::vector<std::pair<const char*, std::string>>{
                 {childGateway, gateway.authority()},
                 {childCalls, m_files + ".calls"},
                 {"Z2_TEST_MODULE_JOURNAL", m_files + ".journal"},
                 {"Z2_TEST_MODULE_SCRIPT", m_files + ".script"}}) {
            environment.emplace_back(new z2test::ScopedEnv(setting.first, setting.second.c_str()));
        }
        for (const auto& setting : settings) {
            environment.emplace_back(new z2test::ScopedEnv(setting.first, setting.second.c_str()));
        }
        const ::testing::TestInfo* const test = ::testing::UnitTest::GetInstance()->current_test_info();
        m_process.reset(new z2test::ChildProcess(
            {"/proc/self/exe", std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()},
            m_files + ".log"));
    }

    // The exit status (128 + the signal for a killed one; -1 after the time).
    int waitForExit(std::chrono::seconds limit = 90s) { return m_process->waitForExit(limit); }
    void kill() { m_process->signal(SIGKILL); }
    // The notifications of its run, once it has ended.
    Calls calls() const { return linesOf(m_files + ".calls"); }
    // The process's id while it runs.
    pid_t pid() const { return m_process->pid(); }
    // The arguments of its module's first call of that name so far; none
    // before it.
    std::vector<std::string> moduleCall(const std::string& name) const
    {
        for (const std::string& line : linesOf(m_files + ".journal")) {
            std::vector<std::string> fields;
            std::string::size_type start = 0;
            for (std::string::size_type tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
                fields.push_back(line.substr(start, tab - start));
            }
            fields.push_back(line.substr(start));
            if (fields.front() == name) {
                return std::vector<std::string>(fields.begin() + 1, fields.end());
            }
        }
        return {};
    }
    // The names of its module's calls so far.
    std::vector<std::string> moduleCalls() const
    {
        std::vector<std::string> names;
        for (const std::string& line : linesOf(m_files + ".journal")) {
            names.push_back(line.substr(0, line.find('\t')));
        }
        return names;
    }
    bool moduleCalled(const std::string& name) const
    {
        const std::vector<std::string> names = moduleCalls();
        return std::find(names.begin(), names.end(), name) != names.end();
    }
    std::string log() const { return z2test::fileText(m_files + ".log"); }

private:
    std::string m_files;
    std::unique_ptr<z2test::ChildProcess> m_process;
};

// A client of the previous layout of the store, in a process of its own:
// it locks a digest folder's lock file whole (made when missing), as that
// layout does, shared for its run's life or exclusive while it changes the
// folder, until it ends.
class PreviousLayoutClient {
public:
    PreviousLayoutClient(const std::string& lockFile, LockFile::Mode mode)
        : m_child([&lockFile, mode] {
              // Only what a forked child of a threaded process may do.
              const int file = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
              struct flock whole = {};
              whole.l_type = mode == LockFile::Mode::Shared ? F_RDLCK : F_WRLCK;
              whole.l_whence = SEEK_SET;
              return file >= 0 && ::fcntl(file, F_OFD_SETLK, &whole) == 0 ? 'l' : 'f';
          })
    {
    }

    // True while it holds its lock.
    bool locks() const { return m_child.pid() > 0 && m_child.report() == 'l'; }
    // Ends it, and with it its lock.
    void end() { m_child.kill(); }

private:
    z2test::ForkedChild m_child;
};

inline bool requested(const z2test::TestGateway& gateway, const std::string& target)
{
    for (const z2test::GatewayRequest& request : gateway.journal()) {
        if (request.target == target) {
            return true;
        }
    }
    return false;
}
}  // namespace store
}  // namespace z2test
