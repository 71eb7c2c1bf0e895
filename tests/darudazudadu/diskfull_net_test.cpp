// Whole runs on a module folder that fills up: the run ends on the
// download's own error, and a later run with room goes through.
#include "libs/base/file.h"
#include "tests/darudazudadu/subclienttest.h"
#include "tests/support/smallfilesystem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

using namespace z2iveroded;

namespace {

using Calls = std::vector<std::string>;
using FullDiskRun = z2test::SubClientRun;

// A no-tunnel run of the archive with this MD5.
std::string noTunnel(const std::string& md5)
{
    // The digest must be the one serveModule returned for the archive, since downloaded bytes of
    // another digest fail the fetch before the module is used.
    return R"({"success": true, "result": {"type": "plugindllnotunnel", "orgname": "org", "clientid": "cid",
        "service": "rdp://desk-4", "safetype": -7, "pluginDlls": {"mac": {"filename": "module.zip",
        "urlpath": "/files/", "md5": ")" + md5 + R"(", "pattern": "module.so", "version": "3.2"}}}})";
}

TEST_F(FullDiskRun, AnArchiveThatFillsTheDiskEndsTheRunOnTheDownloadsError)
{
    const std::string md5 = serveModule("plugin_complete");
    const size_t page = 4096;
    const size_t archive = std::filesystem::file_size(scope.home() / "stage/module.zip");
    // Half the archive, rounded down to whole pages, but at least one page: 20000 bytes give 10000
    // / 4096 = 2 pages, so 8192. For 6000 bytes the division gives 0 and max makes it 4096. An
    // archive of one page or less would fit, which the assertion below rules out.
    const size_t room = std::max(page, archive / 2 / page * page);
    ASSERT_LT(room, archive);
    const std::string folder = scope.data("Plugin");
    // The folder has to exist before the small file system can be mounted on it.
    std::filesystem::create_directories(folder);
    z2test::SmallFileSystem disk(folder, room);
    ASSERT_TRUE(disk.mounted());

    start(noTunnel(md5));
    EXPECT_EQ((Calls{"dispatch 4", "fatal error"}), finish());
    const std::vector<std::string> errors = lines(LOG_ERROR);
    ASSERT_FALSE(errors.empty());
    const std::string plugin = z2test::text(File::getUserApplicationDataDirectory()) + "/Plugin";
    // Nothing blames the archive or the signature after it.
    EXPECT_EQ("DownloadManager.downloadFileTo: Cannot write file \"" + plugin + "/module.zip\": No space left on device",
              errors.back());
    // Only the start of the trace is compared, up to the file name; the rest is the place that
    // threw.
    const std::string cause = "Exception.catch: EFile:moduleinstall.cpp:";
    const std::vector<std::string> traces = lines(LOG_TRACE);
    EXPECT_NE(traces.end(), std::find_if(traces.begin(), traces.end(), [&cause](const std::string& line) {
                  return line.compare(0, cause.size(), cause) == 0;
              })) << ::testing::PrintToString(traces);
    EXPECT_TRUE(moduleCalls().empty());
    // The part file must be gone too, not just module.zip.
    EXPECT_TRUE(namesIn(folder).empty()) << ::testing::PrintToString(namesIn(folder));

    ASSERT_TRUE(disk.resize(64 * archive));
    start(noTunnel(md5));
    // The recorded calls add up over both runs: the first two are the failed run's.
    EXPECT_EQ((Calls{"dispatch 4", "fatal error", "dispatch 4", "status 4"}), finish());
    EXPECT_EQ((Calls{"DllCreatePluginFrontal", "DllSetDllVersion2", "DllSetPluginDir2", "DllSetDownloadDelegate2",
                     "LaunchSafeResource"}),
              moduleCallNames());
    // One request for each run: the failed one left nothing to reuse.
    EXPECT_EQ(2u, requestsTo("/files/module.zip").size());
    expectNothingUnverified(true);
    // The client outlives the local disk unless dropped here, while the folder is still mounted.
    client.reset();
}

}  // namespace
