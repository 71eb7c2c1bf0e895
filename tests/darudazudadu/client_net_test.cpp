// Whole runs of the controller against the test gateway. Sub-clients of the
// test (standing in for the program's own) fetch the module archive named
// by the configuration, unpack it, check its signature, load it and drive
// it once, so that every failure on the way reaches the controller as the
// program's sub-clients would pass it on.
#include "apps/darudazudadu/client.h"

#include "apps/darudazudadu/hostcheckerdllinstance.h"
#include "apps/darudazudadu/plugindllinstance.h"
#include "libs/base/console.h"
#include "libs/base/file.h"
#include "libs/http/uri.h"
#include "libs/zlib/zip_wrapper.h"
#include "tests/darudazudadu/controllertest.h"
#include "tests/darudazudadu/fixture/modulekit.h"
#include "tests/darudazudadu/gateway/testgateway.h"
#include "tests/support/logcapture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace z2iveroded;

namespace {

// The length is passed along, so the result does not depend on a terminating zero and keeps any
// zero byte inside the string.
std::string text(const String& s)
{
    return std::string(s.array(), s.length());
}

// Goes through copy with an explicit length. The cast narrows size_t to unsigned int, which is
// ample for the short URLs and authorities passed here.
String owned(const std::string& s)
{
    return copy(s.data(), static_cast<unsigned int>(s.size()));
}

// Unpacks and checks the module of a configuration entry: its path.
String fetchModule(DownloadManager& downloads, const Dll& dll, const char* folder, const StopToken& stop)
{
    // The folder name is appended to the user's application data directory as it stands, so the
    // two callers' "Plugin" and "hostchecker" keep their archives apart.
    const String archive =
        downloads.downloadFromConfig(dll, File::getUserApplicationDataDirectory() + folder, stop);
    // A failed download arrives here as an empty path. Without this throw the run would go on to
    // unpack a file that does not exist; the scenario "a module that is not there" expects the
    // exception by its name, EDownload.
    if (archive.empty()) {
        throw Exception("EDownload", __FILE__, __LINE__);
    }
    // The module is unpacked beside its archive in a folder named after the version: for version
    // 1.0 and pattern module.so the result is "1.0/module.so" in the archive's folder.
    const String directory = File::getSubPath(archive) + "/" + dll.m_version;
    if (!zlib::Zip::unzip(archive, directory, stop)) {
        throw Exception("EUnzip", __FILE__, __LINE__);
    }
    const String module = directory + "/" + dll.m_pattern.text();
    // The signature lies next to the module, as module.so.sig. The check has to come before the
    // path is returned, because the callers load whatever path they get; a bad signature leaves by
    // exception, since no result is looked at here.
    DarudaZudadu::verifyDllSignature(module, module + ".sig");
    return module;
}

// Keeps references, not copies: the controller, the notify object, the configuration and the
// download manager must all outlive it. It does its work from start to end inside run and leaves
// nothing going afterwards.
class TunnelClient : public ISubClient {
public:
    TunnelClient(DarudaZudadu& controller, IDarudaZudaduNotify& notify, ClientPluginDllConfiguration& c,
                 DownloadManager& d)
        : m_controller(controller), m_notify(notify), m_configuration(c), m_downloads(d)
    {
    }
    void run(CurlSession&, const StopToken& stop) override
    {
        // The test's configuration has an entry for "mac" alone (moduleEntry), so that is the one
        // read, whatever system the test runs on.
        const Dll& dll = m_configuration.m_pluginDlls.m_mac;
        const String module = fetchModule(m_downloads, dll, "Plugin", stop);
        // The third argument is the module's own folder with a closing slash, since getSubPath
        // gives it without one.
        PluginDllInstance instance(module, dll.m_version, File::getSubPath(module) + "/");
        PluginDllInstance::Settings settings;
        // Of the configuration's many keys just the login is handed on here; the recorded module
        // calls show it as DllSetLogin2.
        settings.login = m_configuration.m_login;
        // The program's tunnel client names the module its controller's
        // gateway.
        settings.hostname = m_controller.getMediation();
        // Lets the module fetch files by way of the program's download code.
        // GatewayCookiesAndTheDelegateReachLaterRequests relies on this: the module's own download
        // then carries the session's cookies.
        settings.delegate = &DownloadManager::StaticDownloadWrapper::downloadFileTo;
        instance.start(settings);
        // What the module reports is passed on unchanged, and the test's notify records it as the
        // "vpn ..." call. It has to be read before stop, in the order the tunnel scenario expects:
        // DllGetErrors2, then DllStop2.
        m_notify.onVpnStatus(instance.getErrors());
        instance.stop();
    }
    // Nothing to do: run returns by itself, and a stop during the download or the unpacking
    // reaches it through the stop token.
    void stop() override {}
    void showLogs() override {}

private:
    DarudaZudadu& m_controller;
    IDarudaZudaduNotify& m_notify;
    ClientPluginDllConfiguration& m_configuration;
    DownloadManager& m_downloads;
};

// Like TunnelClient it keeps references that must outlive it, but it makes a single call into the
// module and reports nothing to the notify object, so the controller's calls show no "vpn" line
// for it.
class NoTunnelClient : public ISubClient {
public:
    NoTunnelClient(NoTunnelClientPluginDllConfiguration& c, DownloadManager& d) : m_configuration(c), m_downloads(d)
    {
    }
    void run(CurlSession&, const StopToken& stop) override
    {
        const Dll& dll = m_configuration.m_pluginDlls.m_mac;
        const String module = fetchModule(m_downloads, dll, "Plugin", stop);
        PluginDllInstance instance(module, dll.m_version, File::getSubPath(module) + "/");
        // No start or stop surrounds this call. The delegate is given along with it, and the
        // module's journal shows it set first (DllSetDownloadDelegate2, then LaunchSafeResource).
        instance.LaunchSafeResource(m_configuration.m_safeType, m_configuration.m_service,
                                    &DownloadManager::StaticDownloadWrapper::downloadFileTo);
    }
    void stop() override {}
    void showLogs() override {}

private:
    NoTunnelClientPluginDllConfiguration& m_configuration;
    DownloadManager& m_downloads;
};

// Asks the module which of the configured rules hold and posts the answer to the gateway over the
// controller's own session. It keeps references to the configuration and the download manager,
// which must outlive it.
class HostCheckClient : public ISubClient {
public:
    HostCheckClient(ClientHostcheckerDllConfiguration& c, DownloadManager& d) : m_configuration(c), m_downloads(d) {}
    void run(CurlSession& session, const StopToken& stop) override
    {
        const String module = fetchModule(m_downloads, m_configuration.m_hostcheckerDlls.m_mac, "hostchecker", stop);
        HostCheckerDllInstance instance(module);
        instance.start(File::getSubPath(module) + "/", m_configuration.m_hostname, m_configuration.m_language);
        // The module must have been started by now, as the scenario's order InitHostCheckerDll,
        // GetValidRules, CloseHostCheckerDll shows.
        const String rules = instance.getValidRules(m_configuration.m_hostcheckingRequest);
        Memory reply;
        http::Uri url = http::Uri::parse(m_configuration.m_responseUrl);
        // The configuration gives a bare path, such as "/hostcheck". With the scheme and the
        // gateway's authority filled in, it becomes a full https URL to the same gateway that sent
        // the configuration.
        url.setScheme("https");
        url.setAuthority(m_downloads.getGatewayAuthority());
        // Encoding keeps the rules one single form value: "a=1&b 2" goes out as "a%3D1%26b%202".
        // Unencoded, the "&" would end the value after "a=1". The reply is received but not
        // evaluated.
        session.request(url.getFullUri(), reply, "rulesChecked=" + http::Uri::encode(rules), stop);
        instance.stop();
    }
    void stop() override {}
    void showLogs() override {}

private:
    ClientHostcheckerDllConfiguration& m_configuration;
    DownloadManager& m_downloads;
};

// The overload, and with it the sub-client, is picked by the static type of the configuration
// argument. The factory keeps no hold on what it creates, so releasing the object falls to the
// caller.
class TestSubClients : public SubClientFactory {
public:
    ISubClient* create(DarudaZudadu&, IDarudaZudaduNotify&, ClientHostcheckerDllConfiguration& c,
                       DownloadManager& d, bool) override
    {
        return new HostCheckClient(c, d);
    }
    ISubClient* create(DarudaZudadu& controller, IDarudaZudaduNotify& n, ClientPluginDllConfiguration& c,
                       DownloadManager& d, bool) override
    {
        return new TunnelClient(controller, n, c, d);
    }
    ISubClient* create(DarudaZudadu&, IDarudaZudaduNotify&, NoTunnelClientPluginDllConfiguration& c,
                       DownloadManager& d, bool) override
    {
        return new NoTunnelClient(c, d);
    }
};

// urlpath and filename together make "/files/module.zip", the route under which serveModule puts
// the archive; pattern and version decide where fetchModule looks after unpacking. Changing one of
// them means changing its counterpart.
const char* const moduleEntry =
    R"({"mac": {"filename": "module.zip", "urlpath": "/files/", "pattern": "module.so", "version": "1.0"}})";

// Builds the reply for a tunnel. The argument names a key to leave out, but "clientid" is the one
// name it knows; with another name the reply comes out complete.
std::string pluginDll(const std::string& without = "")
{
    std::string keys = R"("type": "plugindll", "orgname": "org", "server": "srv", "certPassword": "pw",
        "login": "alice", "ticket": "tk", "sessionid": "sid", "certificates": {
        "cert": {"filename": "u.p12", "urlpath": "/certs/"}, "ca": {"filename": "ca.pem", "urlpath": "/certs/"}})";
    // The key is appended with its comma in front, so that the JSON stays well formed whether it
    // is there or not.
    if (without != "clientid") {
        keys += R"(, "clientid": "cid")";
    }
    return R"({"success": true, "result": {)" + keys + R"(, "pluginDlls": )" + moduleEntry + "}}";
}

