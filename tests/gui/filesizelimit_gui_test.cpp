// The client program under a file-size limit (ulimit -f) below the module
// archive it downloads: the write past the limit fails and the download
// fails as on a full disk, in the log with the system's reason; the
// program lives on (SIGXFSZ would have ended it with status 153) until
// the user quits.
#include "apps/darudazudadu/clientlocalconfiguration.h"
#include "apps/darudazudadu/downloadManager.h"
#include "apps/darudazudadu/gui/darudazudadugui.h"
#include "libs/base/file.h"
#include "tests/darudazudadu/controllertest.h"
#include "tests/darudazudadu/fixture/modulekit.h"
#include "tests/darudazudadu/gateway/testgateway.h"
#include "tests/gui/clientprogram.h"
#include "tests/gui/harness.h"
#include "tests/support/childrerun.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace std::chrono_literals;

z2iveroded::String owned(const std::string& text)
{
    return z2iveroded::String(text.c_str()).clone();
}

TEST(FileSizeLimit, AnArchivePastTheLimitFailsTheDownloadNotTheProgram)
{
    z2test::ControllerScope scope;
    ::mkdir((scope.home() / "gateway").c_str(), 0700);
    z2test::TestGateway gateway(scope.home() / "gateway");
    z2test::GatewayReply archive;
    archive.file = z2test::stageModuleArchive("plugin_complete", scope.home() / "stage");
    gateway.route("/files/module.zip", archive);
    const z2iveroded::String md5 = z2iveroded::DownloadManager::computeFileMd5(owned(archive.file));
    // The reply waits until the limit is set.
    z2test::GatewayReply mediation = z2test::reply(
        200, R"({"success": true, "result": {"type": "plugindllnotunnel", "orgname": "org",
            "service": "rdp://desk-4", "clientid": "cid", "safetype": -7, "pluginDlls": {"mac": {
            "filename": "module.zip", "urlpath": "/files/", "md5": ")" +
                 std::string(md5.str(), md5.length()) + R"(", "pattern": "module.so", "version": "3.2"}}}})");
    const std::string release = scope.home() / "release";
    mediation.hold = release;
    gateway.route("/mediation", mediation);
    ::mkdir(scope.data("").c_str(), 0700);
    {
        z2iveroded::ClientLocalConfiguration settings;
        z2iveroded::List<z2iveroded::String> exemptions("domains");
        exemptions.push_back(owned(gateway.authority()));
        settings.setSslCertIgnoreDomains(exemptions);
        settings.save(owned(scope.data("darudazudadu.xml")));
    }

    z2guitest::ClientProgram client("nuvora://alice@" + gateway.authority() + "/mediation?lang=en",
                                    scope.home().path());
    // Half the archive: far more than the log and the settings take.
    const rlim_t limit = std::filesystem::file_size(archive.file) / 2;
    const rlimit fileSize{limit, limit};
    ASSERT_EQ(0, ::prlimit(client.pid(), RLIMIT_FSIZE, &fileSize, nullptr));
    std::ofstream(release) << "go";

    // As the client joins it: the data folder ends with a slash.
    const z2iveroded::String data = z2iveroded::File::getUserApplicationDataDirectory();
    const std::string archiveOnDisk = std::string(data.str(), data.length()) + "/Plugin/module.zip";
    const std::string line = "ERROR DownloadManager.downloadFileTo Cannot write file \"" + archiveOnDisk +
                             "\": File too large\n";
    EXPECT_TRUE(z2guitest::pumpUntil(
        [&] { return z2test::fileText(z2guitest::ClientProgram::logPath).find(line) != std::string::npos; }, 30s))
        << z2test::fileText(z2guitest::ClientProgram::logPath);
    client.signal(SIGTERM);
    const int status = client.waitForExit(30s);
    EXPECT_TRUE(status == 0 || status == clientThreadLeftExitStatus) << status;
    EXPECT_FALSE(std::filesystem::exists(scope.data("Plugin/module.zip")));
    for (const auto& entry : std::filesystem::directory_iterator(scope.data("Plugin"))) {
        EXPECT_EQ(std::string::npos, entry.path().filename().string().find(".part.")) << entry.path();
    }
}

}  // namespace
