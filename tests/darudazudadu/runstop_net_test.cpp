// A stop at each moment of a run, through the controller with the
// program's own sub-clients against the test gateway: the run ends as
// stopped (the finished status, never an error), nothing goes out after the
// stop, nothing half-written or unverified stays on disk, and the next run
// on the same controller goes through. Time is only a hang limit here: how fast a stop
// ends a run is a benchmark row.
#include "apps/darudazudadu/client.h"
#include "apps/darudazudadu/store/storelock.h"

#include "tests/darudazudadu/subclienttest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace z2iveroded;

namespace {

using Calls = std::vector<std::string>;

std::string moduleEntry(const std::string& md5)
{
    return R"({"mac": {"filename": "module.zip", "urlpath": "/files/", "md5": ")" + md5 +
           R"(", "pattern": "module.so", "version": "1.0"}})";
}

std::string tunnel(const std::string& md5)
{
    return R"({"success": true, "result": {"type": "plugindll", "orgname": "org", "server": "srv",
        "certPassword": "pw", "login": "alice", "ticket": "tk", "sessionid": "sid", "clientid": "cid",
        "certificates": {"cert": {"filename": "user.p12", "urlpath": "/certs/"},
        "ca": {"filename": "ca.pem", "urlpath": "/certs/"}}, "pluginDlls": )" +
           moduleEntry(md5) + "}}";
}

std::string noTunnel(const std::string& md5)
{
    return R"({"success": true, "result": {"type": "plugindllnotunnel", "orgname": "org", "service": "svc",
        "clientid": "cid", "safetype": 3, "pluginDlls": )" +
           moduleEntry(md5) + "}}";
}

// A period far beyond any test, so that only the stop ends the wait.
std::string hostChecker(const std::string& md5, const std::string& responseUrl)
{
    return R"({"success": true, "result": {"type": "hostchecker", "hostcheckingrequest": "all",
        "responseurl": ")" +
           responseUrl + R"(", "hostname": "pc", "language": "fr", "hostcheckingtimer": 536870912,
        "hostcheckerDlls": )" +
           moduleEntry(md5) + "}}";
}

z2test::GatewayReply held(z2test::GatewayReply reply, const std::string& until)
{
    reply.hold = until;
    return reply;
}

const char* const goOn = R"({"success": true, "result": {"continue": true}})";
const char* const enough = R"({"success": true, "result": {"continue": false}})";

class RunStop;

// Set by the store's step hook once an unpacking's staging folder holds its
// lock file: the folder is there, and the unpacking starts.
std::atomic<bool> stagingMade{false};

void noteStagingMade(const char* step)
{
    if (std::string(step) == "lock file made") {
        stagingMade = true;
    }
}

struct StopMoment {
    const char* name;
    // Prepares the gateway, the disk and the module's script, and starts
    // the run.
    std::function<void(RunStop&)> setUp;
    // True once the run is at the moment of the stop.
    std::function<bool(RunStop&)> reached;
    // The notifications of the stopped run and of the next one.
    Calls stopped;
    Calls next;
    // What else the stopped run left (none: nothing).
    std::function<void(RunStop&)> check;
};

std::ostream& operator<<(std::ostream& out, const StopMoment& m)
{
    return out << m.name;
}

class RunStop : public z2test::SubClientRun, public ::testing::WithParamInterface<StopMoment> {
public:
    ~RunStop() override { detail::storeStepDoneForTests = nullptr; }

    RunStop() : release(scope.home() / "release")
    {
        gateway->route("/certs/user.p12", z2test::reply(200, "user certificate"));
        gateway->route("/certs/ca.pem", z2test::reply(200, "ca certificate"));
        // The seam between the mediation and the sub-client: the first
        // sub-client made waits there until the test has stopped the run.
        subClients.created = [this](ISubClient&) {
            if (holdFirstSubClient && !atSubClient.exchange(true)) {
                z2test::eventually([this] { return stopGiven.load(); });
            }
        };
    }

    using SubClientRun::countCalls;
    using SubClientRun::gateway;
    using SubClientRun::moduleCallNames;
    using SubClientRun::namesIn;
    using SubClientRun::scope;
    using SubClientRun::script;
    using SubClientRun::serveModule;

    void launch(const z2test::GatewayReply& mediation) { start(mediation, subClients); }
    void launch(const std::string& mediation) { launch(z2test::reply(200, mediation)); }

