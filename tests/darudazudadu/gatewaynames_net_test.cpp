// What a name from a gateway leads to, through the controller with the
// program's own sub-clients against test gateways that share one data
// folder (sharedstore.h): an archive is the bytes its digest names, whatever
// another client does to the shared path meanwhile; no folder of the store
// is anyone's archive; a configuration without md5 gets the module of its
// own gateway; and nothing in the data folder is waited on. A client that
// runs beside the test's own is this test program again in a child
// process. Time is only a hang limit here.
#include "apps/darudazudadu/client.h"
#include "apps/darudazudadu/store/storelock.h"
#include "libs/base/file.h"

#include "tests/darudazudadu/sharedstore.h"
#include "tests/support/fifowatch.h"
#include "tests/support/logcapture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

using namespace z2iveroded;

namespace {

using z2test::md5Of;
using z2test::owned;
using z2test::text;
using namespace z2test::store;

// The MD5 of nothing: what a folder read as a file would have.
const char* const emptyMd5 = "d41d8cd98f00b204e9800998ecf8427e";
const Calls failedNoTunnelRun{"dispatch 4", "fatal error"};

// The data folder as the client names it (with its doubled slash), and a
// path below it.
std::string clientPath(const std::string& relative)
{
    return text(File::getUserApplicationDataDirectory()) + "/" + relative;
}

// What lies below a folder, each entry with its identity and, for a file,
// its bytes: any removal, replacement or change shows.
std::string stateOf(const std::string& folder)
{
    std::vector<std::string> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        struct stat status {};
        ::lstat(entry.path().c_str(), &status);
        std::ostringstream line;
        line << entry.path().lexically_relative(folder).string() << ' ' << status.st_ino;
        if (S_ISREG(status.st_mode)) {
            line << ' ' << z2test::fileText(entry.path().string());
        }
        entries.push_back(line.str());
    }
    std::sort(entries.begin(), entries.end());
    std::string state;
    for (const std::string& entry : entries) {
        state += entry + '\n';
    }
    return state;
}

// The module and signature bytes of a digest folder are those of the
// module staged as stage/module.so.
void expectModuleOf(const std::string& folder, const std::string& stage)
{
    expectWhole(folder);
    EXPECT_EQ(z2test::fileText(stage + "/module.so"), z2test::fileText(folder + "/module.so")) << folder;
}

// A folder of the store given as an archive's name, with the md5 that a
// folder read as a file would have.
struct StoreFolder {
    const char* name;
    std::function<std::string(const SharedFolder&)> filename;
};

std::ostream& operator<<(std::ostream& out, const StoreFolder& f)
{
    return out << f.name;
}

class StoreFolderNamed : public ::testing::TestWithParam<StoreFolder> {
};

// A, of one gateway, runs its module with its certificates; H's gateway
// names one of A's folders as its archive. H fails, and A's folders and run
// go on as they were.
TEST_P(StoreFolderNamed, IsNoArchiveAndTheClientUsingItRunsOn)
{
    runIfChildClient();
    SharedFolder shared;
    const std::unique_ptr<z2test::TestGateway> gatewayA = shared.gateway("gateway-a", tunnel(shared.md5));
    ChildClient a(shared, "a", *gatewayA, "hold " + shared.scope.home() / "release-a\n" + closeNow);
    ASSERT_TRUE(within(90s, [&] { return a.moduleCalled("DllGetErrors2"); })) << a.log();
    const std::string before = stateOf(shared.plugin());
    ASSERT_NE(std::string::npos, before.find("PKIs/org/user.p12"));

    const std::string filename = GetParam().filename(shared);
    const std::unique_ptr<z2test::TestGateway> hostile = shared.gateway("gateway-h", noTunnel(emptyMd5, filename));
    z2test::LogCapture capture;
    ClientRun h(*hostile);
    EXPECT_EQ(failedNoTunnelRun, h.finish());
    EXPECT_EQ(std::vector<std::string>{"Refusing file name '" + filename + "' from the gateway"}, capture.errorTexts());
    EXPECT_FALSE(requested(*hostile, "/files/" + filename));
    EXPECT_EQ(before, stateOf(shared.plugin()));

    std::ofstream(shared.scope.home() / "release-a") << "go";
    EXPECT_EQ(0, a.waitForExit()) << a.log();
    EXPECT_EQ(tunnelRun, a.calls());
    EXPECT_TRUE(a.moduleCalled("DllStop2"));
    expectModuleOf(shared.digestFolder("PluginDll_"), shared.scope.home() / "stage");
}

