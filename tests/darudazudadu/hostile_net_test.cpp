// The controller with the program's own sub-clients against a gateway that
// tries what an attacker's would: names that are patterns, archives that
// plant links, read-only folders or unpack without end, URLs of other
// schemes aimed at local services, replies that never come or never end, a
// module changed after signing, a run failing after the unpacking, texts
// that forge log lines. Each scenario runs the client to its end (or stops
// or destroys it in a stall) and then looks at what reached the disk (only
// verified modules stay), the network and the log file. Scenarios that need
// the client's own log file, or an ordinary user, run in a child process
// (childrun.h). Time is only a hang limit here; how fast a stop ends a run
// is a benchmark row.
#include "apps/darudazudadu/client.h"

#include "libs/base/file.h"
#include "libs/base/log.h"
#include "tests/darudazudadu/childrun.h"
#include "tests/darudazudadu/subclienttest.h"
#include "tests/support/loopback.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace z2iveroded;

namespace {

using namespace std::chrono_literals;
using Calls = std::vector<std::string>;
using z2test::md5Of;

// How a scenario ends: by itself; stopped or destroyed in the stall of its
// stalled request; with a connection error, after which the gateway
// answers and the user retries; or by itself twice, the second run started
// once the first has ended and the scenario prepared it.
enum class End { Itself, Stop, Destroy, Retry, Twice };

std::string noTunnel(const std::string& filename = "module.zip", const std::string& urlpath = "/files/",
                     const std::string& md5 = "")
{
    return R"({"success": true, "result": {"type": "plugindllnotunnel", "orgname": "org", "service": "svc",
        "clientid": "cid", "safetype": 3, "pluginDlls": {"mac": {"filename": ")" +
           filename + R"(", "urlpath": ")" + urlpath + R"(", "md5": ")" + md5 +
           R"(", "pattern": "module.so", "version": "1.0"}}}})";
}

std::string tunnel(const std::string& orgname, const std::string& md5)
{
    return R"({"success": true, "result": {"type": "plugindll", "orgname": ")" + orgname +
           R"(", "server": "srv", "certPassword": "pw", "login": "alice", "ticket": "tk", "sessionid": "sid",
        "clientid": "cid", "certificates": {"cert": {"filename": "user.p12", "urlpath": "/certs/"},
        "ca": {"filename": "ca.pem", "urlpath": "/certs/"}}, "pluginDlls": {"mac": {"filename": "module.zip",
        "urlpath": "/files/", "md5": ")" +
           md5 + R"(", "pattern": "module.so", "version": "1.0"}}}})";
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
// files; "stated" one file whose central record states the size. "file"
// adds the file named value to an existing archive, "readonly" the folder
// named value stating mode 0500, with a file in it.
void craftArchive(const std::string& archive, const std::string& kind, const std::string& value)
{
    const std::string script =
        "import struct, sys, zipfile\n"
        "path, kind, value = sys.argv[1:4]\n"
        "adds = kind in ('file', 'readonly')\n"
        "with zipfile.ZipFile(path, 'a' if adds else 'w') as z:\n"
        "    if kind == 'link':\n"
        "        info = zipfile.ZipInfo('module.so')\n"
        "        info.external_attr = 0o120777 << 16\n"
        "        z.writestr(info, value)\n"
        "    elif kind == 'file':\n"
        "        z.writestr(value, 'innocent')\n"
        "    elif kind == 'readonly':\n"
        "        info = zipfile.ZipInfo(value + '/')\n"
        "        info.external_attr = (0o40500 << 16) | 0x10\n"
        "        z.writestr(info, '')\n"
        "        z.writestr(value + '/f', 'inside')\n"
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
    // What the disk, the listener and the log file hold afterwards.
    std::function<void(HostileRun&)> check;
    // End::Twice: checks the first run and prepares the second.
    std::function<void(HostileRun&)> between = nullptr;
    // Runs in a child process, as this user (childrun.h).
    std::optional<z2test::ChildUser> child = std::nullopt;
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

    using SubClientRun::expectNothingUnverified;
    using SubClientRun::gateway;
    using SubClientRun::logged;
    using SubClientRun::logToFiles;
    using SubClientRun::moduleCalls;
    using SubClientRun::namesIn;
    using SubClientRun::placeSignedModule;
    using SubClientRun::scope;
    using SubClientRun::script;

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

    // The lines of the client's log file, once it holds every line logged
    // so far (logToFiles; in a child, whose console opened it afresh).
    std::vector<std::string> logFile() const
    {
        const std::string marker = "end of the scenario " + std::to_string(::getpid());
        log(LOG_TRACE, "HostileRun", "logFile", z2test::owned(marker));
        std::vector<std::string> found;
        z2test::eventually([&] {
            found.clear();
            std::ifstream in(DarudaZudadu::logPath);
            for (std::string line; std::getline(in, line);) {
                found.push_back(line);
            }
            return !found.empty() && found.back().find(marker) != std::string::npos;
        });
        return found;
    }

    // Paths below the data directory that the scenario made itself.
    std::set<std::string> planted;
    // The module's digest folder, below the data directory, where a
    // scenario names it.
    std::string moduleFolder;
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
    if (h.child && !z2test::runsHere(*h.child)) {
        z2test::runInChild(*h.child);
        return;
    }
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
    case End::Twice:
        ASSERT_TRUE(endsWithin(60s));
        h.between(*this);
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
    EXPECT_TRUE(namesIn(scope.home() / "outside").empty());
    // An archive stays only beside a module that was loaded.
    expectNothingUnverified(!moduleCalls().empty(), planted);
}

