// Whole tunnel runs through the controller against the test gateway, with
// the journalling plug-in module.
#include "apps/darudazudadu/plugindllclient.h"

#include "libs/base/file.h"
#include "tests/darudazudadu/childrun.h"
#include "tests/darudazudadu/subclienttest.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using namespace z2iveroded;
using z2test::text;

namespace {

using Calls = std::vector<std::string>;

// The gateway's answer that describes one plug-in tunnel. The defaults suit a normal run once md5
// is filled in, in most tests with what serveModule() returns. Values are pasted into the JSON
// unescaped, so a quote or a backslash in one of them would break the document.
struct Tunnel {
    std::string md5;
    std::string pattern = "module.so";
    std::string orgname = "org";
    std::string cert = "user.p12";
    std::string ca = "ca.pem";
    // Further members of "result", placed right behind the closed "pluginDlls" object. A non-empty
    // value must therefore start with a comma, as in `, "sslservercertname": ["gw-a"]`.
    std::string extra;

    // Builds the text by concatenation. The "}}" after extra closes "result" and the outer object,
    // which is why extra lands inside "result" and not beside it.
    std::string json() const
    {
        return R"({"success": true, "result": {"type": "plugindll", "orgname": ")" + orgname +
               R"(", "server": "vpn.srv", "certPassword": "p@ss", "login": "alice", "ticket": "tk1",
            "sessionid": "sid9", "clientid": "cid7", "certificates": {
              "cert": {"filename": ")" + cert + R"(", "urlpath": "/certs/"},
              "ca": {"filename": ")" + ca + R"(", "urlpath": "/certs/"}},
            "pluginDlls": {"mac": {"filename": "module.zip", "urlpath": "/files/", "md5": ")" +
               md5 + R"(", "pattern": ")" + pattern + R"(", "version": "1.0"}})" + extra + "}}";
    }
};

// Fixture for the runs below: it serves the two certificate files that Tunnel names by default and
// turns its two fields into the controller's local configuration. The module itself is not set up
// here; each test picks its own variant.
class TunnelRun : public z2test::SubClientRun {
protected:
    // The paths are the "urlpath" plus the "filename" of Tunnel's certificates. A test that names
    // another file has to add a route for it, as the one with missing.pem does.
    TunnelRun()
    {
        gateway->route("/certs/user.p12", z2test::reply(200, "user certificate"));
        gateway->route("/certs/ca.pem", z2test::reply(200, "ca certificate"));
    }

    // Reads download and proxyLogin, so a test has to assign them before it calls start().
    void configure(DarudaZudadu& controller) override
    {
        controller.m_localConfiguration.setPluginDllDownload(download);
        // An empty login leaves the proxy credentials unset altogether, which is a different case
        // from setting credentials with an empty login.
        if (!proxyLogin.empty()) {
            Credentials credentials;
            credentials.setLogin(z2test::owned(proxyLogin));
            credentials.setPassword("secret");
            credentials.setDomain("corp");
            controller.m_localConfiguration.setProxyCredentials(credentials);
        }
    }

    // When false, the run does not fetch the module but looks for it directly in the Plugin
    // folder, without the folder named after the md5.
    bool download = true;
    std::string proxyLogin;
};

