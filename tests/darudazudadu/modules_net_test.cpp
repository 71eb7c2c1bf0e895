// A module as the gateway delivers it, through the path every sub-client
// takes: the signed archive downloaded, unpacked, checked against the
// built-in key and loaded; the started module then fetches a file of its own
// through the download delegate, from a thread of its own.
#include "apps/darudazudadu/clientlocalconfiguration.h"
#include "apps/darudazudadu/downloadManager.h"
#include "apps/darudazudadu/plugindllinstance.h"
#include "apps/darudazudadu/signeddll.h"

#include "libs/zlib/zip_wrapper.h"
#include "tests/darudazudadu/fixture/modulekit.h"
#include "tests/darudazudadu/gateway/testgateway.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace z2iveroded {
namespace {

// Splits at line ends. The journal closes each entry with a newline, and getline yields no empty
// element after the last one, so back() is the last call; empty text gives an empty vector.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

TEST(DeliveredModule, IsDownloadedCheckedLoadedAndDownloadsThroughTheDelegate)
{
    if (!z2test::canSignModules()) {
        GTEST_SKIP() << "the build verifies modules with a deployment key";
    }
    z2test::TempHome home;
    // The module reads both variables from the environment itself: the journal's path at each
    // call, the script's when its instance is created. The script file can therefore be written
    // later, as long as that is before the creation.
    z2test::ScopedEnv journal("Z2_TEST_MODULE_JOURNAL", (home / "journal").c_str());
    z2test::ScopedEnv script("Z2_TEST_MODULE_SCRIPT", (home / "script").c_str());
    home.writeFile("gateway/.keep", "");
    home.writeFile("staging/.keep", "");
    z2test::placeModule("plugin_complete", home / "staging/libtunnel.so");
    // Signing comes before packing, since the check below reads libtunnel.so.sig from the unpacked
    // folder.
    z2test::signModule(home / "staging/libtunnel.so", "4.2", "tunnel");
    z2test::packModule(home / "staging/libtunnel.so", home / "staging/PluginDll.zip");

    z2test::TestGateway gateway(home / "gateway");
    z2test::GatewayReply archive;
    archive.file = home / "staging/PluginDll.zip";
    gateway.route("/files/PluginDll.zip", archive);
    gateway.route("/files/extra.bin", z2test::reply(200, "extra content"));

    ClientLocalConfiguration configuration;
    List<String> exemptions("domains");
    exemptions.push_back(copy(gateway.authority().c_str()));
    configuration.setSslCertIgnoreDomains(exemptions);
    DownloadManager manager(configuration);
    manager.setGatewayAuthority(copy(gateway.authority().c_str()));
    // The module's delegate is a bare function pointer taking two texts, with no room for an
    // object, so the static wrapper has to know the manager before the module starts.
    DownloadManager::StaticDownloadWrapper::setManager(&manager);

    const std::string pluginDirectory = home / ".Nuvora/Plugin";
    DownloadManager::DownloadConfig entry;
    entry.m_filename = "PluginDll.zip";
    entry.m_urlpath = "/files/";
    const String archivePath = manager.downloadFromConfig(entry, copy(pluginDirectory.c_str()));
    ASSERT_EQ(pluginDirectory + "/PluginDll.zip", std::string(archivePath.str()));
    const std::string moduleDirectory = pluginDirectory + "/PluginDll_1/";
    ASSERT_TRUE(zlib::Zip::unzip(archivePath, copy(moduleDirectory.c_str())));

    const String module = copy((moduleDirectory + "libtunnel.so").c_str());
    ASSERT_NO_THROW(verifyDllSignature(module, copy((moduleDirectory + "libtunnel.so.sig").c_str())));

    // The module cuts this line at its first two blanks: the verb, the path on the gateway, then
    // the destination, which may itself hold blanks.
    home.writeFile("script", "download /files/extra.bin " + pluginDirectory + "/extra.bin\n");
    PluginDllInstance plugin(module, "4.2", copy((pluginDirectory + "/").c_str()));
    PluginDllInstance::Settings settings;
    settings.delegate = &DownloadManager::StaticDownloadWrapper::downloadFileTo;
    // DllStart2 joins its download thread before it returns, so the file and its journal line are
    // complete before the stop.
    plugin.start(settings);
    plugin.stop();

    EXPECT_EQ("extra content", home.readFile(".Nuvora/Plugin/extra.bin"));
    const std::vector<std::string> calls = lines(home.readFile("journal"));
    // With fewer than two entries, size() - 2 would wrap round and index out of range.
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ("download\t/files/extra.bin\t" + pluginDirectory + "/extra.bin\ttrue", calls[calls.size() - 2]);
    // A handle other than the module's instance would be journalled as DllStop2:bad-handle.
    EXPECT_EQ("DllStop2", calls.back());
}

}  // namespace
}  // namespace z2iveroded