const StoreFolder storeFolders[] = {
    {"the certificates' folder", [](const SharedFolder&) { return std::string("PKIs"); }},
    {"another client's running digest folder",
     [](const SharedFolder& shared) { return "PluginDll_" + shared.md5; }},
};

INSTANTIATE_TEST_SUITE_P(Names, StoreFolderNamed, ::testing::ValuesIn(storeFolders), z2test::caseName<StoreFolder>);

// Two gateways serve two modules under one archive name. Each client waits
// once its download is in place until both are, so that the later rename
// has replaced the earlier's archive at the shared path before either
// unpacks: each still installs the module of its own gateway.
TEST(SharedArchiveName, EachClientInstallsTheModuleItsGatewayServed)
{
    runIfChildClient();
    SharedFolder shared;
    const std::string stageB = shared.scope.home() / "stage-b";
    const std::string archiveB = z2test::stageModuleArchive("plugin_nooptional", stageB);
    const std::string md5B = md5Of(archiveB);
    ASSERT_NE(shared.md5, md5B);
    const std::string go = shared.scope.home() / "go";
    const struct {
        std::string name;
        std::string md5;
        std::string archive;
        std::string stage;
    } sides[] = {
        {"a", shared.md5, shared.archive, shared.scope.home() / "stage"},
        {"b", md5B, archiveB, stageB},
    };
    std::vector<std::unique_ptr<z2test::TestGateway>> gateways;
    std::vector<std::unique_ptr<ChildClient>> clients;
    for (const auto& side : sides) {
        gateways.push_back(shared.gateway("gateway-" + side.name, tunnel(side.md5)));
        SharedFolder::serve(*gateways.back(), "/files/module.zip", side.archive);
        clients.emplace_back(new ChildClient(shared, side.name, *gateways.back(), closeNow,
                                             {{childPauseAt, "download in place"},
                                              {childReady, shared.scope.home() / (side.name + ".ready")},
                                              {childGo, go}}));
    }
    ASSERT_TRUE(within(90s, [&] {
        return exists(shared.scope.home() / "a.ready") && exists(shared.scope.home() / "b.ready");
    })) << clients[0]->log() << clients[1]->log();
    std::ofstream(go) << "go";
    for (const std::unique_ptr<ChildClient>& client : clients) {
        EXPECT_EQ(0, client->waitForExit()) << client->log();
        EXPECT_EQ(tunnelRun, client->calls());
    }
    for (const auto& side : sides) {
        expectModuleOf(shared.plugin("PluginDll_" + side.md5), side.stage);
    }
}

// A gateway names the md5 that another (the user's company's) names, and
// serves an older, validly signed module: nothing is installed for that
// md5, and the company gateway's next run fetches and loads its own.
TEST(ForeignDigest, AnOlderModuleUnderAnotherGatewaysMd5IsRefused)
{
    SharedFolder shared;
    const std::string older = z2test::stageModuleArchive("plugin_nooptional", shared.scope.home() / "older");
    const std::unique_ptr<z2test::TestGateway> hostile = shared.gateway("gateway-h", tunnel(shared.md5));
    SharedFolder::serve(*hostile, "/files/module.zip", older);
    {
        z2test::LogCapture capture;
        ClientRun h(*hostile);
        EXPECT_EQ(failedTunnelRun, h.finish());
        EXPECT_EQ(std::vector<std::string>{"Bad MD5 for '" + clientPath("Plugin/module.zip") + "': expected " +
                                           shared.md5 + ", found " + md5Of(older)},
                  capture.errorTexts());
    }
    EXPECT_TRUE(namesIn(shared.plugin()).empty()) << ::testing::PrintToString(namesIn(shared.plugin()));

    const std::unique_ptr<z2test::TestGateway> company = shared.gateway("gateway-c", tunnel(shared.md5));
    ClientRun c(*company);
    EXPECT_EQ(tunnelRun, c.finish());
    EXPECT_TRUE(requested(*company, "/files/module.zip"));
    expectModuleOf(shared.digestFolder("PluginDll_"), shared.scope.home() / "stage");
}