// The reference for the complete call sequence. The later tests mostly look at the end of the
// sequence or at single calls, so a change in the order of the settings shows up here.
TEST_F(TunnelRun, ConfiguresStartsPollsAndStopsTheModuleInOrder)
{
    Tunnel tunnel;
    tunnel.md5 = serveModule("plugin_complete");
    tunnel.extra = R"(, "sslservercertname": ["gw-a", "gw-b"])";
    proxyLogin = "bob";
    // Two batches, one per "errors" line. The first reports a status; the second asks to close
    // with reason 1 and ends the run. The code is a string in one and a number in the other, and
    // the reason is a string, so both JSON forms must be understood.
    script("errors [{\"code\": \"5\", \"status\": \"Connected\"}]\n"
           "errors [{\"code\": 8, \"reason\": \"1\"}]\n");
    start(tunnel.json());
    EXPECT_EQ((Calls{"dispatch 2", "status 2", "vpn Connected", "vpn ", "status 4"}), finish());

    const std::string plugin = text(File::getUserApplicationDataDirectory()) + "/Plugin";
    // Compared as a whole, so an extra, missing or swapped call fails. All settings precede
    // DllStart2, and each text taken with DllGetErrors2 goes back through DllReleaseStr, with the
    // same content, before the next batch is taken or the module is stopped.
    const std::vector<Calls> expected = {
        {"DllCreatePluginFrontal"},
        {"DllSetDllVersion2", "1.0"},
        {"DllSetPluginDir2", plugin + "/"},
        {"DllSetProxy2", "1|no||bob|secret|corp|save:no"},
        {"DllSetLogin2", "alice"},
        {"DllSetOrganization2", "org"},
        {"DllSetHostname2", gateway->authority()},
        {"DllSetServer2", "vpn.srv"},
        {"DllSetSuffix2", "cid7"},
        {"DllSetTicket2", "tk1"},
        {"DllSetSessionId2", "sid9"},
        {"DllSetCertDirectory2", plugin + "/PKIs/org/"},
        {"DllSetCertFileName2", "user.p12"},
        {"DllSetCaFileName2", "ca.pem"},
        {"DllSetCertPassword2", "p@ss"},
        {"DllSetDownloadDelegate2", "delegate"},
        {"DllAddSslServerCertificateName", "gw-a"},
        {"DllAddSslServerCertificateName", "gw-b"},
        {"DllStart2"},
        {"DllGetErrors2"},
        {"DllReleaseStr", "[{\"code\": \"5\", \"status\": \"Connected\"}]"},
        {"DllGetErrors2"},
        {"DllReleaseStr", "[{\"code\": 8, \"reason\": \"1\"}]"},
        {"DllStop2"},
    };
    EXPECT_EQ(expected, moduleCalls());

    // The contents equal the bodies routed in the fixture's constructor, and the folder and names
    // equal what DllSetCertDirectory2, DllSetCertFileName2 and DllSetCaFileName2 told the module.
    EXPECT_EQ("user certificate", scope.home().readFile(".Nuvora/Plugin/PKIs/org/user.p12"));
    EXPECT_EQ("ca certificate", scope.home().readFile(".Nuvora/Plugin/PKIs/org/ca.pem"));
    struct stat module;
    // The folder carries the md5 and the file carries the tunnel's pattern, so modules with
    // different md5 values do not share a folder.
    EXPECT_EQ(0, ::stat(scope.data("Plugin/PluginDll_" + tunnel.md5 + "/module.so").c_str(), &module));
    EXPECT_TRUE(logged(LOG_TRACE, "DarudaZudaduPluginDll.loadDll: Load macosx module"));
    EXPECT_TRUE(logged(LOG_TRACE, "DarudaZudaduPluginDll.loadDll: Module loaded"));
}

TEST_F(TunnelRun, WithoutProxyCredentialsTheProxyFieldsStayEmpty)
{
    Tunnel tunnel;
    tunnel.md5 = serveModule("plugin_nooptional");
    // A certificate name is sent although this module variant lacks the call for it. The run must
    // skip the name and still end normally.
    tunnel.extra = R"(, "sslservercertname": ["gw-a"])";
    script("errors [{\"code\": 8, \"reason\": 4}]\n");
    start(tunnel.json());
    EXPECT_EQ((Calls{"dispatch 2", "status 2", "status 4"}), finish());
    const std::vector<Calls> calls = moduleCalls();
    // Still seven fields between the bars, as in "1|no||bob|secret|corp|save:no": login, password
    // and domain are empty, but their places are kept.
    EXPECT_NE(calls.end(), std::find(calls.begin(), calls.end(), Calls{"DllSetProxy2", "1|no|||||save:no"}));
    // The module takes no server certificate names.
    EXPECT_EQ(0u, countCalls("DllAddSslServerCertificateName"));
}

// Close requests: how many batches the run takes before DllStop2.
struct CloseCase {
    const char* name;
    // Script lines for the module; each "errors" line is the answer to one DllGetErrors2 call.
    std::string script;
    size_t batches;
    // How often the run must log that a series of counted close requests was canceled.
    size_t canceled;
    Calls notifications;
};