// Built during static initialisation. It must stay above the scenarios table, which copies it:
// within one source file such objects are initialised from top to bottom.
const std::string noTunnel = std::string(R"({"success": true, "result": {"type": "plugindllnotunnel",
    "orgname": "org", "service": "svc", "clientid": "cid", "safetype": 3, "pluginDlls": )") +
                             moduleEntry + "}}";

// The response URL is a path without scheme or host; HostCheckClient completes it. The rules that
// get posted come from the module, not from "hostcheckingrequest".
const std::string hostChecker = std::string(R"({"success": true, "result": {"type": "hostchecker",
    "hostcheckingrequest": "check all", "responseurl": "/hostcheck", "hostname": "pc", "language": "fr",
    "hostcheckingtimer": 30, "hostcheckerDlls": )") +
                                moduleEntry + "}}";

// One whole run: the gateway, the module it delivers, the controller with
// the test's sub-clients, and what came out.
class WholeRun : public ::testing::Test {
protected:
    // The environment variables tell the test module where to write its journal and where to read
    // its script, so they are set here, before a run can load the module.
    WholeRun() : journalPath(scope.home() / "modules.journal")
    {
        ::setenv("Z2_TEST_MODULE_JOURNAL", journalPath.c_str(), 1);
        ::setenv("Z2_TEST_MODULE_SCRIPT", (scope.home() / "modules.script").c_str(), 1);
        ::mkdir((scope.home() / "gateway").c_str(), 0700);
        // The gateway works in this folder, which therefore has to exist before it is constructed.
        gateway.reset(new z2test::TestGateway(scope.home() / "gateway"));
    }
    // The variables belong to the whole process; left set, they would point later tests at files
    // of a home that is gone.
    ~WholeRun() override
    {
        ::unsetenv("Z2_TEST_MODULE_JOURNAL");
        ::unsetenv("Z2_TEST_MODULE_SCRIPT");
    }