// The step hook of the run in this process: it holds the client thread at
// the first step of that name until the test releases it.
struct PausedStep {
    std::mutex lock;
    std::condition_variable changed;
    std::string step;
    bool paused = false;
    bool released = false;
};

PausedStep& pausedStep()
{
    static PausedStep state;
    return state;
}

void pauseAtStep(const char* step)
{
    PausedStep& state = pausedStep();
    std::unique_lock<std::mutex> guard(state.lock);
    if (state.paused || state.step != step) {
        return;
    }
    state.paused = true;
    state.changed.notify_all();
    state.changed.wait_for(guard, 60s, [&] { return state.released; });
}

// Holds this process's runs at the step from construction, until release.
class StepPause {
public:
    explicit StepPause(const char* step)
    {
        PausedStep& state = pausedStep();
        std::lock_guard<std::mutex> guard(state.lock);
        state.step = step;
        state.paused = false;
        state.released = false;
        detail::storeStepDoneForTests = pauseAtStep;
    }
    ~StepPause()
    {
        release();
        detail::storeStepDoneForTests = nullptr;
    }
    StepPause(const StepPause&) = delete;
    StepPause& operator=(const StepPause&) = delete;

    bool reached()
    {
        PausedStep& state = pausedStep();
        std::unique_lock<std::mutex> guard(state.lock);
        return state.changed.wait_for(guard, 60s, [&] { return state.paused; });
    }
    void release()
    {
        PausedStep& state = pausedStep();
        {
            std::lock_guard<std::mutex> guard(state.lock);
            state.released = true;
        }
        state.changed.notify_all();
    }
};

// S downloads the archive and is stopped while it unpacks; T, of another
// gateway naming the same module, has just taken that archive for its own.
// S removes the archive it downloaded, and T unpacks the bytes it checked
// all the same.
TEST(ReusedArchive, ARunStoppedWhileAnotherReusesItsArchiveLeavesTheOtherItsBytes)
{
    runIfChildClient();
    SharedFolder shared;
    const std::unique_ptr<z2test::TestGateway> gatewayS = shared.gateway("gateway-s", tunnel(shared.md5));
    const std::unique_ptr<z2test::TestGateway> gatewayT = shared.gateway("gateway-t", tunnel(shared.md5));
    StepPause unpacking("archive entry written");
    ClientRun s(*gatewayS);
    ASSERT_TRUE(unpacking.reached());

    // T holds the archive once its staging folder is made.
    const std::string tReady = shared.scope.home() / "t.ready";
    const std::string tGo = shared.scope.home() / "t.go";
    ChildClient t(shared, "t", *gatewayT, closeNow,
                  {{childPauseAt, "temporary made"}, {childReady, tReady}, {childGo, tGo}});
    ASSERT_TRUE(within(90s, [&] { return exists(tReady); })) << t.log();
    EXPECT_FALSE(requested(*gatewayT, "/files/module.zip")) << "T did not reuse the archive";

    s.client.stop();
    unpacking.release();
    EXPECT_EQ(tunnelRun, s.finish());
    EXPECT_FALSE(exists(shared.plugin("module.zip"))) << "S left the archive it downloaded";

    std::ofstream(tGo) << "go";
    EXPECT_EQ(0, t.waitForExit()) << t.log();
    EXPECT_EQ(tunnelRun, t.calls());
    EXPECT_TRUE(t.moduleCalled("DllStop2"));
    expectModuleOf(shared.digestFolder("PluginDll_"), shared.scope.home() / "stage");
}

// An archive that is not the one this run downloaded stays where it lies
// when the run fails: one it reused (another run's, which another client
// may be reading), or one that took the path's place after its download.
struct OthersArchive {
    const char* name;
    // The archive whose module fails its check lies in place already.
    bool inPlace;
};