// Lets gtest print a failing parameter by its name instead of dumping the bytes of the struct.
std::ostream& operator<<(std::ostream& out, const CloseCase& c)
{
    return out << c.name;
}

class CloseRequests : public TunnelRun, public ::testing::WithParamInterface<CloseCase> {
};

TEST_P(CloseRequests, EndTheRunAsCounted)
{
    const CloseCase& c = GetParam();
    Tunnel tunnel;
    tunnel.md5 = serveModule("plugin_complete");
    script(c.script);
    // Taken before start(), so the measured time also includes login and downloads. That does no
    // harm, because only a lower bound is checked and a slow machine cannot break it.
    const auto started = std::chrono::steady_clock::now();
    start(tunnel.json());
    EXPECT_EQ(c.notifications, finish());
    // Waits lie only between batches, so n batches take at least n - 1 waits of 500 ms, less 50 ms
    // of tolerance. The case with seven batches must last 2950 ms or more; a single batch has no
    // wait to measure.
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(c.batches, countCalls("DllGetErrors2"));
    // As many releases as batches: the text of the last batch is given back too, even though that
    // batch ends the run.
    EXPECT_EQ(c.batches, countCalls("DllReleaseStr"));
    EXPECT_EQ("DllStop2", moduleCallNames().back());
    EXPECT_EQ(1u, countCalls("DllStop2"));
    size_t canceled = 0;
    for (const std::string& line : lines(LOG_TRACE)) {
        canceled += line == "DarudaZudaduPluginDll.processPluginStatus: closeRequest canceled" ? 1 : 0;
    }
    EXPECT_EQ(c.canceled, canceled);
    // One batch every 500 ms.
    EXPECT_GE(took, std::chrono::milliseconds(500 * (c.batches - 1) - 50));
}

// Joins the copies without a separator, so the line must bring its own newline; otherwise the
// script would run together into one line.
std::string repeated(const std::string& line, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += line;
    }
    return out;
}

// A close request that does not end the run by itself but adds one to a count; the sixth in a row
// ends it. This text and closeNow must stay above the tables that use them, since globals of one
// source file are initialised in the order they are written.
const std::string counted = "errors [{\"code\": 8, \"reason\": 3}]\n";
// A close request that ends the run with the batch it arrives in.
const std::string closeNow = "errors [{\"code\": 8, \"reason\": 1}]\n";

// Reasons 1, 2 and 4 close at once, while 0, 3 and a missing reason are counted up to six. Entries
// are counted, not batches: two in each of three batches make six. A batch without a request
// clears the count, so five counted, an empty batch and closeNow take 5 + 1 + 1 = 7 batches and
// log one cancellation. Entries that follow a close request in the same batch are still handled,
// hence "vpn closing".
const CloseCase closeCases[] = {
    {"reason 1", closeNow, 1, 0, {"dispatch 2", "status 2", "status 4"}},
    {"reason 2, a later status still sent",
     "errors [{\"code\": 8, \"reason\": 2}, {\"code\": 5, \"status\": \"closing\"}]\n", 1, 0,
     {"dispatch 2", "status 2", "vpn closing", "status 4"}},
    {"reason 4", "errors [{\"code\": \"8\", \"reason\": \"4\"}]\n", 1, 0, {"dispatch 2", "status 2", "status 4"}},
    {"six counted in a row", repeated(counted, 6), 6, 0, {"dispatch 2", "status 2", "status 4"}},
    {"five counted, then a batch without", repeated(counted, 5) + "errors []\n" + closeNow, 7, 1,
     {"dispatch 2", "status 2", "status 4"}},
    {"without a reason, counted as 0", repeated("errors [{\"code\": 8}]\n", 6), 6, 0,
     {"dispatch 2", "status 2", "status 4"}},
    {"two counted in one batch count twice", repeated("errors [{\"code\": 8, \"reason\": 0}, {\"code\": 8}]\n", 3),
     3, 0, {"dispatch 2", "status 2", "status 4"}},
};

