// Whole no-tunnel runs through the controller against the test gateway,
// with the journalling plug-in module.
#include "apps/darudazudadu/plugindllclientnotunnel.h"

#include "libs/base/file.h"
#include "tests/darudazudadu/subclienttest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace z2iveroded;
using z2test::text;

namespace {

using Calls = std::vector<std::string>;

// Each test stores the digest of the module it serves in md5 and only then calls configuration(),
// which puts that digest into the mediation's answer.
class NoTunnelRun : public z2test::SubClientRun {
protected:
    std::string configuration() const
    {
        // The quotes around the digest are split over two raw strings: the first ends with the
        // opening quote, the second begins with the closing one. An empty md5 would still give
        // valid JSON.
        return R"({"success": true, "result": {"type": "plugindllnotunnel", "orgname": "org",
            "service": "rdp://desk-4", "clientid": "cid", "safetype": -7, "pluginDlls": {"mac": {
            "filename": "module.zip", "urlpath": "/files/", "md5": ")" +
               md5 + R"(", "pattern": "module.so", "version": "3.2"}}}})";
    }

    std::string md5;
};

TEST_F(NoTunnelRun, LaunchesTheResourceThroughTheModuleAndSendsNothingOfItsOwn)
{
    md5 = serveModule("plugin_complete");
    // The route and the script have to be in place before start, since the module asks for the
    // file during the run.
    gateway->route("/files/extra.dat", z2test::reply(200, "extra"));
    // The module fetches a file through the delegate as it launches.
    script("download /files/extra.dat " + scope.data("Plugin/extra.dat") + "\n");
    start(configuration());
    EXPECT_EQ((Calls{"dispatch 4", "status 4"}), finish());

    const std::string plugin = text(File::getUserApplicationDataDirectory()) + "/Plugin";
    // The whole call list is compared, so an extra call fails the test as much as a missing or
    // misplaced one. The safetype -7 of the configuration must arrive with its sign, and the
    // plug-in folder with a trailing slash.
    const std::vector<Calls> expected = {
        {"DllCreatePluginFrontal"},
        {"DllSetDllVersion2", "3.2"},
        {"DllSetPluginDir2", plugin + "/"},
        {"DllSetDownloadDelegate2", "delegate"},
        {"LaunchSafeResource", "-7", "rdp://desk-4"},
        {"download", "/files/extra.dat", scope.data("Plugin/extra.dat"), "true"},
    };
    EXPECT_EQ(expected, moduleCalls());
    EXPECT_EQ("extra", scope.home().readFile(".Nuvora/Plugin/extra.dat"));
    // Apart from the tunnel plug-in's module of the same digest.
    struct stat module;
    EXPECT_EQ(0, ::stat(scope.data("Plugin/PluginDllNoTunnel_" + md5 + "/module.so").c_str(), &module));
    // The digest is the same for both kinds of plug-in, so only the folder's prefix keeps them
    // apart; a nonzero result means that the tunnel's folder was not made.
    EXPECT_NE(0, ::stat(scope.data("Plugin/PluginDll_" + md5).c_str(), &module));
    EXPECT_TRUE(logged(LOG_TRACE, "DarudaZudaduPluginDllNoTunnel.loadDll: Load macosx module"));
}

TEST_F(NoTunnelRun, AModuleWithoutTheLaunchOnlyGetsTheDelegate)
{
    md5 = serveModule("plugin_nooptional");
    start(configuration());
    // A missing launch function is no error: the run closes with the same "status 4" as a complete
    // module's run.
    EXPECT_EQ((Calls{"dispatch 4", "status 4"}), finish());
    EXPECT_EQ((Calls{"DllCreatePluginFrontal", "DllSetDllVersion2", "DllSetPluginDir2", "DllSetDownloadDelegate2"}),
              moduleCallNames());
}

// The launch is no start: whether it returns or throws, the module is not
// stopped, and nothing calls it once the run has ended.
TEST_F(NoTunnelRun, AFailedLaunchStopsNothingAndEndsTheModuleCalls)
{
    md5 = serveModule("plugin_complete");
    script("throws LaunchSafeResource\n");
    watchRunEnd();
    start(configuration());
    // The exception from the launch turns the closing "status 4" into "fatal error". The call list
    // below ends with the launch itself, which shows that no stop call follows it.
    EXPECT_EQ((Calls{"dispatch 4", "fatal error"}), finish());
    EXPECT_EQ((Calls{"DllCreatePluginFrontal", "DllSetDllVersion2", "DllSetPluginDir2", "DllSetDownloadDelegate2",
                     "LaunchSafeResource"}),
              callsOfTheEndedRun());
}

TEST_F(NoTunnelRun, AModuleThatCreatesNoInstanceEndsInAFatalError)
{
    md5 = serveModule("plugin_nullinstance");
    start(configuration());
    // The dispatch is still notified, because the instance is created only after it; the failure
    // then takes the place of the final status.
    EXPECT_EQ((Calls{"dispatch 4", "fatal error"}), finish());
    EXPECT_TRUE(logged(LOG_ERROR, "PluginDllInstance.PluginDllInstance: Unable to create dll instance !"));
}

}  // namespace
