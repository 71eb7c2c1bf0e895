// The module store that clients share, through the controller with the
// program's own sub-clients against test gateways on loopback: two clients
// of two URLs in one data folder, clients killed at each step of an install
// or on their way, lock steps that fail, a damaged module replaced while
// others run from it, two modules of one archive, a client of the previous
// layout beside, and a module whose helper, forked without exec, outlives
// its client. A client that must run beside
// the test's own, or be killed, is this test program again in a child
// process (ChildClient), in the same HOME. After each scenario the test
// looks at what the disk holds: a digest folder holds a whole verified
// module or is not there, and nothing of a run that ended stays. Time is
// only a hang limit here.
#include "apps/darudazudadu/client.h"
#include "apps/darudazudadu/store/removetree.h"
#include "apps/darudazudadu/store/heldtemporary.h"
#include "apps/darudazudadu/store/storelock.h"
#include "libs/base/file.h"
#include "libs/base/lockfile.h"

#include "tests/darudazudadu/sharedstore.h"
#include "tests/darudazudadu/subclienttest.h"
#include "tests/support/childprocess.h"
#include "tests/support/childrerun.h"
#include "tests/support/openfiles.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace z2iveroded;

namespace {

using z2test::md5Of;
using z2test::owned;
using z2test::text;
using namespace z2test::store;

// What B, a client of another gateway naming the same module, does while A
// runs that module from the digest folder it installed.
struct OtherRun {
    const char* name;
    const char* orgname;
    // B's archive: another name for one whose module fails its check.
    const char* filename;
    bool tampered;
    // B's user stops B in its download; else the download goes through.
    bool stopped;
    Calls calls;
};

std::ostream& operator<<(std::ostream& out, const OtherRun& r)
{
    return out << r.name;
}

class SharedStore : public ::testing::TestWithParam<OtherRun> {
};

TEST_P(SharedStore, ARunningClientKeepsItsModuleWhateverAnotherClientDoes)
{
    runIfChildClient();
    const OtherRun& b = GetParam();
    SharedFolder shared;
    const std::string folder = shared.digestFolder("PluginDll_");
    // B starts first: it finds no module, and its download is held.
    const std::unique_ptr<z2test::TestGateway> gatewayB = shared.gateway("gateway-b", tunnel(shared.md5, b.orgname, b.filename));
    const std::string archiveB =
        b.tampered ? z2test::stageModuleArchive("plugin_complete", shared.scope.home() / "stage-b", true) : shared.archive;
    SharedFolder::serve(*gatewayB, std::string("/files/") + b.filename, archiveB, shared.scope.home() / "release-b");
    ClientRun runB(*gatewayB);
    ASSERT_TRUE(within(60s, [&] { return requested(*gatewayB, std::string("/files/") + b.filename); }));

    // A installs the module meanwhile, loads it, and keeps it running.
    const std::unique_ptr<z2test::TestGateway> gatewayA = shared.gateway("gateway-a", tunnel(shared.md5));
    ChildClient a(shared, "a", *gatewayA, "hold " + shared.scope.home() / "release-a\n" + closeNow);
    ASSERT_TRUE(within(90s, [&] { return a.moduleCalled("DllGetErrors2"); })) << a.log();
    struct stat folderBefore;
    struct stat moduleBefore;
    ASSERT_EQ(0, ::lstat(folder.c_str(), &folderBefore));
    ASSERT_EQ(0, ::lstat((folder + "/module.so").c_str(), &moduleBefore));

    if (b.stopped) {
        runB.client.stop();
    } else {
        std::ofstream(shared.scope.home() / "release-b") << "go";
    }
    EXPECT_EQ(b.calls, runB.finish());

    struct stat folderAfter;
    struct stat moduleAfter;
    ASSERT_EQ(0, ::lstat(folder.c_str(), &folderAfter));
    ASSERT_EQ(0, ::lstat((folder + "/module.so").c_str(), &moduleAfter));
    EXPECT_EQ(folderBefore.st_ino, folderAfter.st_ino);
    EXPECT_EQ(moduleBefore.st_ino, moduleAfter.st_ino);
    EXPECT_EQ(1u, moduleAfter.st_nlink);
    expectWhole(folder);

    std::ofstream(shared.scope.home() / "release-a") << "go";
    EXPECT_EQ(0, a.waitForExit()) << a.log();
    EXPECT_EQ(tunnelRun, a.calls());
    EXPECT_TRUE(a.moduleCalled("DllStop2"));
    EXPECT_TRUE(temporariesIn(shared.plugin()).empty());
    expectWhole(folder);
}

const OtherRun otherRuns[] = {
    {"stopped in its download", "org", "module.zip", false, true, tunnelRun},
    {"its gateway naming a refused organisation", "bad/org", "module.zip", false, false, failedTunnelRun},
    {"its download completing", "org", "module.zip", false, false, tunnelRun},
    {"its check failing", "org", "other.zip", true, false, failedTunnelRun},
};

INSTANTIATE_TEST_SUITE_P(ClientB, SharedStore, ::testing::ValuesIn(otherRuns), z2test::caseName<OtherRun>);

TEST(SharedStoreInstalls, TwoClientsInstallingOneModuleAtOnceBothRunIt)
{
    runIfChildClient();
    SharedFolder shared;
    const std::string go = shared.scope.home() / "go";
    std::vector<std::unique_ptr<z2test::TestGateway>> gateways;
    std::vector<std::unique_ptr<ChildClient>> clients;
    for (const std::string name : {"a", "b"}) {
        gateways.push_back(shared.gateway("gateway-" + name, noTunnel(shared.md5)));
        // Each waits with its checked module until both have one: then
        // both go for the folder at once.
        clients.emplace_back(new ChildClient(shared, name, *gateways.back(), "",
                                             {{childPauseAt, "archive folder removed"},
                                              {childReady, shared.scope.home() / (name + ".ready")},
                                              {childGo, go}}));
    }
    ASSERT_TRUE(within(90s, [&] {
        return exists(shared.scope.home() / "a.ready") && exists(shared.scope.home() / "b.ready");
    })) << clients[0]->log() << clients[1]->log();
    std::ofstream(go) << "go";
    for (const std::unique_ptr<ChildClient>& client : clients) {
        EXPECT_EQ(0, client->waitForExit()) << client->log();
        EXPECT_EQ(noTunnelRun, client->calls());
        EXPECT_TRUE(client->moduleCalled("LaunchSafeResource"));
    }
    expectWhole(shared.digestFolder("PluginDllNoTunnel_"));
    EXPECT_TRUE(temporariesIn(shared.plugin()).empty()) << ::testing::PrintToString(namesIn(shared.plugin()));
}

TEST(KilledInstalls, AnInstallKilledAtAnyStepLeavesAWholeModuleOrNoneAndALaterRunSucceeds)
{
    runIfChildClient();
    SharedFolder shared;
    const std::unique_ptr<z2test::TestGateway> gateway = shared.gateway("gateway", noTunnel(shared.md5));
    const std::string folder = shared.digestFolder("PluginDllNoTunnel_");
    for (int step = 1;; ++step) {
        SCOPED_TRACE("killed at step " + std::to_string(step));
        ChildClient killed(shared, "killed-" + std::to_string(step), *gateway, "",
                           {{childKillAt, std::to_string(step)}});
        const int status = killed.waitForExit();
        if (status == 0) {
            // The install has fewer steps: each one was tried.
            EXPECT_GT(step, 1) << "no step of the install was seen";
            EXPECT_EQ(noTunnelRun, killed.calls());
            break;
        }
        ASSERT_EQ(128 + SIGKILL, status) << killed.log();
        if (exists(folder)) {
            expectWhole(folder);
        }

        ClientRun later(*gateway);
        EXPECT_EQ(noTunnelRun, later.finish());
        expectWhole(folder);
        EXPECT_TRUE(temporariesIn(shared.plugin()).empty()) << ::testing::PrintToString(namesIn(shared.plugin()));
        ASSERT_TRUE(detail::removeTree(owned(shared.plugin())));
    }
}

// A run whose clients killed on the way left a staging folder and a part
// file, each of a child client: one stopped in its unpacking, one in its
// download, which the gateway holds.
TEST(KilledRuns, ALaterRunRemovesTheirLeftoversAndNeverWhatARunningClientHolds)
{
    runIfChildClient();
    SharedFolder shared;
    // Without an md5, each run downloads the archive.
    const std::unique_ptr<z2test::TestGateway> gateway = shared.gateway("gateway", noTunnel(""));
    const std::string plugin = shared.plugin();

    // A client stopped in its unpacking, its staging folder half full.
    ChildClient unpacking(shared, "unpacking", *gateway, "",
                          {{childPauseAt, "archive entry written"},
                           {childReady, shared.scope.home() / "unpacking.ready"},
                           {childGo, shared.scope.home() / "never"}});
    ASSERT_TRUE(within(90s, [&] { return exists(shared.scope.home() / "unpacking.ready"); })) << unpacking.log();
    const std::vector<std::string> staging = temporariesIn(plugin, "unpack");
    ASSERT_EQ(1u, staging.size());

    // Another client starts meanwhile, and is killed in its download.
    SharedFolder::serve(*gateway, "/files/module.zip", shared.archive, shared.scope.home() / "never");
    ChildClient downloading(shared, "downloading", *gateway, "");
    ASSERT_TRUE(within(90s, [&] { return temporariesIn(plugin, "part").size() == 1; })) << downloading.log();
    EXPECT_EQ(staging, temporariesIn(plugin, "unpack")) << "the run that started kept the staging folder in use";
    EXPECT_FALSE(namesIn(plugin + "/" + staging.front() + "/archive").empty());
    for (ChildClient* killed : {&downloading, &unpacking}) {
        killed->kill();
        EXPECT_EQ(128 + SIGKILL, killed->waitForExit());
    }
    EXPECT_EQ(1u, temporariesIn(plugin, "part").size());
    EXPECT_EQ(staging, temporariesIn(plugin, "unpack"));

    // A later run: what the killed runs left goes.
    SharedFolder::serve(*gateway, "/files/module.zip", shared.archive);
    ClientRun later(*gateway);
    EXPECT_EQ(noTunnelRun, later.finish());
    EXPECT_TRUE(temporariesIn(plugin).empty()) << ::testing::PrintToString(namesIn(plugin));
    expectWhole(shared.digestFolder("PluginDllNoTunnel_"));
}

TEST(KilledRuns, ACertificateDownloadKilledOnTheWayIsRemovedByTheNextOne)
{
    runIfChildClient();
    SharedFolder shared;
    const std::unique_ptr<z2test::TestGateway> gateway = shared.gateway("gateway", tunnel(shared.md5));
    const std::string certificates = shared.plugin("PKIs/org");
    z2test::GatewayReply held = z2test::reply(200, "ca certificate");
    held.hold = shared.scope.home() / "never";
    gateway->route("/certs/ca.pem", held);
    ChildClient killed(shared, "killed", *gateway, closeNow);
    ASSERT_TRUE(within(90s, [&] { return temporariesIn(certificates, "part").size() == 1; })) << killed.log();
    killed.kill();
    EXPECT_EQ(128 + SIGKILL, killed.waitForExit());

    gateway->route("/certs/ca.pem", z2test::reply(200, "ca certificate"));
    ClientRun later(*gateway);
    EXPECT_EQ(tunnelRun, later.finish());
    EXPECT_EQ((std::vector<std::string>{"ca.pem", "user.p12"}), sorted(namesIn(certificates)));
}

// The lock tries of this process, the one that fails counted from 1 (none
// for 0).
std::atomic<int> lockTries{0};
std::atomic<int> failingTry{0};

int failOneTry()
{
    return ++lockTries == failingTry ? ENOLCK : 0;
}

struct LockFailure {
    const char* name;
    // Which try of the run fails, counted from 1.
    int failing;
    // The text of the run's one ERROR line, up to the temporary's unique
    // part (when the line names one).
    std::function<std::string(const SharedFolder&)> line;
    // The sweep could not tell whether the killed run's folder was held.
    bool leftoverStays;
    // The run's own staging folder, unlocked, is left to a later sweep.
    bool stagingStays;
};

std::ostream& operator<<(std::ostream& out, const LockFailure& f)
{
    return out << f.name;
}

class LockSteps : public ::testing::TestWithParam<LockFailure> {
};

// A lock step that fails for another reason than another's hold: one ERROR
// line, the user gets the module, and what the run leaves (never a lock
// file that another client may hold) a later sweep removes.
TEST_P(LockSteps, AFailedLockIsNeitherALeakNorAFailedInstall)
{
    const LockFailure& f = GetParam();
    SharedFolder shared;
    const std::unique_ptr<z2test::TestGateway> gateway = shared.gateway("gateway", noTunnel(shared.md5));
    const std::string folder = shared.digestFolder("PluginDllNoTunnel_");
    // What a killed run left: its staging folder, unlocked.
    const std::string leftover = "PluginDllNoTunnel_" + shared.md5 + ".unpack.aaaaaa";
    shared.scope.home().writeFile(".Nuvora/Plugin/" + leftover + "/lock", "");
    shared.scope.home().writeFile(".Nuvora/Plugin/" + leftover + "/archive/module.so", "half");

    lockTries = 0;
    failingTry = f.failing;
    LockFile::failForTests = failOneTry;
    z2test::LogCapture capture;
    ClientRun run(*gateway);
    const Calls calls = run.finish();
    LockFile::failForTests = nullptr;

    EXPECT_EQ(noTunnelRun, calls);
    const std::vector<std::string> errors = capture.errors();
    ASSERT_EQ(1u, errors.size()) << ::testing::PrintToString(errors);
    const std::string expected = f.line(shared);
    EXPECT_EQ(expected, errors.front().substr(0, expected.size()));
    EXPECT_EQ(": No locks available", errors.front().substr(errors.front().size() - 20));

    expectWhole(folder);
    // The lock file stays beside the folder whatever failed.
    std::vector<std::string> left{"module.zip", "PluginDllNoTunnel_" + shared.md5,
                                  "PluginDllNoTunnel_" + shared.md5 + ".lock"};
    if (f.leftoverStays) {
        left.push_back(leftover);
    }
    // The run's own staging folder, if left, holds its lock file alone.
    std::vector<std::string> names;
    std::vector<std::string> staging;
    for (const std::string& name : namesIn(shared.plugin())) {
        const bool own = name != leftover && name.find(".unpack.") != std::string::npos;
        (own ? staging : names).push_back(name);
    }
    EXPECT_EQ(sorted(left), sorted(names));
    ASSERT_EQ(f.stagingStays ? 1u : 0u, staging.size());
    if (f.stagingStays) {
        EXPECT_EQ(std::vector<std::string>{"lock"}, namesIn(shared.plugin(staging.front())));
    }
    // What is left unlocked, the next sweep takes.
    EXPECT_EQ(staging.size() + (f.leftoverStays ? 1 : 0),
              detail::removeUnheld(owned(shared.plugin()), {detail::stagingPurpose}));
}

std::function<std::string(const SharedFolder&)> lockLine(const std::string& relative)
{
    return [relative](const SharedFolder& shared) {
        std::string path = relative;
        const std::string::size_type md5 = path.find("MD5");
        if (md5 != std::string::npos) {
            path.replace(md5, 3, shared.md5);
        }
        return "LockFile.lock: Cannot lock " + text(File::getUserApplicationDataDirectory()) + "/Plugin/" + path;
    };
}

const LockFailure lockFailures[] = {
    {"the sweep of a killed run's staging folder", 1, lockLine("PluginDllNoTunnel_MD5.unpack.aaaaaa/lock: "),
     true, false},
    {"the download's part file", 2, lockLine("module.zip.part."), false, false},
    {"the staging folder", 3, lockLine("PluginDllNoTunnel_MD5.unpack."), false, true},
    {"the digest folder, to install", 4, lockLine("PluginDllNoTunnel_MD5.lock: "), false, false},
    {"the digest folder, to use", 5, lockLine("PluginDllNoTunnel_MD5.lock: "), false, false},
};

INSTANTIATE_TEST_SUITE_P(Failing, LockSteps, ::testing::ValuesIn(lockFailures), z2test::caseName<LockFailure>);

// Whether the process has a file mapped whose path (as the mapping shows
// it) ends so: a module it loaded.
bool hasMapped(pid_t pid, const std::string& ending)
{
    for (const std::string& line : linesOf("/proc/" + std::to_string(pid) + "/maps")) {
        if (line.size() >= ending.size() && line.compare(line.size() - ending.size(), ending.size(), ending) == 0) {
            return true;
        }
    }
    return false;
}

// The module's signature in the digest folder replaced by one that does not
// hold (a disk or another program gone wrong): by a rename, so that what a
// client loaded from the folder stays as it was.
void damage(const std::string& folder)
{
    std::ofstream(folder + "/module.so.sig.new") << "not a signature";
    ASSERT_EQ(0, std::rename((folder + "/module.so.sig.new").c_str(), (folder + "/module.so.sig").c_str()));
}

// A runs the module of the digest folder when the folder is found damaged:
// the client that finds it so fails and removes it, the next installs it
// anew, and A runs on all the while. Nothing else is left.
TEST(SharedStoreRepair, ADamagedFolderIsReplacedWhileAnotherClientRunsFromIt)
{
    runIfChildClient();
    SharedFolder shared;
    const std::string folder = shared.digestFolder("PluginDll_");
    const std::unique_ptr<z2test::TestGateway> gateway = shared.gateway("gateway", tunnel(shared.md5));
    ChildClient a(shared, "a", *gateway, "hold " + shared.scope.home() / "release-a\n" + closeNow);
    ASSERT_TRUE(within(90s, [&] { return a.moduleCalled("DllGetErrors2"); })) << a.log();
    damage(folder);

    ClientRun finding(*gateway);
    EXPECT_EQ(failedTunnelRun, finding.finish());
    EXPECT_FALSE(exists(folder));
    EXPECT_TRUE(temporariesIn(shared.plugin()).empty()) << ::testing::PrintToString(namesIn(shared.plugin()));
    ClientRun next(*gateway);
    EXPECT_EQ(tunnelRun, next.finish());
    expectWhole(folder);

    // A runs the module it loaded, removed with the folder.
    EXPECT_TRUE(hasMapped(a.pid(), "/module.so (deleted)"));
    std::ofstream(shared.scope.home() / "release-a") << "go";
    EXPECT_EQ(0, a.waitForExit()) << a.log();
    EXPECT_EQ(tunnelRun, a.calls());
    EXPECT_TRUE(a.moduleCalled("DllStop2"));
    expectWhole(folder);
    EXPECT_TRUE(temporariesIn(shared.plugin()).empty()) << ::testing::PrintToString(namesIn(shared.plugin()));
}

// While another client holds what a run whose module passed its check
// needs (a client of the previous layout, which locks the digest folder's
// lock file whole: exclusive while it installs, shared while it runs from
// a folder that lacks the module), the run waits: one TRACE line, the
// window's status once more. A stop ends the wait at once, the other's end
// lets the run go on; either way no staging folder stays.
TEST(SharedStoreWait, ARunWaitsForAnothersInstallUntilItEndsOrTheStop)
{
    struct Case {
        const char* name;
        LockFile::Mode previous;
        bool stopped;
    };
    const Case cases[] = {
        {"it installs, stopped", LockFile::Mode::Exclusive, true},
        {"it installs, then ends", LockFile::Mode::Exclusive, false},
        {"it runs from a folder without the module, stopped", LockFile::Mode::Shared, true},
        {"it runs from a folder without the module, then ends", LockFile::Mode::Shared, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SharedFolder shared;
        const std::unique_ptr<z2test::TestGateway> gateway = shared.gateway("gateway", tunnel(shared.md5));
        const std::string folder = shared.digestFolder("PluginDll_");
        File::createDirectory(owned(shared.plugin()));
        if (c.previous == LockFile::Mode::Shared) {
            shared.scope.home().writeFile(".Nuvora/Plugin/PluginDll_" + shared.md5 + "/old.so", "old module");
        }
        PreviousLayoutClient previous(folder + ".lock", c.previous);
        ASSERT_TRUE(previous.locks());
        z2test::LogCapture capture;
        ClientRun run(*gateway);
        ASSERT_TRUE(within(60s, [&] { return !capture.texts("DigestFolder", "install").empty(); }));
        if (c.stopped) {
            run.client.stop();
        } else {
            previous.end();
        }
        EXPECT_EQ((Calls{"dispatch 2", "status 2", "status 2", "status 4"}), run.finish());
        EXPECT_EQ(std::vector<std::string>{"Waiting for another client's install of " +
                                           text(File::getUserApplicationDataDirectory()) + "/Plugin/PluginDll_" +
                                           shared.md5},
                  capture.texts("DigestFolder", "install"));
        EXPECT_EQ(std::vector<std::string>{}, capture.errors());
        if (c.stopped) {
            EXPECT_FALSE(exists(folder + "/module.so"));
        } else {
            expectWhole(folder);
        }
        EXPECT_TRUE(temporariesIn(shared.plugin()).empty()) << ::testing::PrintToString(namesIn(shared.plugin()));
    }
}

// An archive holding two signed modules, module.so and other.so.
std::string stageTwoModules(const std::string& stage)
{
    for (const std::string name : {"module", "other"}) {
        z2test::placeModule("plugin_complete", stage + "/" + name + ".so");
        z2test::signModule(stage + "/" + name + ".so", "1.0", name);
    }
    z2test::packModule(stage + "/module.so", stage + "/two.zip", {stage + "/other.so", stage + "/other.so.sig"});
    return stage + "/two.zip";
}

// Two gateways serve one archive of two modules, each naming one: the
// digest folder holds both, each client runs its own, and neither takes
// the other's away.
TEST(TwoModulesOfOneArchive, TwoClientsNamingEachRunAtOnce)
{
    runIfChildClient();
    SharedFolder shared;
    const std::string archive = stageTwoModules(shared.scope.home() / "two");
    const std::string folder = shared.plugin("PluginDll_" + md5Of(archive));
    const std::string go = shared.scope.home() / "go";
    std::vector<std::unique_ptr<z2test::TestGateway>> gateways;
    std::vector<std::unique_ptr<ChildClient>> clients;
    for (const std::string pattern : {"module", "other"}) {
        gateways.push_back(shared.gateway("gateway-" + pattern, tunnel(md5Of(archive), "org", "module.zip",
                                                                       pattern + ".so")));
        SharedFolder::serve(*gateways.back(), "/files/module.zip", archive);
        // Each waits with its checked module until both have one: then
        // both go for the folder at once.
        clients.emplace_back(new ChildClient(shared, pattern, *gateways.back(),
                                             "hold " + shared.scope.home() / "release\n" + closeNow,
                                             {{childPauseAt, "archive folder removed"},
                                              {childReady, shared.scope.home() / (pattern + ".ready")},
                                              {childGo, go}}));
    }
    ASSERT_TRUE(within(90s, [&] {
        return exists(shared.scope.home() / "module.ready") && exists(shared.scope.home() / "other.ready");
    })) << clients[0]->log() << clients[1]->log();
    std::ofstream(go) << "go";
    for (const std::unique_ptr<ChildClient>& client : clients) {
        ASSERT_TRUE(within(90s, [&] { return client->moduleCalled("DllGetErrors2"); })) << client->log();
    }
    EXPECT_TRUE(hasMapped(clients[0]->pid(), " " + folder + "/module.so"));
    EXPECT_TRUE(hasMapped(clients[1]->pid(), " " + folder + "/other.so"));
    std::ofstream(shared.scope.home() / "release") << "go";
    for (const std::unique_ptr<ChildClient>& client : clients) {
        EXPECT_EQ(0, client->waitForExit()) << client->log();
        // The one that comes second to the folder may find the other's
        // install under way, wait for it, and report its download again.
        const Calls waitedRun{"dispatch 2", "status 2", "status 2", "status 4"};
        const Calls calls = client->calls();
        EXPECT_TRUE(calls == tunnelRun || calls == waitedRun) << ::testing::PrintToString(calls);
    }
    EXPECT_EQ((std::vector<std::string>{"module.so", "module.so.sig", "other.so", "other.so.sig"}),
              sorted(namesIn(folder)));
    EXPECT_TRUE(temporariesIn(shared.plugin()).empty()) << ::testing::PrintToString(namesIn(shared.plugin()));
}

TEST(TwoModulesOfOneArchive, TwoClientsNamingEachRunOneAfterTheOther)
{
    SharedFolder shared;
    const std::string archive = stageTwoModules(shared.scope.home() / "two");
    const std::string folder = shared.plugin("PluginDll_" + md5Of(archive));
    std::vector<std::unique_ptr<z2test::TestGateway>> gateways;
    ino_t installed = 0;
    for (const std::string pattern : {"module", "other"}) {
        SCOPED_TRACE(pattern);
        gateways.push_back(shared.gateway("gateway-" + pattern, tunnel(md5Of(archive), "org", "module.zip",
                                                                       pattern + ".so")));
        SharedFolder::serve(*gateways.back(), "/files/module.zip", archive);
        ClientRun run(*gateways.back());
        EXPECT_EQ(tunnelRun, run.finish());
        EXPECT_TRUE(hasMapped(::getpid(), " " + folder + "/" + pattern + ".so"));
        struct stat status;
        ASSERT_EQ(0, ::lstat(folder.c_str(), &status));
        if (installed == 0) {
            installed = status.st_ino;
        }
        EXPECT_EQ(installed, status.st_ino) << "the folder was replaced";
    }
    EXPECT_FALSE(requested(*gateways.back(), "/files/module.zip")) << "the second module was fetched again";
    EXPECT_EQ((std::vector<std::string>{"module.so", "module.so.sig", "other.so", "other.so.sig"}),
              sorted(namesIn(folder)));
    EXPECT_TRUE(temporariesIn(shared.plugin()).empty()) << ::testing::PrintToString(namesIn(shared.plugin()));
}

// A client of the previous layout holds the digest folder's lock file whole
// and shared for its run's life. A run whose module is in place runs at
// once beside it, whether it finds the module at its start or once its own
// download is done (a gateway that names no md5, whose archive the run
// fetches each time), and for either module of the archive: it waits for
// nothing and changes nothing.
TEST(TwoModulesOfOneArchive, AModuleInPlaceRunsBesideAClientOfThePreviousLayout)
{
    runIfChildClient();
    struct Case {
        const char* name;
        bool md5;
        const char* pattern;
    };
    const Case cases[] = {
        {"found at its start", true, "module.so"},
        {"found once its download is done", false, "module.so"},
        {"the other module, found once its download is done", false, "other.so"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SharedFolder shared;
        const std::string archive = stageTwoModules(shared.scope.home() / "two");
        const std::string md5 = md5Of(archive);
        const std::string folder = shared.plugin("PluginDll_" + md5);
        const std::unique_ptr<z2test::TestGateway> installing =
            shared.gateway("gateway-installing", tunnel(md5, "org", "module.zip", "module.so"));
        SharedFolder::serve(*installing, "/files/module.zip", archive);
        // In a process of its own, so that this one loads the module once.
        ChildClient installer(shared, "installer", *installing, closeNow);
        ASSERT_EQ(0, installer.waitForExit()) << installer.log();
        ASSERT_TRUE(exists(folder + "/" + c.pattern));
        struct stat before;
        ASSERT_EQ(0, ::lstat(folder.c_str(), &before));

        PreviousLayoutClient previous(folder + ".lock", LockFile::Mode::Shared);
        ASSERT_TRUE(previous.locks());
        const std::unique_ptr<z2test::TestGateway> gateway =
            shared.gateway("gateway", tunnel(c.md5 ? md5 : "", "org", "module.zip", c.pattern));
        SharedFolder::serve(*gateway, "/files/module.zip", archive);
        z2test::LogCapture capture;
        ClientRun run(*gateway);
        EXPECT_EQ(tunnelRun, run.finish());
        EXPECT_EQ(!c.md5, requested(*gateway, "/files/module.zip"));
        EXPECT_EQ(std::vector<std::string>{}, capture.texts("DigestFolder", "install"));
        EXPECT_EQ(std::vector<std::string>{}, capture.errors());
        EXPECT_TRUE(hasMapped(::getpid(), " " + folder + "/" + c.pattern));
        struct stat after;
        ASSERT_EQ(0, ::lstat(folder.c_str(), &after));
        EXPECT_EQ(before.st_ino, after.st_ino) << "the folder was replaced";
        EXPECT_TRUE(temporariesIn(shared.plugin()).empty()) << ::testing::PrintToString(namesIn(shared.plugin()));
    }
}

// F's module forks a helper without exec, which outlives F, killed while
// it runs the module, holding every descriptor that F let it keep: it
// holds no lock of F's, and a later run replaces the digest folder, found
// damaged, while the helper lives; a run after that installs it anew.
TEST(ForkingModule, ItsHelperKeepsNoLockOfTheClient)
{
    runIfChildClient();
    SharedFolder shared;
    const std::string archive = z2test::stageModuleArchive("plugin_forking", shared.scope.home() / "forking");
    const std::string folder = shared.plugin("PluginDll_" + md5Of(archive));
    const std::unique_ptr<z2test::TestGateway> gateway = shared.gateway("gateway", tunnel(md5Of(archive)));
    SharedFolder::serve(*gateway, "/files/module.zip", archive);
    const std::string helperEnds = shared.scope.home() / "helper-ends";
    const std::string script = "helper " + helperEnds + "\n" + closeNow;
    ChildClient forking(shared, "forking", *gateway, "hold " + shared.scope.home() / "never\n" + script);
    ASSERT_TRUE(within(90s, [&] { return forking.moduleCalled("DllGetErrors2"); })) << forking.log();
    forking.kill();
    EXPECT_EQ(128 + SIGKILL, forking.waitForExit());
    ASSERT_EQ(1u, forking.moduleCall("helper").size());
    const pid_t helper = std::stoi(forking.moduleCall("helper").front());
    ASSERT_EQ(0, ::kill(helper, 0)) << "the helper has not outlived its client";
    const z2test::OpenFiles kept = z2test::openFilesOf(helper);
    EXPECT_TRUE(z2test::holds(kept.all, shared.plugin("module.zip"))) << "the helper kept none of the client's files";
    EXPECT_EQ(std::vector<std::string>{}, kept.locked);

    damage(folder);
    ChildClient finding(shared, "finding", *gateway, script);
    EXPECT_EQ(0, finding.waitForExit()) << finding.log();
    EXPECT_EQ(failedTunnelRun, finding.calls());
    EXPECT_FALSE(exists(folder));
    ChildClient next(shared, "next", *gateway, script);
    EXPECT_EQ(0, next.waitForExit()) << next.log();
    EXPECT_EQ(tunnelRun, next.calls());
    expectWhole(folder);
    EXPECT_EQ(0, ::kill(helper, 0)) << "the helper ended before the test";
    std::ofstream(helperEnds) << "end";
}

}  // namespace