// The case names become part of the test names, which gtest requires to be unique within one
// instantiation, so a new case needs a name of its own.
INSTANTIATE_TEST_SUITE_P(Tunnel, CloseRequests, ::testing::ValuesIn(closeCases), z2test::caseName<CloseCase>);

// However the run leaves a started module, the module's stop comes once,
// before the run reports its end, and nothing calls the module after that;
// a module that fails before its start is not stopped. A module call that
// throws, the stop included, fails the run, never the program: each case
// runs in a child process, whose end is the test's.
struct ModuleEnd {
    const char* name;
    std::string script;
    Calls notifications;
    // The run's last module calls.
    Calls last;
    // DllStop2 calls: one once DllStart2 returned.
    long stops;
    // The run's ERROR lines.
    Calls errors;
};

std::ostream& operator<<(std::ostream& out, const ModuleEnd& c)
{
    return out << c.name;
}

class TunnelEnds : public TunnelRun, public ::testing::WithParamInterface<ModuleEnd> {
};

// Checks the tail of the module's calls, the number of stops and the complete list of ERROR lines,
// so an additional error report fails a case just as a missing one does.
TEST_P(TunnelEnds, StopAStartedModuleOnceBeforeTheRunReportsIt)
{
    // In the parent process this starts the child and returns; everything below runs only in the
    // child. A crash or an escaped exception there ends the child and not the whole test program.
    if (!z2test::runsHere(z2test::ChildUser::Same)) {
        z2test::runInChild(z2test::ChildUser::Same);
        return;
    }
    const ModuleEnd& c = GetParam();
    Tunnel tunnel;
    tunnel.md5 = serveModule("plugin_complete");
    script(c.script);
    // Must come before start(), because the run may be over at any moment after that.
    watchRunEnd();
    start(tunnel.json());
    EXPECT_EQ(c.notifications, finish());
    const Calls calls = callsOfTheEndedRun();
    // Guards the next line: with fewer calls than expected, the iterator arithmetic would step in
    // front of the first element.
    ASSERT_GE(calls.size(), c.last.size());
    // Only the tail is compared. The settings made before it are the same as in the reference test
    // above.
    EXPECT_EQ(c.last, Calls(calls.end() - static_cast<long>(c.last.size()), calls.end()));
    EXPECT_EQ(c.stops, std::count(calls.begin(), calls.end(), "DllStop2"));
    EXPECT_EQ(c.errors, lines(LOG_ERROR));
}

// The two reports tell where an exception was caught: one thrown by the stop is reported by the
// plug-in's run, one from any other module call in this table by the controller's main.
const std::string stopFails = "DarudaZudaduPluginDll.run: unhandled exception in the module's stop";
const std::string runFails = "DarudaZudadu.main: unhandled exception";

// The line after such a report: what the module's call threw.
std::string thrown(const std::string& site, const std::string& call)
{
    return site + ": the exception was std::runtime_error: scripted failure of " + call;
}
const std::string stopThrew = thrown("DarudaZudaduPluginDll.run", "DllStop2");

// If the status call and the stop both throw, the stop's report comes first and the status call's
// exception is still the one that main reports. If the stop alone throws, a run that would have
// ended with "status 4" ends with "fatal error", without a line from main. A throwing
// DllGetErrors2 yields no text, so no DllReleaseStr follows it.
const ModuleEnd moduleEnds[] = {
    {"closed by the module", closeNow, {"dispatch 2", "status 2", "status 4"},
     {"DllStart2", "DllGetErrors2", "DllReleaseStr", "DllStop2"}, 1, {}},
    {"the status call throws", "throws DllGetErrors2\n", {"dispatch 2", "status 2", "fatal error"},
     {"DllStart2", "DllGetErrors2", "DllStop2"}, 1, {runFails, thrown("DarudaZudadu.main", "DllGetErrors2")}},
    {"the status call and the stop throw", "throws DllGetErrors2\nthrows DllStop2\n",
     {"dispatch 2", "status 2", "fatal error"}, {"DllStart2", "DllGetErrors2", "DllStop2"}, 1,
     {stopFails, stopThrew, runFails, thrown("DarudaZudadu.main", "DllGetErrors2")}},
    {"the stop alone throws after the module's close", closeNow + "throws DllStop2\n",
     {"dispatch 2", "status 2", "fatal error"}, {"DllStart2", "DllGetErrors2", "DllReleaseStr", "DllStop2"}, 1,
     {stopFails, stopThrew}},
    {"the start throws", "throws DllStart2\n", {"dispatch 2", "status 2", "fatal error"},
     {"DllSetDownloadDelegate2", "DllStart2"}, 0, {runFails, thrown("DarudaZudadu.main", "DllStart2")}},
    {"a setting throws before the start", "throws DllSetTicket2\n", {"dispatch 2", "status 2", "fatal error"},
     {"DllSetSuffix2", "DllSetTicket2"}, 0, {runFails, thrown("DarudaZudadu.main", "DllSetTicket2")}},
};

