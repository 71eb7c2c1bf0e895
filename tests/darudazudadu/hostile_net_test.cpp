// The controller with the program's own sub-clients against a gateway that
// tries what an attacker's would: names that are patterns, archives that
// plant links or unpack without end, URLs of other schemes aimed at local
// services, replies that never come or never end, a module changed after
// signing. Each scenario runs the client to its end (or stops or destroys it
// in a stall) and then looks at what reached the disk and the network. Time
// is only a hang limit here; how fast a stop ends a run is a benchmark row.
#include "apps/darudazudadu/client.h"

#include "libs/base/file.h"
#include "tests/darudazudadu/subclienttest.h"
#include "tests/support/loopback.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace z2iveroded;

namespace {

using namespace std::chrono_literals;
using Calls = std::vector<std::string>;

// How a scenario ends: by itself; stopped or destroyed in the stall of its
// stalled request; or with a connection error, after which the gateway
// answers and the user retries.
enum class End { Itself, Stop, Destroy, Retry };

std::string noTunnel(const std::string& filename = "module.zip", const std::string& urlpath = "/files/")
{
    return R"({"success": true, "result": {"type": "plugindllnotunnel", "orgname": "org", "service": "svc",
        "clientid": "cid", "safetype": 3, "pluginDlls": {"mac": {"filename": ")" +
           filename + R"(", "urlpath": ")" + urlpath + R"(", "pattern": "module.so", "version": "1.0"}}}})";
}

std::string hostChecker(const std::string& responseUrl)
{
    return R"({"success": true, "result": {"type": "hostchecker", "hostcheckingrequest": "all",
        "responseurl": ")" +
           responseUrl + R"(", "hostname": "pc", "language": "fr", "hostcheckingtimer": 600,
        "hostcheckerDlls": {"mac": {"filename": "module.zip", "urlpath": "/files/", "pattern": "module.so",
        "version": "1.0"}}}})";
}

// Zip archives no zip program makes, by python's zipfile: "link" holds a
// symbolic link module.so to the target; "entries" that many one-byte
// files; "stated" one file whose central record states the size.
void craftArchive(const std::string& archive, const std::string& kind, const std::string& value)
{
    const std::string script =
        "import struct, sys, zipfile\n"
        "path, kind, value = sys.argv[1:4]\n"
        "with zipfile.ZipFile(path, 'w') as z:\n"
        "    if kind == 'link':\n"
        "        info = zipfile.ZipInfo('module.so')\n"
        "        info.external_attr = 0o120777 << 16\n"
        "        z.writestr(info, value)\n"
        "    else:\n"
        "        for i in range(int(value) if kind == 'entries' else 1):\n"
        "            z.writestr('f%d' % i, 'x')\n"
        "if kind == 'stated':\n"
        "    data = bytearray(open(path, 'rb').read())\n"
        "    at = data.find(b'PK\\x01\\x02')\n"
        "    data[at + 24:at + 28] = struct.pack('<I', int(value))\n"
        "    open(path, 'wb').write(bytes(data))\n";
    File::createDirectory(z2test::owned(archive.substr(0, archive.rfind('/'))));
    const std::string command = "python3 -c \"$Z2_SCRIPT\" '" + archive + "' " + kind + " '" + value + "'";
    z2test::ScopedEnv scriptText("Z2_SCRIPT", script.c_str());
    ASSERT_EQ(0, std::system(command.c_str())) << command;
}

bool exists(const std::string& path)
{
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0;
}

// The names in a directory (none when it is not there).
std::vector<std::string> namesIn(const std::string& directory)
{
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(directory.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        ::closedir(dir);
    }
    return names;
}

class HostileRun;

struct Hostile {
    const char* name;
    // Routes the gateway (the mediation included) and prepares the disk.
    std::function<void(HostileRun&)> setUp;
    End end;
    // The path of the request that stalls (Stop, Destroy, Retry).
    const char* stalled;
    Calls calls;
    // Texts found in the ERROR lines, in this order.
    std::vector<std::string> errors;
    // What the disk and the listener hold afterwards.
    std::function<void(HostileRun&)> check;
};

std::ostream& operator<<(std::ostream& out, const Hostile& h)
{
    return out << h.name;
}

