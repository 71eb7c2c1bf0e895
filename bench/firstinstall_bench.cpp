// What a user waits on at the first connection: the whole first install of
// a module from a 50 MiB archive over loopback HTTPS (download, digest,
// unpacking, signature check) against the programs a user would chain for
// the same work: curl to a file, md5sum of it, unzip, sha256sum of the
// module. Each iteration starts from an empty module folder.
#include "bench/bench_pair.h"
#include "bench/quietprogram.h"

#include "apps/darudazudadu/clientlocalconfiguration.h"
#include "apps/darudazudadu/downloadManager.h"
#include "apps/darudazudadu/store/moduleinstall.h"
#include "apps/darudazudadu/store/modulefiles.h"
#include "apps/darudazudadu/store/storenames.h"
#include "libs/base/file.h"
#include "tests/darudazudadu/fixture/modulekit.h"
#include "tests/darudazudadu/gateway/testgateway.h"

#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace z2iveroded;
namespace fs = std::filesystem;

// Passes the length along instead of relying on a terminating zero; it has to fit an unsigned int.
String owned(const std::string& s)
{
    return copy(s.data(), static_cast<unsigned int>(s.size()));
}

// A temporary HOME with the test gateway serving the archive: the signed
// test module behind 50 MiB of stored noise. HOME is given back at the end.
class Install {
public:
    Install()
    {
        const char* home = std::getenv("HOME");
        // Saved as a string of its own before setenv below, which may invalidate the pointer that
        // getenv returned.
        m_home = home != nullptr ? std::optional<std::string>(home) : std::nullopt;
        std::string pattern = (fs::temp_directory_path() / "z2bench-install-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        m_dir = pattern;
        ::setenv("HOME", m_dir.c_str(), 1);
        // The 50 here is the archive's size in MiB, and the number given to registerPair at the
        // end repeats it. Neither benchmark reads state.range, so the two must be changed
        // together.
        archive = z2test::stageModuleBehindNoise(m_dir + "/stage", 50);
        fs::create_directory(m_dir + "/gateway");
        gateway.reset(new z2test::TestGateway(m_dir + "/gateway"));
        z2test::GatewayReply reply;
        reply.file = archive;
        gateway->route("/files/module.zip", reply);
        // Computed during setup, so this pass over the archive is not timed. firstInstall hands it
        // over as the digest of its entry.
        md5 = DownloadManager::computeFileMd5(owned(archive));
    }
    ~Install()
    {
        // The gateway goes first, since its directory lies inside the one removed next. Left to
        // the member's own destruction, it would outlive its files.
        gateway.reset();
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
        if (m_home) {
            ::setenv("HOME", m_home->c_str(), 1);
        } else {
            ::unsetenv("HOME");
        }
    }
    Install(const Install&) = delete;
    Install& operator=(const Install&) = delete;

    const std::string& dir() const { return m_dir; }

    std::string archive;
    String md5;
    std::unique_ptr<z2test::TestGateway> gateway;

private:
    // Empty when HOME was not set at all, in which case the destructor unsets it again rather than
    // leaving it as an empty string.
    std::optional<std::string> m_home;
    std::string m_dir;
};

void firstInstall(benchmark::State& state)
{
    // Declared first, so HOME already names the temporary directory when the objects below are
    // built, and destroyed last, so the gateway outlives the manager that downloads from it.
    Install scene;
    ClientLocalConfiguration configuration;
    List<String> exemptions;
    exemptions.push_back(owned(scene.gateway->authority()));
    configuration.setSslCertIgnoreDomains(exemptions);
    DownloadManager manager(configuration);
    manager.setGatewayAuthority(owned(scene.gateway->authority()));
    Dll entry;
    // The file name and the URL path together must give /files/module.zip, the route that the
    // scene's gateway serves.
    entry.m_filename = "module.zip";
    entry.m_urlpath = "/files/";
    entry.m_md5 = scene.md5;
    entry.m_pattern = "module.so";
    entry.m_version = "1.0";
    const std::string plugin = scene.dir() + "/.Nuvora/Plugin";
    for (auto _ : state) {
        // Emptying the module folder is preparation and stays out of the time. The folder is made
        // again at once, so each pass starts with it present and empty.
        state.PauseTiming();
        std::error_code ignored;
        fs::remove_all(plugin, ignored);
        fs::create_directories(plugin);
        state.ResumeTiming();
        const detail::ModuleFiles files("PluginDllClient", "Plugin", detail::pluginDigestPrefix, true);
        detail::ModuleInstall install(files, entry);
        install.fetch(manager, StopToken());
        // An empty path means that there is no usable module, and the run ends with an error
        // instead of reporting the time of a failed install. loaded() is reached only after a path
        // was returned.
        if (install.checkedPath(StopToken(), [] {}).empty()) {
            state.SkipWithError("the module was not installed");
            break;
        }
        install.loaded();
    }
    // Counts the archive's real size on disk, which includes the module and the zip structure
    // besides the noise.
    state.SetBytesProcessed(state.iterations() * (static_cast<std::int64_t>(fs::file_size(scene.archive))));
}

bool run(const std::vector<std::string>& argv)
{
    const pid_t pid = bench::startQuietly(argv);
    int status = 0;
    // A pid of zero or less must not reach waitpid, where -1 would stand for any child. After that
    // only a normal exit with code 0 counts as success, so death by a signal is a failure.
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void chainedPrograms(benchmark::State& state)
{
    Install scene;
    const std::string work = scene.dir() + "/chain";
    const std::string archive = work + "/module.zip";
    for (auto _ : state) {
        state.PauseTiming();
        std::error_code ignored;
        fs::remove_all(work, ignored);
        fs::create_directories(work);
        state.ResumeTiming();
        // Each program starts after the one before it has ended, since it needs that one's output,
        // and the first failure stops the chain. The -o of unzip overwrites without asking, so it
        // cannot stop at a prompt.
        if (!run({"curl", "-sk", "-o", archive, scene.gateway->url("/files/module.zip")}) ||
            !run({"md5sum", archive}) || !run({"unzip", "-q", "-o", archive, "-d", work + "/module"}) ||
            !run({"sha256sum", work + "/module/module.so"})) {
            state.SkipWithError("a program failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * (static_cast<std::int64_t>(fs::file_size(scene.archive))));
}

const int registered = [] {
    const bench::Registered rows =
        bench::registerPair("client first module install (MiB)", "curl+md5sum+unzip+sha256sum", {50}, firstInstall,
                            chainedPrograms);
    // Both rows get the same unit, so their times can be compared directly.
    rows.first->Unit(benchmark::kMillisecond);
    rows.second->Unit(benchmark::kMillisecond);
    return 0;
}();

}  // namespace