    // The archive of the module variant, signed; tampered, the module
    // changes after its signature was made.
    void serveModule(const std::string& variant, bool tamper = false)
    {
        // With tamper false the archive's signature matches the module. The route is the one that
        // moduleEntry names; without this call a request for the archive fails.
        z2test::GatewayReply archive;
        archive.file = z2test::stageModuleArchive(variant, scope.home() / "stage", tamper);
        gateway->route("/files/module.zip", archive);
    }

    // Runs the controller on the URL to its end; the calls it made.
    std::vector<std::string> runClient(const std::string& url, SubClientFactory& factory, bool exempt = true)
    {
        // The controller lives for this one run, while notify belongs to the fixture and can be
        // read after the controller is gone.
        DarudaZudadu client(notify, factory);
        if (exempt) {
            List<String> exemptions;
            // The gateway's certificate fails the normal check, so its authority, port included,
            // is exempted. With exempt false the run ends in connection error 60 instead.
            exemptions.push_back(owned(gateway->authority()));
            client.m_localConfiguration.setSslCertIgnoreDomains(exemptions);
        }
        client.run(owned(url));
        // run returns while the work goes on in the background, so the end has to be awaited
        // before the calls are read. EXPECT is used because ASSERT cannot stand in a function that
        // returns a value.
        EXPECT_TRUE(z2test::waitForEnd(client, std::chrono::seconds(60)));
        return notify.calls();
    }

    // "Class.method: text" of every ERROR line and of the exception traces.
    std::vector<std::string> failureLines() const
    {
        // Both kinds are kept in the order they were logged, which is what containsInOrder relies
        // on. A trace is recognised by its class name whatever its category, for example
        // "Exception.catch: EDownload:".
        std::vector<std::string> found;
        for (const z2test::LogLine& line : capture.lines()) {
            if (line.category == LOG_ERROR || line.className == "Exception") {
                found.push_back(line.className + "." + line.method + ": " + line.text);
            }
        }
        return found;
    }

    // The names of the calls the module wrote to its journal, in order. When no module was loaded
    // there is no journal file; the stream then fails to open and the list is empty.
    std::vector<std::string> moduleCalls() const
    {
        std::vector<std::string> calls;
        std::ifstream in(journalPath);
        for (std::string line; std::getline(in, line);) {
            // A line is the call's name, a tab and the arguments. Without a tab, find gives npos
            // and the whole line is taken as the name.
            calls.push_back(line.substr(0, line.find('\t')));
        }
        return calls;
    }

    // Declared first because the constructor builds journalPath from it, and members are
    // initialised in the order of declaration. For the same reason it is destroyed last, after the
    // gateway that works in its home folder.
    z2test::ControllerScope scope;
    std::string journalPath;
    std::unique_ptr<z2test::TestGateway> gateway;
    z2test::RecordingNotify notify;
    // Captures from the fixture's construction on, so failureLines covers all that a test logs,
    // not just its last run.
    z2test::LogCapture capture;
    TestSubClients subClients;
};

// Each expected line is a prefix of a failure line; they come in this order.
bool containsInOrder(const std::vector<std::string>& lines, const std::vector<std::string>& prefixes)
{
    // One pass over the lines: the position is carried from one prefix to the next, which enforces
    // the order, while unrelated lines in between are skipped. An empty list of prefixes is met by
    // any lines at all.
    auto line = lines.begin();
    for (const std::string& prefix : prefixes) {
        // A line shorter than the prefix compares as different, so it needs no length check of its
        // own.
        while (line != lines.end() && line->compare(0, prefix.size(), prefix) != 0) {
            ++line;
        }
        if (line == lines.end()) {
            return false;
        }
        // Steps past the line just matched; otherwise two equal prefixes would both be met by one
        // line.
        ++line;
    }
    return true;
}

// A case's description as a test name.
std::string testName(const char* description)
{
    // GoogleTest takes letters, digits and underscores in a parameter's name, and the names must
    // be unique. "success false" becomes "success_false", so two descriptions must not differ in
    // punctuation alone.
    std::string name;
    for (const char* c = description; *c != '\0'; ++c) {
        // isalnum is undefined for negative values, which a plain char can have; hence the cast.
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    }
    return name;
}