INSTANTIATE_TEST_SUITE_P(Tunnel, TunnelEnds, ::testing::ValuesIn(moduleEnds), z2test::caseName<ModuleEnd>);

// A stop of the sub-client before its run ends it before anything is
// fetched or loaded.
TEST_F(TunnelRun, ASubClientStoppedBeforeItsRunFetchesNothing)
{
    Tunnel tunnel;
    tunnel.md5 = serveModule("plugin_complete");
    z2test::HookedSubClients stopped;
    // Stops the sub-client as soon as it is created, hence before its run begins. "status 2" is
    // therefore missing from the notifications below.
    stopped.created = [](ISubClient& subClient) { subClient.stop(); };
    start(tunnel.json(), stopped);
    EXPECT_EQ((Calls{"dispatch 2", "status 4"}), finish());
    EXPECT_TRUE(moduleCalls().empty());
    // The single request is the one that brought the tunnel's description; no module and no
    // certificate was asked for.
    EXPECT_EQ(1u, gateway->journal().size());
}

// A stop once the module runs: no batch is taken after it, and the run ends
// with DllStop2 without a further wait.
TEST_F(TunnelRun, AStopDuringTheStatusCallEndsAfterThatBatch)
{
    Tunnel tunnel;
    tunnel.md5 = serveModule("plugin_complete");
    const std::string release = scope.home() / "release";
    // "steady" gives the same batch for every call, so the script never ends the run by itself.
    // "hold" keeps the status call from returning until the release file exists, which lets the
    // stop fall inside the call.
    script("steady [{\"code\": 5, \"status\": \"up\"}]\nhold " + release + "\n");
    start(tunnel.json());
    // The journal shows the call while it is still held, so the stop that follows is sure to
    // arrive before the batch is handed over.
    ASSERT_TRUE(z2test::eventually([&] { return countCalls("DllGetErrors2") == 1; }));
    client->stop();
    std::ofstream(release) << "go";
    // The batch in progress is still reported, once, although the stop came before it was
    // returned.
    EXPECT_EQ((Calls{"dispatch 2", "status 2", "vpn up", "status 4"}), finish());
    EXPECT_EQ(1u, countCalls("DllGetErrors2"));
    EXPECT_EQ("DllStop2", moduleCallNames().back());
    EXPECT_EQ(1u, countCalls("DllStop2"));
}

TEST_F(TunnelRun, AStopDuringTheWaitTakesNoFurtherBatch)
{
    Tunnel tunnel;
    tunnel.md5 = serveModule("plugin_complete");
    script("steady [{\"code\": 5, \"status\": \"up\"}]\n");
    start(tunnel.json());
    // Four notifications are "dispatch 2", "status 2" and two times "vpn up": an unchanged status
    // is reported again with each batch.
    ASSERT_TRUE(z2test::eventually([&] { return notify.calls().size() == 4; }));
    // The second batch is reported: the run now waits 500 ms for the third.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    client->stop();
    EXPECT_EQ((Calls{"dispatch 2", "status 2", "vpn up", "vpn up", "status 4"}), finish());
    EXPECT_EQ(2u, countCalls("DllGetErrors2"));
    EXPECT_EQ("DllStop2", moduleCallNames().back());
    EXPECT_EQ(1u, countCalls("DllStop2"));
}