const Calls failedNoTunnel{"dispatch 4", "fatal error"};
const Calls hostCheckRun{"dispatch 3", "status 2", "status 5", "status 4"};

// A refused archive that a first run left in the module folder, planting a
// link to the outside folder if it were unpacked.
std::function<void(HostileRun&)> wildcardName(const std::string& name)
{
    return [name](HostileRun& run) {
        craftArchive(run.scope.data("Plugin/evil.zip"), "link", run.scope.home() / "outside");
        run.planted.insert("Plugin/evil.zip");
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

std::vector<std::string> sorted(std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    return names;
}

// What a digest folder holds after a run that loaded its module.
const std::vector<std::string> verifiedOnly{"module.so", "module.so.sig"};

// The digest folder of the signed module that serveSigned staged, as a
// configuration without md5 names it: after the bytes fetched.
std::string stagedNoTunnelFolder(const HostileRun& run)
{
    return "Plugin/PluginDllNoTunnel_" + md5Of(run.scope.home() / "stage/module.zip");
}

// A line that the client could have written, after what sends a terminal's
// cursor back to the start of the line and clears it; as a JSON text, and
// as the log file must hold it.
const std::string forgedLine = "13-12-25 01:36:00.1 [darudazudadu] TRACE DarudaZudaduPluginDll.loadDll Module loaded";
const std::string forgedJson = "denied\\r\\n\\u001b[2K" + forgedLine + "\\n";
const std::string forgedLogged = "denied\\x0d\\n\\x1b[2K" + forgedLine + "\\n";

// The gateway's forged text is in the log file once, escaped, on the line
// of its origin ("<category> <class>.<method> "); no line holds a control
// byte or the forged line otherwise.
std::function<void(HostileRun&)> forgeryEscaped(const std::string& origin)
{
    return [origin](HostileRun& run) {
        size_t holding = 0;
        for (const std::string& line : run.logFile()) {
            EXPECT_EQ(std::string::npos, line.find_first_of("\r\x1b")) << line;
            if (line.find(forgedLine) != std::string::npos) {
                ++holding;
                const std::string end = " " + origin + forgedLogged;
                EXPECT_TRUE(line.size() > end.size() && line.compare(line.size() - end.size(), end.size(), end) == 0)
                    << line;
            }
        }
        EXPECT_EQ(1u, holding);
    };
}

std::function<void(HostileRun&)> hostCheckReply(const std::string& reply)
{
    return [reply](HostileRun& run) {
        run.logToFiles();
        run.serveSigned("hostchecker_complete");
        run.gateway->route("/hostcheck", z2test::reply(200, reply));
        run.mediation(hostChecker(run.gateway->url("/hostcheck")));
    };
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
     End::Stop, "/hostcheck", hostCheckRun, {}, [](HostileRun&) {}},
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
         EXPECT_FALSE(exists(run.scope.data(stagedNoTunnelFolder(run))));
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
         EXPECT_FALSE(exists(run.scope.data(stagedNoTunnelFolder(run))));
     }},
    {"module changed after signing",
     [](HostileRun& run) {
         run.serveSigned("plugin_complete", true);
         run.mediation(noTunnel());
     },
     End::Itself, "", failedNoTunnel, {"bad hash ", "Bad component signature"},
     [](HostileRun& run) {
         run.noArchive();
         EXPECT_FALSE(exists(run.scope.data(stagedNoTunnelFolder(run))));
     }},
    // A module and its signature file in the module's folder, as an earlier
    // run would leave them, but the module changed since: not fetched
    // again, not loaded, and gone.
    {"an unverified module in the module's folder",
     [](HostileRun& run) {
         run.serveSigned("plugin_complete");
         run.moduleFolder = stagedNoTunnelFolder(run);
         run.placeSignedModule("plugin_complete", run.moduleFolder + "/module.so");
         std::ofstream(run.scope.data(run.moduleFolder + "/module.so"), std::ios::app) << '\0';
         run.mediation(noTunnel("module.zip", "/files/", md5Of(run.scope.home() / "stage/module.zip")));
     },
     End::Itself, "", failedNoTunnel, {"bad hash ", "Bad component signature"},
     [](HostileRun& run) {
         EXPECT_FALSE(run.requested("/files/"));
         EXPECT_FALSE(exists(run.scope.data(run.moduleFolder)));
     }},
    // The first run unpacks the module, then fails on its certificate
    // folder's name; the second finds a link in the module's folder, as a
    // run whose unpacking followed links would have left it there, and
    // brings an archive with a file below that name: the module's folder
    // then holds the module and its signature alone.
    {"a run failing after the unpacking, then a link in the module's folder",
     [](HostileRun& run) {
         run.serveSigned("plugin_complete");
         run.mediation(tunnel("bad/org", md5Of(run.scope.home() / "stage/module.zip")));
     },
     End::Twice, "", {"dispatch 2", "status 2", "fatal error", "dispatch 2", "status 2", "status 4"},
     {"Refusing name 'bad/org' from the gateway"},
     [](HostileRun& run) { EXPECT_EQ(verifiedOnly, sorted(run.namesIn(run.scope.data(run.moduleFolder)))); },
     [](HostileRun& run) {
         EXPECT_TRUE(run.namesIn(run.scope.data("Plugin")).empty())
             << ::testing::PrintToString(run.namesIn(run.scope.data("Plugin")));
         const std::string archive = z2test::stageModuleArchive("plugin_complete", run.scope.home() / "second");
         craftArchive(archive, "file", "d/planted.txt");
         run.moduleFolder = "Plugin/PluginDll_" + md5Of(archive);
         ASSERT_EQ(0, ::mkdir(run.scope.data(run.moduleFolder).c_str(), 0700));
         ASSERT_EQ(0, ::symlink((run.scope.home() / "outside").c_str(),
                                run.scope.data(run.moduleFolder + "/d").c_str()));
         run.serveFile("/files/module.zip", archive);
         run.script("errors [{\"code\": 8, \"reason\": 1}]\n");
         run.mediation(tunnel("org", md5Of(archive)));
     }},
    // The module fails its check, as an ordinary user for whom the
    // read-only folder really is one.
    {"a read-only folder in an archive whose module fails its check",
     [](HostileRun& run) {
         const std::string stage = run.scope.home() / "stage";
         z2test::placeModule("plugin_complete", stage + "/module.so");
         std::ofstream(stage + "/module.so.sig") << "not a signature";
         z2test::packModule(stage + "/module.so", stage + "/module.zip");
         craftArchive(stage + "/module.zip", "readonly", "ro");
         run.serveFile("/files/module.zip", stage + "/module.zip");
         run.mediation(noTunnel());
     },
     End::Itself, "", failedNoTunnel, {"Error while parsing signature", "Bad component signature"},
     [](HostileRun& run) { EXPECT_TRUE(run.namesIn(run.scope.data("Plugin")).empty()); }, nullptr,
     z2test::ChildUser::Ordinary},
    {"forged log line in the mediation's exception",
     [](HostileRun& run) {
         run.logToFiles();
         run.mediation(R"({"success": false, "code": 3, "exception": ")" + forgedJson + R"("})");
     },
     End::Itself, "", {"fatal error"}, {}, forgeryEscaped("ERROR DarudaZudadu.main "), nullptr,
     z2test::ChildUser::Same},
    {"forged log line in a host-check reply's info",
     hostCheckReply(R"({"success": true, "result": {"continue": false, "info": ")" + forgedJson + R"("}})"),
     End::Itself, "", hostCheckRun, {}, forgeryEscaped("TRACE DarudaZudaduHostchecker.sendResponse "), nullptr,
     z2test::ChildUser::Same},
    {"forged log line in a host-check reply's exception",
     hostCheckReply(R"({"success": false, "exception": ")" + forgedJson + R"("})"), End::Itself, "", hostCheckRun,
     {}, forgeryEscaped("ERROR DarudaZudaduHostchecker.main "), nullptr, z2test::ChildUser::Same},
    // A genuinely signed module served with a library and a file of the
    // gateway's beside it: neither was verified, neither stays.
    {"a signed module with two other files",
     [](HostileRun& run) {
         const std::string stage = run.scope.home() / "stage";
         z2test::placeModule("plugin_complete", stage + "/module.so");
         z2test::signModule(stage + "/module.so", "1.0", "module");
         z2test::placeModule("plugin_complete", stage + "/libevil.so");
         std::ofstream(stage + "/padding.bin") << std::string(4096, 'p');
         z2test::packModule(stage + "/module.so", stage + "/module.zip",
                            {stage + "/libevil.so", stage + "/padding.bin"});
         run.serveFile("/files/module.zip", stage + "/module.zip");
         run.mediation(noTunnel());
     },
     End::Itself, "", {"dispatch 4", "status 4"}, {},
     [](HostileRun& run) {
         EXPECT_EQ(verifiedOnly, sorted(run.namesIn(run.scope.data(stagedNoTunnelFolder(run)))));
         EXPECT_TRUE(run.logged(LOG_TRACE, "DarudaZudaduPluginDllNoTunnel.loadDll: Dropped 2 other entries of the "
                                           "module's archive"));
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