std::ostream& operator<<(std::ostream& out, const OthersArchive& a)
{
    return out << a.name;
}

class OthersArchiveStays : public ::testing::TestWithParam<OthersArchive> {
};

TEST_P(OthersArchiveStays, WhenTheRunFails)
{
    SharedFolder shared;
    const std::string tampered = z2test::stageModuleArchive("plugin_complete", shared.scope.home() / "tampered", true);
    const std::unique_ptr<z2test::TestGateway> gateway = shared.gateway("gateway", tunnel(md5Of(tampered)));
    SharedFolder::serve(*gateway, "/files/module.zip", tampered);
    const std::string archive = shared.plugin("module.zip");
    const std::string other = shared.scope.home() / "other.zip";
    std::ofstream(other) << "another client's archive";
    if (GetParam().inPlace) {
        File::createDirectory(owned(shared.plugin()));
        File::copy(owned(tampered), owned(archive));
    }
    struct stat before {};
    {
        StepPause unpacking("archive entry written");
        ClientRun run(*gateway);
        ASSERT_TRUE(unpacking.reached());
        if (!GetParam().inPlace) {
            ASSERT_EQ(0, ::rename(other.c_str(), archive.c_str()));
        }
        ASSERT_EQ(0, ::lstat(archive.c_str(), &before));
        unpacking.release();
        EXPECT_EQ(failedTunnelRun, run.finish());
    }
    EXPECT_EQ(GetParam().inPlace, !requested(*gateway, "/files/module.zip"));
    struct stat after {};
    ASSERT_EQ(0, ::lstat(archive.c_str(), &after));
    EXPECT_EQ(before.st_ino, after.st_ino);
}

const OthersArchive othersArchives[] = {
    {"reused", true},
    {"put in place after the download", false},
};

INSTANTIATE_TEST_SUITE_P(Archives, OthersArchiveStays, ::testing::ValuesIn(othersArchives),
                         z2test::caseName<OthersArchive>);

// What lay under the empty digest before a run of a configuration without
// md5: that run fetches, installs and loads the module of its own gateway,
// and leaves the other as it was.
struct EarlierModule {
    const char* name;
    std::function<void(SharedFolder&)> leave;
    // The folder it lies in, below Plugin.
    std::function<std::string(const SharedFolder&)> folder;
};

std::ostream& operator<<(std::ostream& out, const EarlierModule& m)
{
    return out << m.name;
}

class WithoutMd5 : public ::testing::TestWithParam<EarlierModule> {
};

TEST_P(WithoutMd5, ARunLoadsItsOwnGatewaysModule)
{
    SharedFolder shared;
    GetParam().leave(shared);
    const std::string earlier = shared.plugin(GetParam().folder(shared));
    const std::string earlierState = stateOf(earlier);

    const std::string stage = shared.scope.home() / "stage-b";
    const std::string archive = z2test::stageModuleArchive("plugin_nooptional", stage);
    const std::unique_ptr<z2test::TestGateway> gateway = shared.gateway("gateway-b", tunnel(""));
    SharedFolder::serve(*gateway, "/files/module.zip", archive);
    ClientRun b(*gateway);
    EXPECT_EQ(tunnelRun, b.finish());
    EXPECT_TRUE(requested(*gateway, "/files/module.zip"));
    // A digest folder stays only once its module was loaded.
    expectModuleOf(shared.plugin("PluginDll_" + md5Of(archive)), stage);
    EXPECT_EQ(earlierState, stateOf(earlier));
}

const EarlierModule earlierModules[] = {
    {"another gateway's run without md5",
     [](SharedFolder& shared) {
         const std::unique_ptr<z2test::TestGateway> gateway = shared.gateway("gateway-a", tunnel(""));
         ClientRun a(*gateway);
         EXPECT_EQ(tunnelRun, a.finish());
     },
     [](const SharedFolder& shared) { return "PluginDll_" + shared.md5; }},
    {"an earlier client's module under the empty digest",
     [](SharedFolder& shared) {
         z2test::placeModule("plugin_complete", shared.plugin("PluginDll_/module.so"));
         z2test::signModule(shared.plugin("PluginDll_/module.so"), "1.0", "module");
     },
     [](const SharedFolder&) { return std::string("PluginDll_"); }},
};