// The module's close request is the sub-client's own stop: a download that
// the module runs through the delegate at that moment goes on to its end.
TEST_F(TunnelRun, ACloseRequestEndsTheSubClientButNotADelegatedDownload)
{
    Tunnel tunnel;
    tunnel.md5 = serveModule("plugin_complete");
    // Two gates fix the order of events: polled lets the module's status call return with the
    // close request, and served lets the gateway answer the download.
    const std::string polled = scope.home() / "polled";
    const std::string served = scope.home() / "served";
    z2test::GatewayReply slow = z2test::reply(200, "slow data");
    slow.hold = served;
    gateway->route("/files/slow.dat", slow);
    const std::string destination = scope.data("Plugin/slow.dat");
    script("background /files/slow.dat " + destination + "\nhold " + polled + "\n" + closeNow);
    start(tunnel.json());
    // The delegated download is in flight when the module asks to close.
    ASSERT_TRUE(z2test::eventually([&] { return requestsTo("/files/slow.dat").size() == 1; }));
    // Opened first, while the gateway still holds back its answer, so the close request meets an
    // unfinished download.
    std::ofstream(polled) << "go";
    // The module's stop waits for its download; only then is it answered.
    ASSERT_TRUE(z2test::eventually([&] { return countCalls("DllStop2") == 1; }));
    // Opened only after DllStop2 was entered. Opening it earlier could let the download finish
    // before the stop, and the test would prove nothing.
    std::ofstream(served) << "go";
    EXPECT_EQ((Calls{"dispatch 2", "status 2", "status 4"}), finish());
    const std::vector<Calls> calls = moduleCalls();
    EXPECT_NE(calls.end(),
              std::find(calls.begin(), calls.end(), Calls{"download", "/files/slow.dat", destination, "true"}));
    // The whole body arrived although the sub-client had already been closed when the gateway
    // answered.
    EXPECT_EQ("slow data", scope.home().readFile(".Nuvora/Plugin/slow.dat"));
    EXPECT_FALSE(logged(LOG_TRACE, "DarudaZudadu.main: Run stopped"));
}

TEST_F(TunnelRun, APresentModuleIsNotFetchedButCertificatesAre)
{
    Tunnel tunnel;
    // An arbitrary value: no archive is served here, so it only names the folder in which the run
    // finds the module already in place.
    tunnel.md5 = "0123456789abcdef0123456789abcdef";
    placeSignedModule("plugin_complete", "Plugin/PluginDll_" + tunnel.md5 + "/module.so");
    script(closeNow);
    start(tunnel.json());
    EXPECT_EQ((Calls{"dispatch 2", "status 2", "status 4"}), finish());
    // The certificates follow another rule than the module: they are requested in this run too, as
    // the next check shows.
    EXPECT_TRUE(requestsTo("/files/module.zip").empty());
    EXPECT_EQ(1u, requestsTo("/certs/user.p12").size());
    const std::string module = text(File::getUserApplicationDataDirectory()) + "/Plugin/PluginDll_" + tunnel.md5 +
                               "/module.so";
    EXPECT_TRUE(logged(LOG_TRACE, "DarudaZudaduPluginDll.downloadDll: " + module + " and " + module +
                                      ".sig are already present."));
}