class HostileRun : public z2test::SubClientRun, public ::testing::WithParamInterface<Hostile> {
public:
    HostileRun() : listener(z2test::listenOnLoopback(4, listenerPort))
    {
        ::fcntl(listener, F_SETFL, ::fcntl(listener, F_GETFL) | O_NONBLOCK);
        ::mkdir((scope.home() / "outside").c_str(), 0700);
        startUrl = "nuvora://alice@" + gateway->authority() + "/mediation";
    }
    ~HostileRun() override { ::close(listener); }

    using SubClientRun::gateway;
    using SubClientRun::scope;

    void configure(DarudaZudadu& controller) override { controller.setTransferLimits(limits); }

    void mediation(const std::string& body, const std::string& hold = "")
    {
        z2test::GatewayReply reply = z2test::reply(200, body);
        reply.hold = hold;
        gateway->route("/mediation", reply);
    }

    // The module, signed; tampered, changed after its signature was made.
    void serveSigned(const std::string& variant, bool tamper = false)
    {
        serveFile("/files/module.zip", z2test::stageModuleArchive(variant, scope.home() / "stage", tamper));
    }

    void serveFile(const std::string& path, const std::string& file, const std::string& hold = "")
    {
        z2test::GatewayReply reply;
        reply.file = file;
        reply.hold = hold;
        gateway->route(path, reply);
    }

    std::string url(const std::string& scheme) const
    {
        return scheme + "://127.0.0.1:" + std::to_string(listenerPort) + "/";
    }

    void launch()
    {
        client.reset(new DarudaZudadu(notify, SubClientFactory::builtIn()));
        List<String> exemptions;
        exemptions.push_back(z2test::owned(gateway->authority()));
        client->m_localConfiguration.setSslCertIgnoreDomains(exemptions);
        configure(*client);
        client->run(z2test::owned(startUrl));
    }

    bool requested(const std::string& path) const
    {
        for (const z2test::GatewayRequest& request : gateway->journal()) {
            if (request.target.compare(0, path.size(), path) == 0) {
                return true;
            }
        }
        return false;
    }