// One mediation reply and what must follow from it. The table fills the fields by position, so a
// new field or another order has to be carried through all its rows.
struct Scenario {
    const char* name;
    // The HTTP status of the mediation reply, independent of what its body says.
    int status;
    std::string reply;
    const char* variant;  // null: no module served
    bool tamper;
    // Compared as a whole: an additional call to the notify object fails the case.
    std::vector<std::string> calls;
    // Prefixes for containsInOrder. Other failure lines may stand between them, and an empty list
    // demands nothing.
    std::vector<std::string> lines;
    std::vector<std::string> moduleCalls;  // in order, among others
};

// Lets GoogleTest print a case by its name; without it, a failure would show the bytes of the
// struct.
std::ostream& operator<<(std::ostream& out, const Scenario& s)
{
    return out << s.name;
}

class Scenarios : public WholeRun, public ::testing::WithParamInterface<Scenario> {
};

// The run takes place inside the first expectation. The two checks after it read the log and the
// module's journal that the run leaves behind, so they cannot be moved above it.
TEST_P(Scenarios, EndAsTheyShould)
{
    const Scenario& s = GetParam();
    z2test::GatewayReply mediation = z2test::reply(s.status, s.reply);
    gateway->route("/mediation", mediation);
    // Set for all cases, though just the host checker's run asks for it.
    gateway->route("/hostcheck", z2test::reply(200, R"({"success": true, "result": {"continue": false}})"));
    // Without a variant the archive's route stays unset, which is how "a module that is not there"
    // gets its failed download.
    if (s.variant != nullptr) {
        serveModule(s.variant, s.tamper);
    }
    // The scheme nuvora leads to an https request to the gateway, and the user name becomes the
    // identity cookie.
    EXPECT_EQ(s.calls, runClient("nuvora://alice@" + gateway->authority() + "/mediation?x=1", subClients));
    EXPECT_TRUE(containsInOrder(failureLines(), s.lines)) << ::testing::PrintToString(failureLines());
    EXPECT_TRUE(containsInOrder(moduleCalls(), s.moduleCalls)) << ::testing::PrintToString(moduleCalls());
}

// A number after "dispatch" tells the configuration type: 2 for the tunnel, 3 for the host
// checker, 4 for no tunnel. "fatal error" alone means that the reply itself was refused; after a
// dispatch it means that the sub-client's work failed, as with the changed module. Runs that get
// through end with "status 4", even when the valid reply came with HTTP status 503.
const Scenario scenarios[] = {
    {"tunnel", 200, pluginDll(), "plugin_complete", false, {"dispatch 2", "vpn [{\"type\":8,\"reason\":1}]", "status 4"}, {},
     {"DllCreatePluginFrontal", "DllSetLogin2", "DllStart2", "DllGetErrors2", "DllReleaseStr", "DllStop2"}},
    {"no tunnel", 200, noTunnel, "plugin_complete", false, {"dispatch 4", "status 4"}, {},
     {"DllCreatePluginFrontal", "DllSetDownloadDelegate2", "LaunchSafeResource"}},
    {"host checker", 200, hostChecker, "hostchecker_complete", false, {"dispatch 3", "status 4"}, {},
     {"InitHostCheckerDll", "GetValidRules", "CloseHostCheckerDll"}},
    {"a valid envelope with another status", 503, noTunnel, "plugin_complete", false, {"dispatch 4", "status 4"},
     {"DarudaZudadu.main: mediation response is HTTP.503"}, {"LaunchSafeResource"}},
    {"a reply that is not JSON", 200, "<html>busy</html>", nullptr, false, {"fatal error"},
     {"JSONWrapperFromString.: unable to parse json !", "Exception.catch: EMediationResponse:"}, {}},
    {"success false", 200, R"({"success": false, "code": 3, "exception": "access denied"})", nullptr, false,
     {"fatal error"}, {"DarudaZudadu.main: access denied"}, {}},
    {"a missing mandatory key", 200, pluginDll("clientid"), nullptr, false, {"fatal error"},
     {"ConfReadHelper.readKey: Missing tag: <clientid>", "Exception.catch: EConfMissingKey:"}, {}},
    {"an unknown type", 200, R"({"success": true, "result": {"type": "vpn"}})", nullptr, false, {"fatal error"},
     {"ClientConfiguration.load: Unknown configuration type: vpn", "Exception.catch: EClientConfiguration:"}, {}},
    {"a module that is not there", 200, noTunnel, nullptr, false, {"dispatch 4", "fatal error"},
     {"DownloadManager.downloadFileTo: Error while downloding '", "Exception.catch: EDownload:"}, {}},
    {"a module changed after signing", 200, noTunnel, "plugin_complete", true, {"dispatch 4", "fatal error"},
     {"FileSignature.verify: bad hash ", "DarudaZudadu.verifyDllSignature: Bad dll signature for ",
      "DarudaZudadu.main: Bad component signature"},
     {}},
    {"a module without a mandatory export", 200, pluginDll(), "plugin_norelease", false,
     {"dispatch 2", "fatal error"},
     {"ModuleLoader.ModuleLoader: Unable to load \"DllReleaseStr\": ", "Exception.catch: EModuleLoader:"}, {}},
};

// The third argument gives names instead of indexes, as in
// WholeRuns/Scenarios.EndAsTheyShould/no_tunnel.
INSTANTIATE_TEST_SUITE_P(WholeRuns, Scenarios, ::testing::ValuesIn(scenarios),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return testName(info.param.name); });