// What the client writes in a whole tunnel run is the user's alone, whatever
// the process's file mask: folders 0700, files neither readable nor
// writable by anybody else.
TEST_F(TunnelRun, EveryFileOfTheRunIsTheUsersAlone)
{
    Tunnel tunnel;
    tunnel.md5 = serveModule("plugin_complete");
    // A file fetched by the module through the delegate, so that this way of writing is covered
    // along with the client's own downloads.
    gateway->route("/files/extra.dat", z2test::reply(200, "extra"));
    script("download /files/extra.dat " + scope.data("Plugin/extra.dat") + "\n" + closeNow);
    // With a mask of 0 the system removes no permission bits, so the modes found below are those
    // the client asked for. The mask belongs to the whole process and is put back before the
    // checks.
    const mode_t mask = ::umask(0);
    start(tunnel.json());
    const Calls calls = finish();
    // Done while the mask is still 0, so that the configuration file is written under the same
    // condition as the rest.
    client->saveLocalConfiguration();
    ::umask(mask);
    EXPECT_EQ((Calls{"dispatch 2", "status 2", "status 4"}), calls);

    const std::string folder = "Plugin/PluginDll_" + tunnel.md5 + "/";
    const std::vector<std::string> written = {"/darudazudadu.xml",      "Plugin/PKIs/org/user.p12",
                                              "Plugin/PKIs/org/ca.pem", "Plugin/module.zip",
                                              folder + "module.so",     folder + "module.so.sig",
                                              "Plugin/extra.dat"};
    // Makes sure that these files exist at all; the walk below checks only what it finds and would
    // pass on an empty folder.
    for (const std::string& file : written) {
        struct stat status;
        EXPECT_EQ(0, ::lstat(scope.data(file).c_str(), &status)) << file;
    }
    // The iterator does not yield the directory it starts from, so that one is added by hand.
    std::vector<std::string> paths = {scope.data("")};
    for (const auto& entry : std::filesystem::recursive_directory_iterator(scope.data(""))) {
        paths.push_back(entry.path().string());
    }
    for (const std::string& path : paths) {
        struct stat status;
        ASSERT_EQ(0, ::lstat(path.c_str(), &status)) << path;
        if (S_ISDIR(status.st_mode)) {
            // 07777 also covers the set-user-ID, set-group-ID and sticky bits, so the mode must be
            // exactly 0700.
            EXPECT_EQ(0700u, status.st_mode & 07777) << path;
        } else {
            // lstat() does not follow links, so a symbolic link would fail here instead of being
            // judged by its target.
            EXPECT_TRUE(S_ISREG(status.st_mode)) << path;
            // Only the bits of group and others count: 0600 and 0700 both pass, while 0640 leaves
            // 040 and fails.
            EXPECT_EQ(0u, status.st_mode & 077) << path;
        }
    }
}

TEST_F(TunnelRun, WithoutDownloadsTheModuleComesFromThePluginDirectory)
{
    download = false;
    Tunnel tunnel;
    // The module is on offer at the gateway, yet nothing puts one into the Plugin folder. The run
    // must not fall back to the download and so fails for want of the signature file.
    tunnel.md5 = serveModule("plugin_complete");
    start(tunnel.json());
    EXPECT_EQ((Calls{"dispatch 2", "status 2", "fatal error"}), finish());
    EXPECT_TRUE(requestsTo("/files/module.zip").empty());
    const std::string module = text(File::getUserApplicationDataDirectory()) + "/Plugin/module.so";
    EXPECT_TRUE(
        logged(LOG_TRACE, "DarudaZudaduPluginDll.downloadDll: Not downloading dll according to configuration"));
    EXPECT_TRUE(logged(LOG_TRACE, "DarudaZudaduPluginDll.downloadDll: Using " + module + " as dll"));
    EXPECT_TRUE(logged(LOG_ERROR, "SignedDll.loadFromFile: Missing signature file: " + module + ".sig"));
    EXPECT_TRUE(logged(LOG_ERROR, "DarudaZudadu.main: Bad component signature"));
}

TEST_F(TunnelRun, NamesThatLeaveTheirFolderAreRefused)
{
    const std::string md5 = serveModule("plugin_complete");
    struct Case {
        const char* name;
        Tunnel tunnel;
        const char* refused;
    };
    std::vector<Case> cases(3);
    cases[0] = {"pattern", Tunnel(), "../../escaped.so"};
    cases[0].tunnel.pattern = "../../escaped.so";
    // The name is checked after the prefix has been added, which is why the refused text starts
    // with "PluginDll_".
    cases[1] = {"md5", Tunnel(), "PluginDll_/../../escaped"};
    cases[1].tunnel.md5 = "/../../escaped";
    cases[2] = {"orgname", Tunnel(), ".."};
    cases[2].tunnel.orgname = "..";
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fills in the served md5 for the cases that test another field; the md5 case keeps its
        // own value, so each run has exactly one name to refuse.
        if (c.tunnel.md5.empty()) {
            c.tunnel.md5 = md5;
        }
        // Notifications pile up over all runs of a test, so each pass compares only those added
        // after this point.
        const size_t before = notify.calls().size();
        start(c.tunnel.json());
        const Calls calls = finish();
        EXPECT_EQ((Calls{"dispatch 2", "status 2", "fatal error"}), Calls(calls.begin() + before, calls.end()));
        EXPECT_TRUE(logged(LOG_ERROR, std::string("DarudaZudaduPluginDll.getDllPath: Refusing name '") + c.refused +
                                          "' from the gateway"));
        client.reset();
    }
    EXPECT_EQ(0u, countCalls("DllCreatePluginFrontal"));
    struct stat escaped;
    // Where the pattern would have led: from Plugin/PluginDll_<md5>/ two levels up is the data
    // folder itself.
    EXPECT_NE(0, ::stat(scope.data("escaped.so").c_str(), &escaped));
    EXPECT_NE(0, ::stat((scope.home() / "escaped").c_str(), &escaped));
}