INSTANTIATE_TEST_SUITE_P(Earlier, WithoutMd5, ::testing::ValuesIn(earlierModules),
                         z2test::caseName<EarlierModule>);

// Something that another program put where the run expects one of its
// files: a FIFO, a folder, a link (to what the file would be).
enum class Kind { Fifo, Folder, Link };

struct Planted {
    const char* name;
    // Below Plugin: where the thing lies, and what a link leads to.
    std::string where;
    Kind kind;
    Calls calls;
    // The thing is still there after the run (else the store replaced the
    // folder it lay in).
    bool stays;
};

std::ostream& operator<<(std::ostream& out, const Planted& p)
{
    return out << p.name;
}

class PlantedInTheStore : public ::testing::TestWithParam<Planted> {
};

// Nothing waits: the run names the path in one ERROR line and goes on or
// fails as its step allows, and never takes the thing for its file.
TEST_P(PlantedInTheStore, IsRefusedWithoutWaiting)
{
    const Planted& p = GetParam();
    SharedFolder shared;
    std::string where = p.where;
    if (where.find("MD5") != std::string::npos) {
        where.replace(where.find("MD5"), 3, shared.md5);
    }
    const std::string path = shared.plugin(where);
    const bool module = where.find("module.so") != std::string::npos;
    // What a link leads to: a file that passes for the real one.
    const std::string target = module ? shared.scope.home() / "stage/module.so" : shared.archive;
    const std::string targetBytes = z2test::fileText(target);
    File::createDirectory(owned(path.substr(0, path.rfind('/'))));
    std::unique_ptr<z2test::FifoWatch> fifo;
    switch (p.kind) {
    case Kind::Fifo:
        fifo.reset(new z2test::FifoWatch(path));
        break;
    case Kind::Folder:
        ASSERT_EQ(0, ::mkdir(path.c_str(), 0700));
        break;
    case Kind::Link:
        ASSERT_EQ(0, ::symlink(target.c_str(), path.c_str()));
        break;
    }
    if (module) {
        std::ofstream(path + ".sig") << z2test::fileText(shared.scope.home() / "stage/module.so.sig");
    }
    const std::unique_ptr<z2test::TestGateway> gateway = shared.gateway("gateway", tunnel(shared.md5));
    z2test::LogCapture capture;
    ClientRun run(*gateway);
    EXPECT_EQ(p.calls, run.finish());
    EXPECT_EQ(std::vector<std::string>{clientPath("Plugin/" + where) + " is not a regular file"},
              capture.errorTexts());
    if (fifo) {
        EXPECT_FALSE(fifo->released()) << "the run waited on the FIFO";
    }
    struct stat status {};
    EXPECT_EQ(p.stays, ::lstat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode));
    EXPECT_EQ(targetBytes, z2test::fileText(target)) << "what a link led to changed";
}

const Planted planted[] = {
    {"FIFO as a certificate", "PKIs/org/ca.pem", Kind::Fifo, tunnelRun, true},
    {"folder as a certificate", "PKIs/org/ca.pem", Kind::Folder, tunnelRun, true},
    {"link as a certificate", "PKIs/org/ca.pem", Kind::Link, tunnelRun, true},
    {"FIFO as the archive", "module.zip", Kind::Fifo, failedTunnelRun, true},
    {"folder as the archive", "module.zip", Kind::Folder, failedTunnelRun, true},
    {"link as the archive", "module.zip", Kind::Link, failedTunnelRun, true},
    {"FIFO as the module", "PluginDll_MD5/module.so", Kind::Fifo, tunnelRun, false},
    {"folder as the module", "PluginDll_MD5/module.so", Kind::Folder, tunnelRun, false},
    {"link as the module", "PluginDll_MD5/module.so", Kind::Link, tunnelRun, false},
};

INSTANTIATE_TEST_SUITE_P(Kinds, PlantedInTheStore, ::testing::ValuesIn(planted), z2test::caseName<Planted>);

}  // namespace