// The numbers are libcurl's codes: 60 for a peer certificate that fails its check, 7 for a
// connection that could not be made.
TEST_F(WholeRun, TransportFailuresAreConnectionErrors)
{
    gateway->route("/mediation", z2test::reply(200, noTunnel));
    // The gateway's certificate, not exempted, is refused.
    EXPECT_EQ(std::vector<std::string>{"connect error 60"},
              runClient("https://" + gateway->authority() + "/mediation", subClients, false));
    // The route is set, so an empty journal shows that the connection ended before a request was
    // sent, not that the gateway had no answer.
    EXPECT_TRUE(gateway->journal().empty());

    // A second recorder, so that its list holds the second controller's call and not the one
    // expected above.
    z2test::RecordingNotify nobody;
    DarudaZudadu client(nobody, subClients);
    // Nothing listens on a port that was just found free, so the connection is refused at once and
    // no timeout is involved.
    client.run(owned("https://127.0.0.1:" + std::to_string(z2test::freeLoopbackPort()) + "/mediation"));
    ASSERT_TRUE(z2test::waitForEnd(client, std::chrono::seconds(60)));
    EXPECT_EQ(std::vector<std::string>{"connect error 7"}, nobody.calls());
}

// The details that the connection-error dialog would show.
class ConnectErrorDetails : public z2test::RecordingNotify {
public:
    // The request's information is turned into text during the call, and the call then goes on to
    // the base class, so calls() still lists "connect error 3".
    void onConnectError(const RequestInfo& info) override
    {
        details = text(info.format());
        RecordingNotify::onConnectError(info);
    }
    // Overwritten by each connection error: after a restart it holds the details of the second
    // attempt.
    std::string details;
};