    // The module signed in its digest folder, as a run before left it.
    std::string placeTunnelModule()
    {
        const std::string md5 = "0123456789abcdef0123456789abcdef";
        placeSignedModule("plugin_complete", "Plugin/PluginDll_" + md5 + "/module.so");
        return md5;
    }

    // An archive that takes a while to unpack: 64 MiB of stored noise
    // before the module and its signature.
    std::string serveLargeArchive()
    {
        z2test::GatewayReply archive;
        archive.file = z2test::stageModuleBehindNoise(scope.home() / "stage", 64);
        gateway->route("/files/module.zip", archive);
        return z2test::text(DownloadManager::computeFileMd5(z2test::owned(archive.file)));
    }

    bool requested(const std::string& path) const { return !requestsTo(path).empty(); }

    std::vector<std::string> targets() const
    {
        std::vector<std::string> found;
        for (const z2test::GatewayRequest& request : gateway->journal()) {
            found.push_back(request.method + " " + request.target.substr(0, request.target.find('?')));
        }
        return found;
    }

    // Nothing below the data directory is a part of a download, and every
    // module there passes the signature check.
    void nothingHalfWritten() const
    {
        namespace fs = std::filesystem;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(scope.data(""))) {
            const std::string name = entry.path().filename().string();
            EXPECT_EQ(std::string::npos, name.find(".part")) << entry.path();
            if (name == "module.so") {
                const String module = z2test::owned(entry.path().string());
                EXPECT_NO_THROW(DarudaZudadu::verifyDllSignature(module, module + ".sig")) << entry.path();
            }
        }
    }

    size_t stopLines() const
    {
        size_t count = 0;
        for (const std::string& line : lines(LOG_TRACE)) {
            count += line == "DarudaZudadu.main: Run stopped" ? 1 : 0;
        }
        return count;
    }

    const std::string release;
    z2test::HookedSubClients subClients;
    bool holdFirstSubClient = false;
    std::atomic<bool> atSubClient{false};
    std::atomic<bool> stopGiven{false};
};

TEST_P(RunStop, EndsTheRunAsStoppedAndLeavesTheNextOneAlone)
{
    const StopMoment& m = GetParam();
    m.setUp(*this);
    ASSERT_TRUE(z2test::eventually([&] { return m.reached(*this); }));
    const std::vector<std::string> before = targets();
    client->stop();
    stopGiven = true;
    std::ofstream(release) << "go";

    EXPECT_EQ(m.stopped, finish());
    EXPECT_EQ(before, targets());
    EXPECT_EQ(1u, stopLines());
    nothingHalfWritten();
    // An archive stays only beside a module that was loaded.
    expectNothingUnverified(!moduleCallNames().empty());
    if (m.check) {
        m.check(*this);
    }

    // The next run: a module that asks to close at once, a gateway that
    // wants no second host check.
    script("errors [{\"code\": 8, \"reason\": 1}]\n");
    gateway->route("/hostcheck", z2test::reply(200, enough));
    const size_t done = notify.calls().size();
    client->restart();
    const Calls calls = finish();
    EXPECT_EQ(m.next, Calls(calls.begin() + static_cast<long>(done), calls.end()));
    EXPECT_EQ(1u, stopLines());
}

const Calls tunnelRun{"dispatch 2", "status 2", "status 4"};
const Calls noTunnelRun{"dispatch 4", "status 4"};
const Calls hostCheckRun{"dispatch 3", "status 2", "status 5", "status 4"};

// The host checker's module, closed once as the run's last module call.
void closedOnce(RunStop& run)
{
    EXPECT_EQ("CloseHostCheckerDll", run.moduleCallNames().back());
    EXPECT_EQ(1u, run.countCalls("CloseHostCheckerDll"));
}

