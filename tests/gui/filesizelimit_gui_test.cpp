// The client program under a file-size limit (ulimit -f) below the module
// archive it downloads: the write past the limit fails and the download
// fails as on a full disk, in the log with the system's reason; the
// program lives on (SIGXFSZ would have ended it with status 153) until
// the user quits.
#include "apps/darudazudadu/gui/darudazudadugui.h"
#include "libs/base/file.h"
#include "tests/darudazudadu/controllertest.h"
#include "tests/gui/clientprogram.h"
#include "tests/gui/gatewaysession.h"
#include "tests/gui/harness.h"
#include "tests/support/childrerun.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>

namespace {

using namespace std::chrono_literals;

TEST(FileSizeLimit, AnArchivePastTheLimitFailsTheDownloadNotTheProgram)
{
    z2test::ControllerScope scope;
    // The mediation reply waits until the limit is set.
    const z2guitest::GatewaySession session(scope);
    z2guitest::ClientProgram client(session.url(), scope.home().path());
    // Half the archive: far more than the log and the settings take.
    const rlim_t limit = std::filesystem::file_size(session.archive()) / 2;
    const rlimit fileSize{limit, limit};
    ASSERT_EQ(0, ::prlimit(client.pid(), RLIMIT_FSIZE, &fileSize, nullptr));
    session.release();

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
    // The failed download removed the folder too where it made it.
    std::error_code gone;
    for (const auto& entry : std::filesystem::directory_iterator(scope.data("Plugin"), gone)) {
        EXPECT_EQ(std::string::npos, entry.path().filename().string().find(".part.")) << entry.path();
    }
}

}  // namespace
