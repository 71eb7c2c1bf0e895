// The tunnel plug-in's reading of one status batch of 10,000 entries into
// VPN status notifications, against jsoncpp reading the same entries into
// the same calls directly.
#include "bench/bench_pair.h"

#include "apps/darudazudadu/plugindllclient.h"

#include <json/reader.h>
#include <json/value.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

namespace {

using namespace z2iveroded;

// Counts the status texts it receives.
class CountingNotify : public IDarudaZudaduNotify {
public:
    void onConnectError(const RequestInfo&) override {}
    void onFatalError(const String&) override {}
    void onStatus(const ClientStatus&) override {}
    // Adding up the lengths gives both rows a result that depends on every status delivered.
    void onVpnStatus(const String& status) override { m_bytes += status.length(); }
    void onDispatch(ClientType) override {}

    size_t m_bytes = 0;
};

std::string batchOf(long entries)
{
    std::ostringstream batch;
    batch << "[";
    for (long i = 0; i < entries; ++i) {
        // The comma goes before each entry but the first, which keeps the array valid JSON. Two
        // entries give [{"code": "5", "status": "Connected 0"},{"code": "5", "status": "Connected
        // 1"}]; the code is a string, not a number.
        batch << (i == 0 ? "" : ",") << R"({"code": "5", "status": "Connected )" << i << R"("})";
    }
    batch << "]";
    return batch.str();
}

// Keeps an unset variable apart from an empty one, and copies the value because a later setenv may
// invalidate the pointer from getenv.
std::optional<std::string> environmentValue(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

// A controller in a temporary HOME, for the sub-client to refer to. The
// controller changes the working directory: both HOME and the working
// directory are given back at the end, for the rows that run later.
class Tunnel {
public:
    // Both values are saved by the initialisers, before the body changes HOME and builds the
    // controller.
    Tunnel() : m_home(environmentValue("HOME")), m_workingDirectory(std::filesystem::current_path())
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "z2bench-tunnel-XXXXXX").string();
        // mkdtemp replaces the X's in place, so it needs a writable string, which afterwards holds
        // the real directory name.
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        m_dir = pattern;
        ::setenv("HOME", m_dir.c_str(), 1);
        // Built only once HOME names the temporary directory. The order matters below too: the
        // download manager takes the controller's configuration, and the plug-in takes both
        // objects.
        m_controller.reset(new DarudaZudadu(notify));
        m_downloads.reset(new DownloadManager(m_controller->m_localConfiguration));
        plugin.reset(new DarudaZudaduPluginDll(*m_controller, notify, m_configuration, *m_downloads, true));
    }
    ~Tunnel()
    {
        // Explicit resets take the objects down in reverse order of construction. Left to the
        // members, plugin would go last, as it is declared first, and the controller would outlive
        // the restoring of HOME and the working directory.
        plugin.reset();
        m_downloads.reset();
        m_controller.reset();
        std::filesystem::current_path(m_workingDirectory);
        if (m_home) {
            ::setenv("HOME", m_home->c_str(), 1);
        } else {
            ::unsetenv("HOME");
        }
        // Comes after the working directory has been restored, so the process isn't left standing
        // in a deleted directory.
        std::filesystem::remove_all(m_dir);
    }

    CountingNotify notify;
    std::unique_ptr<DarudaZudaduPluginDll> plugin;

private:
    const std::optional<std::string> m_home;
    const std::filesystem::path m_workingDirectory;
    std::string m_dir;
    ClientPluginDllConfiguration m_configuration;
    std::unique_ptr<DarudaZudadu> m_controller;
    std::unique_ptr<DownloadManager> m_downloads;
};

void ours(benchmark::State& state)
{
    // Setup and teardown of the tunnel fall outside the timed loop; one plug-in handles the batch
    // in every iteration.
    Tunnel tunnel;
    const std::string text = batchOf(state.range(0));
    const String batch = copy(text.data(), static_cast<unsigned int>(text.size()));
    for (auto _ : state) {
        tunnel.plugin->processPluginStatus(batch);
    }
    benchmark::DoNotOptimize(tunnel.notify.m_bytes);
}

void peer(benchmark::State& state)
{
    CountingNotify notify;
    const std::string text = batchOf(state.range(0));
    Json::CharReaderBuilder builder;
    for (auto _ : state) {
        // Document and reader are new in each iteration, so their allocation and release count as
        // part of the peer's time.
        Json::Value document;
        std::string errors;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        reader->parse(text.data(), text.data() + text.size(), &document, &errors);
        for (const Json::Value& entry : document) {
            // The code arrives as text, so it is converted before the comparison; batchOf() gives
            // every entry code 5, so each one leads to a notification.
            if (std::atoi(entry["code"].asString().c_str()) == 5) {
                const std::string status = entry["status"].asString();
                // The callback takes a String, so the peer pays for this conversion as well.
                notify.onVpnStatus(copy(status.data(), static_cast<unsigned int>(status.size())));
            }
        }
    }
    benchmark::DoNotOptimize(notify.m_bytes);
}

// The comma operator runs registerPair for its effect and then yields 0 for the constant.
const int registered = (bench::registerPair("tunnel status batch", "jsoncpp", {10000}, ours, peer), 0);

}  // namespace