// A certificate or CA name that leads out of its folder fails the run
// before the module is loaded: its one ERROR line, no call of the module.
// One that merely cannot be downloaded, or holds other bytes than its md5
// names, is a failed download: the module is told its name all the same.
TEST_F(TunnelRun, ARefusedCertificateNameNeverReachesTheModule)
{
    const std::string md5 = serveModule("plugin_complete");
    // Four levels up from .Nuvora/Plugin/PKIs/org/ is the home folder, so the name would reach a
    // file outside everything the client keeps there.
    const std::string outside = "../../../../secret";
    // Each case spoils one of the two names and leaves the other valid, so the one ERROR line can
    // only come from the name under test.
    const struct {
        const char* name;
        std::string cert;
        std::string ca;
    } cases[] = {
        {"certificate", outside, "ca.pem"},
        {"CA", "user.p12", outside},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Tunnel tunnel;
        tunnel.md5 = md5;
        tunnel.cert = c.cert;
        tunnel.ca = c.ca;
        // Starts a new log capture for each case. Without it the second case would also see the
        // ERROR line of the first and find two.
        capture.emplace();
        const size_t before = notify.calls().size();
        start(tunnel.json());
        const Calls calls = finish();
        EXPECT_EQ((Calls{"dispatch 2", "status 2", "fatal error"}), Calls(calls.begin() + before, calls.end()));
        EXPECT_EQ(std::vector<std::string>{"DownloadManager.downloadFromConfig: Refusing file name '" + outside +
                                           "' from the gateway"},
                  lines(LOG_ERROR));
        // Not even DllCreatePluginFrontal was called, so the refusal comes before the first
        // contact with the module.
        EXPECT_EQ(std::vector<Calls>{}, moduleCalls());
        client.reset();
    }
}

TEST_F(TunnelRun, ACertificateThatCannotBeDownloadedIsStillNamedToTheModule)
{
    Tunnel tunnel;
    tunnel.md5 = serveModule("plugin_complete");
    // The gateway answers 404 for this name. Unlike a refused name, that does not fail the run:
    // the module is started and closes normally.
    tunnel.ca = "missing.pem";
    gateway->route("/certs/missing.pem", z2test::reply(404, ""));
    script(closeNow);
    start(tunnel.json());
    EXPECT_EQ((Calls{"dispatch 2", "status 2", "status 4"}), finish());
    const std::vector<Calls> calls = moduleCalls();
    EXPECT_NE(calls.end(), std::find(calls.begin(), calls.end(), Calls{"DllSetCaFileName2", "missing.pem"}));
    EXPECT_EQ(1u, countCalls("DllStart2"));
}

TEST_F(TunnelRun, AFailedRunLeavesNoSubClientBehind)
{
    // Run twice through the same controller, each run ending in an
    // exception: the leak checker sees any sub-client left over.
    download = false;
    Tunnel tunnel;
    start(tunnel.json());
    EXPECT_EQ((Calls{"dispatch 2", "status 2", "fatal error"}), finish());
    client->restart();
    // The list holds both runs, so the three notifications appear twice. The second set shows that
    // the controller can start again after a failed run.
    EXPECT_EQ((Calls{"dispatch 2", "status 2", "fatal error", "dispatch 2", "status 2", "fatal error"}), finish());
    client->stop();
}

}  // namespace