// A start URL that cannot be served ends the run as a URL that libcurl
// refuses does: one ERROR line, a connection error with the reason in its
// details, nothing sent; and so again on a retry.
TEST_F(WholeRun, RefusedStartUrlsAreConnectionErrorsAndSendNothing)
{
    // A good reply stands ready, so the empty journal at the end can be put down to the refusal
    // alone.
    gateway->route("/mediation", z2test::reply(200, noTunnel));
    // Code 3 is libcurl's own for a malformed URL, with its usual text; the controller's reason
    // follows on the second line.
    const std::string malformed = "Code: 3(URL using bad/illegal format or missing URL)\nStart URL refused, ";
    struct Case {
        std::string url;
        std::string reason;
        // The URL as the log shows it, the identity masked.
        std::string logged;
    };
    const Case cases[] = {
        {"nuvora://alice;Nuvora-Session=forged@" + gateway->authority() + "/mediation",
         "the user name holds a byte that a cookie value cannot hold",
         "nuvora://***@" + gateway->authority() + "/mediation"},
        {"nuvora://evil@127.0.0.1:1@" + gateway->authority() + "/mediation",
         "the URL's authority holds more than one \"@\"", "nuvora://***@" + gateway->authority() + "/mediation"},
        {"nuvora://alice@" + gateway->authority() + "/mediation#a\nb", "the URL holds a control character",
         "nuvora://***@" + gateway->authority() + "/mediation#a\nb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        ConnectErrorDetails seen;
        // A capture for this case alone, so that the count of errors below starts from zero with
        // each URL.
        z2test::LogCapture log;
        {
            DarudaZudadu client(seen, subClients);
            client.run(owned(c.url));
            ASSERT_TRUE(z2test::waitForEnd(client, std::chrono::seconds(60)));
            // The first run has ended, so restart begins a new one with the same URL, which must
            // be refused in the same way. While a run is still going it acts otherwise; see
            // RestartWhileRunningStopsTheRunButStartsNoSecondRun.
            client.restart();
            ASSERT_TRUE(z2test::waitForEnd(client, std::chrono::seconds(60)));
        }
        EXPECT_EQ((std::vector<std::string>{"connect error 3", "connect error 3"}), seen.calls());
        EXPECT_EQ(malformed + c.reason, seen.details);
        const std::vector<std::string> errors = log.errors();
        // One line for the run and one for the restart. ASSERT protects the two accesses by index
        // that follow.
        ASSERT_EQ(2u, errors.size()) << ::testing::PrintToString(errors);
        const std::string line = "StartUrl.read: Start URL refused, " + c.reason + ": " + c.logged;
        EXPECT_EQ(line, errors[0]);
        EXPECT_EQ(line, errors[1]);
    }
    EXPECT_TRUE(gateway->journal().empty());
}

// A host of a start URL (the test writes the port after it), and the
// one spelling of it that the request, the identity cookie and the module
// take, or the reason why it is refused.
struct HostCase {
    // Goes through testName, so it has to stay unique among the hosts after its punctuation is
    // replaced.
    const char* name;
    // Put into the URL exactly as written, with the brackets that an IPv6 address needs before a
    // port.
    const char* host;
    const char* judged;  // null: refused
    const char* reason;
    bool v6;  // the gateway listens on ::1
};

// Found through the namespace that it shares with HostCase; it makes a failure show the case's
// name.
std::ostream& operator<<(std::ostream& out, const HostCase& c)
{
    return out << c.name;
}

// The value of the head's field of that name.
std::string fieldOf(const std::string& head, const std::string& name)
{
    // The line break in front makes the name match at the start of a line, so that "Host" is not
    // found inside another field's name or value. The request line comes first in the head, so
    // even the first field has a break before it. Upper and lower case are told apart.
    const std::string start = "\r\n" + name + ": ";
    const size_t at = head.find(start);
    if (at == std::string::npos) {
        // A text that matches no expected value, so a missing field shows up as such in the
        // failure.
        return "(none)";
    }
    const size_t value = at + start.size();
    return head.substr(value, head.find("\r\n", value) - value);
}

class OneHost : public WholeRun, public ::testing::WithParamInterface<HostCase> {
protected:
    // The arguments of each of the module's calls of that name.
    std::vector<std::string> moduleArguments(const std::string& call) const
    {
        std::vector<std::string> found;
        std::ifstream in(journalPath);
        for (std::string line; std::getline(in, line);) {
            // The tab is part of the comparison, so a call whose name merely begins with this one
            // is not taken. A journal line without a tab does not match either.
            if (line.compare(0, call.size() + 1, call + "\t") == 0) {
                found.push_back(line.substr(call.size() + 1));
            }
        }
        return found;
    }
};

TEST_P(OneHost, IsRefusedOrContactedCookiedAndNamedToTheModuleAlike)
{
    const HostCase& c = GetParam();
    // Created when the case needs it, so the other cases do not depend on the machine having IPv6.
    std::unique_ptr<z2test::TestGateway> v6;
    if (c.v6) {
        ::mkdir((scope.home() / "v6").c_str(), 0700);
        v6.reset(new z2test::TestGateway(scope.home() / "v6", "::1"));
    }
    z2test::TestGateway& peer = c.v6 ? *v6 : *gateway;
    peer.route("/mediation", z2test::reply(200, pluginDll()));
    z2test::GatewayReply archive;
    // Staged here rather than by serveModule, which would set the route on the fixture's gateway
    // and not on the peer of this case.
    archive.file = z2test::stageModuleArchive("plugin_complete", scope.home() / "stage", false);
    peer.route("/files/module.zip", archive);
    const std::string port = std::to_string(peer.port());
    const std::string url = "nuvora://alice@" + std::string(c.host) + ":" + port + "/mediation";
    // The one spelling expected everywhere: for "[0:0:0:0:0:0:0:1]" it is "[::1]:" and the port.
    // It stays empty for a refused host, which has none.
    const std::string authority = c.judged == nullptr ? "" : c.judged + (":" + port);
    {
        DarudaZudadu client(notify, subClients);
        // Both spellings: a certificate check is not what tells them apart.
        List<String> exemptions;
        exemptions.push_back(owned(c.host + (":" + port)));
        if (c.judged != nullptr) {
            exemptions.push_back(owned(authority));
        }
        client.m_localConfiguration.setSslCertIgnoreDomains(exemptions);
        client.run(owned(url));
        ASSERT_TRUE(z2test::waitForEnd(client, std::chrono::seconds(60)));
    }
    if (c.judged == nullptr) {
        EXPECT_EQ(std::vector<std::string>{"connect error 3"}, notify.calls());
        // The whole line is compared, host included: the log shows the host as it was written,
        // with just the identity masked.
        EXPECT_EQ(std::vector<std::string>{"StartUrl.read: Start URL refused, " + std::string(c.reason) +
                                           ": nuvora://***@" + c.host + ":" + port + "/mediation"},
                  capture.errors());
        // The peer could have answered, since its routes are set; neither a request nor a module
        // call may have come of a refused host.
        EXPECT_TRUE(peer.journal().empty());
        EXPECT_TRUE(moduleCalls().empty());
        return;
    }
    EXPECT_EQ((std::vector<std::string>{"dispatch 2", "vpn [{\"type\":8,\"reason\":1}]", "status 4"}), notify.calls());
    const std::vector<z2test::GatewayRequest> requests = peer.journal();
    // One request for the mediation and one for the archive. ASSERT comes before the accesses to
    // requests[0].
    ASSERT_EQ(2u, requests.size());
    // The URL has no query of its own, so the client's version starts one.
    EXPECT_EQ("/mediation?clientversion=8.9.0.33", requests[0].target);
    EXPECT_EQ(authority, fieldOf(requests[0].head, "Host"));
    EXPECT_EQ("Nuvora-Id=alice", requests[0].cookie);
    // Comparing the whole list also demands that the module is told its host exactly once.
    EXPECT_EQ(std::vector<std::string>{authority}, moduleArguments("DllSetHostname2"));
}

// This text and the next are compared in full with the logged reason, so they have to change
// together with the controller's wording.
const char* const escaped = "the URL's host name holds a percent-escape";
const char* const notAddress = "the URL's IPv4 address is not four decimal numbers up to 255 without leading zeros";

// Were one of the refused hosts taken, it would still reach loopback: no
// case can send anything elsewhere, nor ask the resolver for a name.
const HostCase hosts[] = {
    {"an escaped dot", "127%2E0.0.1", nullptr, escaped, false},
    {"an escaped letter", "%6cocalhost", nullptr, escaped, false},
    {"two numbers", "127.1", nullptr, notAddress, false},
    {"one number", "2130706433", nullptr, notAddress, false},
    {"a hexadecimal part", "0x7f.0.0.1", nullptr, notAddress, false},
    {"an octal part", "0177.0.0.1", nullptr, notAddress, false},
    {"a name", "localhost", "localhost", nullptr, false},
    {"a name in capitals", "LocalHost", "LocalHost", nullptr, false},
    {"an IPv4 address", "127.0.0.1", "127.0.0.1", nullptr, false},
    {"an IPv6 address", "[::1]", "[::1]", nullptr, true},
    {"an IPv6 address written long", "[0:0:0:0:0:0:0:1]", "[::1]", nullptr, true},
};

// ValuesIn copies the table, and a host's test is named after its description, as in
// StartUrlHosts/OneHost, followed by the test and "an_escaped_dot".
INSTANTIATE_TEST_SUITE_P(StartUrlHosts, OneHost, ::testing::ValuesIn(hosts),
                         [](const ::testing::TestParamInfo<HostCase>& info) { return testName(info.param.name); });

TEST_F(WholeRun, SendsTheMediationRequestAsComposed)
{
    // "success": false ends the run right after the mediation, so each URL gives exactly one
    // request and no module is needed.
    gateway->route("/mediation", z2test::reply(200, R"({"success": false})"));
    // The system's name is asked of the same console that the program uses, so the expectation
    // holds on whatever system runs the test.
    const std::string userAgent = "DarudaZudadu 8.9.0.33 " + text(console->getOsName());
    struct Case {
        std::string url;
        std::string target;
        std::string cookie;
    };
    // The first URL shows the version appended to an existing query and the fragment left out. In
    // the second, the version given in the URL, 1.0, is replaced at its own place before "lang",
    // and without a user name the identity cookie is sent with an empty value.
    const Case cases[] = {
        {"nuvora://alice@" + gateway->authority() + "/mediation?x=1#top", "/mediation?x=1&clientversion=8.9.0.33",
         "Nuvora-Id=alice"},
        {"https://" + gateway->authority() + "/mediation?clientversion=1.0&lang=fr",
         "/mediation?clientversion=8.9.0.33&lang=fr", "Nuvora-Id="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        // The gateway's journal goes on growing over the cases, so the new request is found by the
        // difference. The ASSERT below also makes sure that back() has an element.
        const size_t before = gateway->journal().size();
        runClient(c.url, subClients);
        const std::vector<z2test::GatewayRequest> requests = gateway->journal();
        ASSERT_EQ(before + 1, requests.size());
        EXPECT_EQ("GET", requests.back().method);
        EXPECT_EQ(c.target, requests.back().target);
        EXPECT_EQ(c.cookie, requests.back().cookie);
        EXPECT_EQ(userAgent, requests.back().userAgent);
    }
}

TEST_F(WholeRun, GatewayCookiesAndTheDelegateReachLaterRequests)
{
    z2test::GatewayReply mediation = z2test::reply(200, pluginDll());
    // The gateway sets this cookie along with the mediation reply, for all paths, so the two
    // downloads that follow must carry it.
    mediation.headers.push_back({"Set-Cookie", "gw=abc; Path=/"});
    gateway->route("/mediation", mediation);
    gateway->route("/files/extra.dat", z2test::reply(200, "extra"));
    serveModule("plugin_complete");
    // The module fetches a file of its own through the delegate as it starts.
    std::ofstream(scope.home() / "modules.script") << "download /files/extra.dat " << scope.data("Plugin/extra.dat")
                                                   << "\n";

    EXPECT_EQ((std::vector<std::string>{"dispatch 2", "vpn [{\"type\":8,\"reason\":1}]", "status 4"}),
              runClient("nuvora://alice@" + gateway->authority() + "/mediation", subClients));
    // The same file that the script names through scope.data, reached here from the home folder:
    // application data lies in ".Nuvora" below it.
    EXPECT_EQ("extra", scope.home().readFile(".Nuvora/Plugin/extra.dat"));
    const std::vector<z2test::GatewayRequest> requests = gateway->journal();
    ASSERT_EQ(3u, requests.size());
    EXPECT_EQ("/files/module.zip", requests[1].target);
    EXPECT_EQ("/files/extra.dat", requests[2].target);
    // Starts at 1 because the mediation request went out before the gateway had set its cookie.
    // The cookies are looked for one by one, so their order in the header does not matter.
    for (size_t i = 1; i < requests.size(); ++i) {
        EXPECT_NE(std::string::npos, requests[i].cookie.find("gw=abc")) << requests[i].cookie;
        EXPECT_NE(std::string::npos, requests[i].cookie.find("Nuvora-Id=alice")) << requests[i].cookie;
    }
}

TEST_F(WholeRun, HostCheckResultsArePostedToTheResponseUrl)
{
    gateway->route("/mediation", z2test::reply(200, hostChecker));
    gateway->route("/hostcheck", z2test::reply(200, R"({"success": true, "result": {"continue": false}})"));
    serveModule("hostchecker_complete");
    // Has the module answer "a=1&b 2", chosen because "=", "&" and the space all need encoding in
    // a form value.
    std::ofstream(scope.home() / "modules.script") << "rules a=1&b 2\n";
    runClient("nuvora://" + gateway->authority() + "/mediation", subClients);
    const std::vector<z2test::GatewayRequest> requests = gateway->journal();
    // Mediation, archive and the posted result, in this order; the last is the one examined.
    ASSERT_EQ(3u, requests.size());
    EXPECT_EQ("POST", requests[2].method);
    EXPECT_EQ("/hostcheck", requests[2].target);
    EXPECT_EQ("rulesChecked=a%3D1%26b%202", requests[2].body);
}

// A program that has no sub-client for the no-tunnel type.
class WithoutNoTunnel : public TestSubClients {
public:
    using TestSubClients::create;
    // Declaring one create hides the inherited overloads of that name; the using declaration above
    // brings the others back, so they can still be called on this class.
    ISubClient* create(DarudaZudadu&, IDarudaZudaduNotify&, NoTunnelClientPluginDllConfiguration&, DownloadManager&,
                       bool) override
    {
        // A null pointer is the factory's way of saying that it has no sub-client for the type.
        return nullptr;
    }
};

// "dispatch 4" is still expected: the notify object hears of the type even though no sub-client
// comes of it, and the fatal error follows.
TEST_F(WholeRun, ATypeWithoutSubClientEndsInAFatalError)
{
    gateway->route("/mediation", z2test::reply(200, noTunnel));
    WithoutNoTunnel factory;
    EXPECT_EQ((std::vector<std::string>{"dispatch 4", "fatal error"}),
              runClient("nuvora://" + gateway->authority() + "/mediation", factory));
    EXPECT_TRUE(containsInOrder(failureLines(), {"DarudaZudadu.dispatch: No sub-client for the configuration type "
                                                 "plugindllnotunnel",
                                                 "Exception.catch: EClientConfiguration:"}));
}

// Sub-clients that run until their run is stopped, and then until the test
// lets them return.
class BlockingSubClients : public TestSubClients {
public:
    // Reports to its factory through the flags, since the test has no access to the sub-client
    // that the controller receives.
    class Blocking : public ISubClient {
    public:
        explicit Blocking(BlockingSubClients& owner) : m_owner(owner) {}
        void run(CurlSession&, const StopToken& stop) override
        {
            // Set first: the test waits for this flag to be sure that the run has got as far as
            // the sub-client.
            m_owner.running = true;
            // True when the stop ended the wait. The limit keeps a controller that does not pass
            // the stop on from blocking the test for good; the flag then stays false and the test
            // fails.
            m_owner.sawStop = stop.waitFor(30000);
            // After the stop the run is held open until the test releases it, 3000 times 10 ms or
            // about 30 seconds at most. This gives the test a moment in which the run is stopped
            // but not yet over.
            for (int i = 0; i < 3000 && !m_owner.released; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        void stop() override {}
        void showLogs() override {}

    private:
        BlockingSubClients& m_owner;
    };

    using TestSubClients::create;
    ISubClient* create(DarudaZudadu&, IDarudaZudaduNotify&, NoTunnelClientPluginDllConfiguration&, DownloadManager&,
                       bool) override
    {
        // The new object refers back to this factory, so the factory has to outlive the run. The
        // tests declare it before the controller, which is therefore destroyed first.
        return new Blocking(*this);
    }

    // The three flags are atomic because the run sets or reads them on another thread than the
    // test's.
    std::atomic<bool> running{false};
    std::atomic<bool> sawStop{false};
    std::atomic<bool> released{false};
};

// Polls every 10 ms, for about 60 seconds at most, and returns the flag's last state, so running
// out of time shows as false.
bool waitFor(const std::atomic<bool>& flag)
{
    for (int i = 0; i < 6000 && !flag; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return flag;
}

TEST_F(WholeRun, RestartWhileRunningStopsTheRunButStartsNoSecondRun)
{
    gateway->route("/mediation", z2test::reply(200, noTunnel));
    BlockingSubClients blocking;
    DarudaZudadu client(notify, blocking);
    List<String> exemptions;
    exemptions.push_back(owned(gateway->authority()));
    client.m_localConfiguration.setSslCertIgnoreDomains(exemptions);
    client.run(owned("nuvora://" + gateway->authority() + "/mediation"));
    // Without this wait restart could come before the sub-client runs, and the test would not
    // cover a restart during a run.
    ASSERT_TRUE(waitFor(blocking.running));
    client.restart();
    // Must come before the release: it shows that the stop arrived while the run was still held
    // open by the sub-client.
    EXPECT_TRUE(waitFor(blocking.sawStop));
    blocking.released = true;
    ASSERT_TRUE(z2test::waitForEnd(client, std::chrono::seconds(60)));
    // A second run would add another "dispatch 4" here and a second request to the gateway's
    // journal below. The stopped run still ends with "status 4".
    EXPECT_EQ((std::vector<std::string>{"dispatch 4", "status 4"}), notify.calls());
    EXPECT_EQ(1u, gateway->journal().size());
}

TEST_F(WholeRun, DestroyingTheControllerStopsAndAwaitsItsRun)
{
    gateway->route("/mediation", z2test::reply(200, noTunnel));
    BlockingSubClients blocking;
    // Released beforehand, because the destructor will be waiting for the run and the test gets no
    // chance to do it then. The sub-client thus returns as soon as it sees the stop.
    blocking.released = true;
    {
        DarudaZudadu client(notify, blocking);
        List<String> exemptions;
        exemptions.push_back(owned(gateway->authority()));
        client.m_localConfiguration.setSslCertIgnoreDomains(exemptions);
        client.run(owned("nuvora://" + gateway->authority() + "/mediation"));
        // The controller must not be destroyed before the sub-client runs; otherwise there would
        // be no running sub-client for the destructor to stop.
        ASSERT_TRUE(waitFor(blocking.running));
    }
    // Read without another wait: the destructor returned after the run had ended, so the flag and
    // the calls are final by now.
    EXPECT_TRUE(blocking.sawStop);
    EXPECT_EQ((std::vector<std::string>{"dispatch 4", "status 4"}), notify.calls());
}

}  // namespace