const StopMoment moments[] = {
    {"before the dispatch, in a stalled mediation",
     [](RunStop& run) {
         const std::string md5 = run.serveModule("plugin_complete");
         run.launch(held(z2test::reply(200, tunnel(md5)), run.release));
     },
     [](RunStop& run) { return run.requested("/mediation?clientversion=8.9.0.33"); }, {"status 4"}, tunnelRun,
     nullptr},
    {"between the mediation and the sub-client, the module present",
     [](RunStop& run) {
         run.holdFirstSubClient = true;
         run.launch(tunnel(run.placeTunnelModule()));
     },
     [](RunStop& run) { return run.atSubClient.load(); }, {"dispatch 2", "status 4"}, tunnelRun,
     [](RunStop& run) { EXPECT_TRUE(run.moduleCallNames().empty()); }},
    {"while fetching the module",
     [](RunStop& run) {
         z2test::GatewayReply archive;
         archive.file = z2test::stageModuleArchive("plugin_complete", run.scope.home() / "stage");
         run.gateway->route("/files/module.zip", held(archive, run.release));
         run.launch(noTunnel(z2test::text(DownloadManager::computeFileMd5(z2test::owned(archive.file)))));
     },
     [](RunStop& run) { return run.requested("/files/module.zip"); }, {"dispatch 4", "status 4"}, noTunnelRun,
     [](RunStop& run) { EXPECT_TRUE(run.moduleCallNames().empty()); }},
    // The module's creation waits, so that the run cannot pass the
    // unpacking and end before the stop comes. The stop comes once the
    // folder it unpacks into is there: nothing of it, nor the archive,
    // stays (unless the unpacking was done by then, and the module loaded).
    {"while unpacking the module",
     [](RunStop& run) {
         run.script("holdload " + run.release + "\n");
         const std::string md5 = run.serveLargeArchive();
         stagingMade = false;
         detail::storeStepDoneForTests = noteStagingMade;
         run.launch(noTunnel(md5));
     },
     [](RunStop&) { return stagingMade.load(); },
     {"dispatch 4", "status 4"}, noTunnelRun,
     [](RunStop& run) {
         EXPECT_EQ(0u, run.countCalls("LaunchSafeResource"));
         if (run.moduleCallNames().empty()) {
             EXPECT_TRUE(run.namesIn(run.scope.data("Plugin")).empty())
                 << ::testing::PrintToString(run.namesIn(run.scope.data("Plugin")));
         }
     }},
    {"while loading the module present",
     [](RunStop& run) {
         run.script("holdload " + run.release + "\n");
         run.launch(tunnel(run.placeTunnelModule()));
     },
     [](RunStop& run) { return run.countCalls("DllCreatePluginFrontal") == 1; }, {"dispatch 2", "status 2", "status 4"},
     tunnelRun, [](RunStop& run) { EXPECT_EQ(0u, run.countCalls("DllStart2")); }},
    {"in the tunnel's status loop",
     [](RunStop& run) {
         run.script("steady [{\"code\": 5, \"status\": \"up\"}]\nhold " + run.release + "\n");
         run.launch(tunnel(run.serveModule("plugin_complete")));
     },
     [](RunStop& run) { return run.countCalls("DllGetErrors2") == 1; },
     {"dispatch 2", "status 2", "vpn up", "status 4"}, tunnelRun,
     [](RunStop& run) {
         EXPECT_EQ(1u, run.countCalls("DllGetErrors2"));
         EXPECT_EQ("DllStop2", run.moduleCallNames().back());
         EXPECT_EQ(1u, run.countCalls("DllStop2"));
     }},
    {"in the host checker's cycle wait",
     [](RunStop& run) {
         run.gateway->route("/hostcheck", z2test::reply(200, goOn));
         run.launch(hostChecker(run.serveModule("hostchecker_complete"), run.gateway->url("/hostcheck")));
     },
     [](RunStop& run) { return run.requested("/hostcheck"); }, hostCheckRun, hostCheckRun,
     closedOnce},
    {"during the host-check post",
     [](RunStop& run) {
         run.gateway->route("/hostcheck", held(z2test::reply(200, goOn), run.release));
         run.launch(hostChecker(run.serveModule("hostchecker_complete"), run.gateway->url("/hostcheck")));
     },
     [](RunStop& run) { return run.requested("/hostcheck"); }, hostCheckRun, hostCheckRun,
     closedOnce},
};

INSTANTIATE_TEST_SUITE_P(Moments, RunStop, ::testing::ValuesIn(moments), z2test::caseName<StopMoment>);

class RunFailure : public z2test::SubClientRun {
};

TEST_F(RunFailure, AStopAfterTheFailureKeepsItsReport)
{
    z2test::GatewayReply archive;
    archive.file = z2test::stageModuleArchive("plugin_complete", scope.home() / "stage", true);
    gateway->route("/files/module.zip", archive);
    notify.recorded = [this](const std::string& call) {
        if (call == "fatal error") {
            client->stop();
        }
    };
    start(noTunnel(""));
    EXPECT_EQ((Calls{"dispatch 4", "fatal error"}), finish());
    EXPECT_TRUE(logged(LOG_ERROR, "DarudaZudadu.main: Bad component signature"));
    EXPECT_FALSE(logged(LOG_TRACE, "DarudaZudadu.main: Run stopped"));
}

}  // namespace