    bool endsWithin(std::chrono::milliseconds limit) const
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (client->isRunning()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    // Nothing connected to the listener, so nothing was sent to it.
    bool listenerUntouched() const
    {
        const int connection = ::accept(listener, nullptr, nullptr);
        if (connection >= 0) {
            ::close(connection);
            return false;
        }
        return true;
    }

    // Nothing reached the folder outside the data directory, and no link
    // was made below the module folder.
    void nothingOutside()
    {
        EXPECT_TRUE(namesIn(scope.home() / "outside").empty());
        for (const std::string& folder : namesIn(scope.data("Plugin"))) {
            EXPECT_FALSE(exists(scope.data("Plugin/" + folder + "/module.so"))) << folder;
        }
    }

    // Neither the archive nor a part of it stays in the module folder.
    void noArchive(const char* folder = "Plugin")
    {
        for (const std::string& name : namesIn(scope.data(folder))) {
            EXPECT_EQ(std::string::npos, name.find(".zip")) << name;
        }
    }

    std::vector<std::string> errors() const { return lines(LOG_ERROR); }

    int listenerPort = 0;
    int listener;
    std::string startUrl;
    TransferLimits limits;
};

bool containsInOrder(const std::vector<std::string>& lines, const std::vector<std::string>& texts)
{
    auto line = lines.begin();
    for (const std::string& text : texts) {
        while (line != lines.end() && line->find(text) == std::string::npos) {
            ++line;
        }
        if (line == lines.end()) {
            return false;
        }
        ++line;
    }
    return true;
}

TEST_P(HostileRun, KeepsTheClientWithinItsBounds)
{
    const Hostile& h = GetParam();
    h.setUp(*this);
    launch();
    if (h.end != End::Itself) {
        ASSERT_TRUE(z2test::eventually([&] { return requested(h.stalled); }));
    }
    const size_t requestsBeforeTheEnd = gateway->journal().size();
    switch (h.end) {
    case End::Itself:
        EXPECT_TRUE(endsWithin(60s));
        break;
    case End::Stop:
        client->stop();
        EXPECT_TRUE(endsWithin(30s));
        break;
    case End::Destroy:
        // A destruction that did not cut the stalled request would see the
        // gateway answer after its 30 s and the run go on to its dispatch.
        client.reset();
        break;
    case End::Retry:
        ASSERT_TRUE(endsWithin(60s));
        std::ofstream(scope.home() / "release") << "go";
        client->restart();
        EXPECT_TRUE(endsWithin(60s));
        break;
    }
    EXPECT_EQ(h.calls, notify.calls());
    EXPECT_TRUE(containsInOrder(errors(), h.errors)) << ::testing::PrintToString(errors());
    if (h.end == End::Stop || h.end == End::Destroy) {
        // Nothing went out after the stop.
        EXPECT_EQ(requestsBeforeTheEnd, gateway->journal().size());
    }
    h.check(*this);
}

const Calls failedNoTunnel{"dispatch 4", "fatal error"};
const Calls hostCheckRun{"dispatch 3", "status 2", "status 5", "status 4"};

// A refused archive that a first run left in the module folder, planting a
// link to the outside folder if it were unpacked.
std::function<void(HostileRun&)> wildcardName(const std::string& name)
{
    return [name](HostileRun& run) {
        craftArchive(run.scope.data("Plugin/evil.zip"), "link", run.scope.home() / "outside");
        run.serveSigned("plugin_complete");
        run.mediation(noTunnel(name));
    };
}

void noModuleRequest(HostileRun& run)
{
    EXPECT_FALSE(run.requested("/files/"));
    run.nothingOutside();
}

std::function<void(HostileRun&)> downloadOver(const std::string& scheme)
{
    return [scheme](HostileRun& run) { run.mediation(noTunnel("module.zip", run.url(scheme))); };
}

void nothingSent(HostileRun& run)
{
    EXPECT_TRUE(run.listenerUntouched());
    EXPECT_FALSE(exists(run.scope.data("Plugin/module.zip")));
}

const Hostile hostile[] = {
    {"wildcard star", wildcardName("*.zip"), End::Itself, "", failedNoTunnel,
     {"Refusing file name '*.zip' from the gateway"}, noModuleRequest},
    {"wildcard question mark", wildcardName("a?.zip"), End::Itself, "", failedNoTunnel,
     {"Refusing file name 'a?.zip' from the gateway"}, noModuleRequest},
    {"wildcard bracket", wildcardName("[ab].zip"), End::Itself, "", failedNoTunnel,
     {"Refusing file name '[ab].zip' from the gateway"}, noModuleRequest},
    {"archive planting a link",
     [](HostileRun& run) {
         craftArchive(run.scope.home() / "stage/evil.zip", "link", run.scope.home() / "outside");
         run.serveFile("/files/evil.zip", run.scope.home() / "stage/evil.zip");
         run.mediation(noTunnel("evil.zip"));
     },
     End::Itself, "", failedNoTunnel, {"refused entry module.so", "Bad component signature"},
     [](HostileRun& run) {
         run.nothingOutside();
         run.noArchive();
     }},
    {"http download", downloadOver("http"), End::Itself, "", failedNoTunnel,
     {"\"http\"", "Error while downloding '"}, nothingSent},
    {"gopher download", downloadOver("gopher"), End::Itself, "", failedNoTunnel,
     {"\"gopher\"", "Error while downloding '"}, nothingSent},
    {"dict download", downloadOver("dict"), End::Itself, "", failedNoTunnel,
     {"\"dict\"", "Error while downloding '"}, nothingSent},
    {"ftp download", downloadOver("ftp"), End::Itself, "", failedNoTunnel,
     {"\"ftp\"", "Error while downloding '"}, nothingSent},
    {"file download",
     [](HostileRun& run) {
         run.serveSigned("plugin_complete");
         run.mediation(noTunnel("module.zip", "file://localhost" + run.scope.home() / "stage/"));
     },
     End::Itself, "", failedNoTunnel, {"\"file\"", "Error while downloding '"}, nothingSent},
    {"gopher host-check post",
     [](HostileRun& run) {
         run.serveSigned("hostchecker_complete");
         run.mediation(hostChecker(run.url("gopher") + "_rules"));
     },
     End::Itself, "", hostCheckRun, {"\"gopher\"", "Error while sending response"},
     [](HostileRun& run) { EXPECT_TRUE(run.listenerUntouched()); }},
    {"stalled mediation", [](HostileRun& run) { run.mediation(noTunnel(), run.scope.home() / "never"); },
     End::Stop, "/mediation", {"status 4"}, {}, [](HostileRun&) {}},
    {"destroyed in a stalled mediation",
     [](HostileRun& run) { run.mediation(noTunnel(), run.scope.home() / "never"); }, End::Destroy, "/mediation",
     {"status 4"}, {}, [](HostileRun&) {}},
    {"stalled download",
     [](HostileRun& run) {
         run.serveSigned("plugin_complete");
         run.serveFile("/files/module.zip", run.scope.home() / "stage/module.zip", run.scope.home() / "never");
         run.mediation(noTunnel());
     },
     End::Stop, "/files/module.zip", {"dispatch 4", "status 4"}, {"Error while downloding '"},
     [](HostileRun& run) { run.noArchive(); }},
    {"stalled host-check post",
     [](HostileRun& run) {
         run.serveSigned("hostchecker_complete");
         z2test::GatewayReply held = z2test::reply(200, R"({"success": true, "result": {"continue": true}})");
         held.hold = run.scope.home() / "never";
         run.gateway->route("/hostcheck", held);
         run.mediation(hostChecker(run.gateway->url("/hostcheck")));
     },
     End::Stop, "/hostcheck", hostCheckRun, {"Error while sending response"}, [](HostileRun&) {}},
    {"silent gateway, then an answer on retry",
     [](HostileRun& run) {
         run.limits.lowSpeedSeconds = 1;
         run.serveSigned("plugin_complete");
         run.mediation(noTunnel(), run.scope.home() / "release");
     },
     End::Retry, "/mediation", {"connect error 28", "dispatch 4", "status 4"}, {}, [](HostileRun&) {}},
    {"silent handshake",
     [](HostileRun& run) {
         run.limits.connectTimeoutMs = 500;
         run.startUrl = run.url("https") + "mediation";
     },
     End::Itself, "", {"connect error 28"}, {}, [](HostileRun&) {}},
    {"download past the cap",
     [](HostileRun& run) {
         run.limits.downloadLimit = 1000;
         run.serveSigned("plugin_complete");
         run.mediation(noTunnel());
     },
     End::Itself, "", failedNoTunnel, {"Error while downloding '"}, [](HostileRun& run) { run.noArchive(); }},
    {"archive of too many entries",
     [](HostileRun& run) {
         craftArchive(run.scope.home() / "stage/module.zip", "entries", "10001");
         run.serveFile("/files/module.zip", run.scope.home() / "stage/module.zip");
         run.mediation(noTunnel());
     },
     End::Itself, "", failedNoTunnel, {"refused entry (10001 entries)"},
     [](HostileRun& run) {
         run.noArchive();
         EXPECT_TRUE(namesIn(run.scope.data("Plugin/PluginDllNoTunnel_")).empty());
     }},
    {"archive stating gigabytes",
     [](HostileRun& run) {
         craftArchive(run.scope.home() / "stage/module.zip", "stated", "4026531840");
         run.serveFile("/files/module.zip", run.scope.home() / "stage/module.zip");
         run.mediation(noTunnel());
     },
     End::Itself, "", failedNoTunnel, {"refused entry (more than 1073741824 bytes uncompressed)"},
     [](HostileRun& run) {
         run.noArchive();
         EXPECT_TRUE(namesIn(run.scope.data("Plugin/PluginDllNoTunnel_")).empty());
     }},
    {"module changed after signing",
     [](HostileRun& run) {
         run.serveSigned("plugin_complete", true);
         run.mediation(noTunnel());
     },
     End::Itself, "", failedNoTunnel, {"bad hash ", "Bad component signature"},
     [](HostileRun& run) {
         run.noArchive();
         EXPECT_FALSE(exists(run.scope.data("Plugin/PluginDllNoTunnel_")));
     }},
};

INSTANTIATE_TEST_SUITE_P(Gateways, HostileRun, ::testing::ValuesIn(hostile),
                         [](const ::testing::TestParamInfo<Hostile>& info) {
                             std::string name;
                             for (char c : std::string(info.param.name)) {
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name;
                         });

}  // namespace
