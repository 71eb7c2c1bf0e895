// Whole host-checking runs through the controller against the test
// gateway, with the journalling host-checker module.
#include "apps/darudazudadu/hostcheckerclient.h"

#include "libs/base/file.h"
#include "tests/darudazudadu/childrun.h"
#include "tests/darudazudadu/subclienttest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using namespace z2iveroded;
using z2test::text;

namespace {

using Calls = std::vector<std::string>;

class HostCheckRun : public z2test::SubClientRun {
protected:
    std::string configuration(unsigned long long seconds, const std::string& responseUrl = "") const
    {
        return R"({"success": true, "result": {"type": "hostchecker", "hostcheckingrequest": "firewall & av=on",
            "responseurl": ")" +
               (responseUrl.empty() ? gateway->url("/hostcheck") : responseUrl) +
               R"(", "hostname": "pc-12", "language": "fr", "hostcheckingtimer": )" + std::to_string(seconds) +
               R"(, "hostcheckerDlls": {"mac": {"filename": "module.zip", "urlpath": "/files/", "md5": ")" + md5 +
               R"(", "pattern": "checker.so", "version": "2.1"}}}})";
    }

    // The archive served, with the module inside it named "checker.so".
    void serveChecker(const std::string& variant)
    {
        const std::string module = scope.home() / "stage/checker.so";
        z2test::placeModule(variant, module);
        z2test::signModule(module, "2.1", "checker");
        z2test::packModule(module, scope.home() / "stage/module.zip");
        z2test::GatewayReply archive;
        archive.file = scope.home() / "stage/module.zip";
        gateway->route("/files/module.zip", archive);
        md5 = text(DownloadManager::computeFileMd5(z2test::owned(archive.file)));
    }

    void configure(DarudaZudadu& controller) override
    {
        controller.m_localConfiguration.setHostCheckerDllDownload(download);
    }

    std::string md5;
    bool download = true;
};

z2test::GatewayReply answer(const std::string& result)
{
    return z2test::reply(200, R"({"success": true, "result": )" + result + "}");
}

TEST_F(HostCheckRun, EvaluatesAndPostsEveryPeriodUntilTheGatewaySaysStop)
{
    serveChecker("hostchecker_complete");
    script("rules fw=on&av 2.0/ok\n");
    gateway->route("/hostcheck", std::vector<z2test::GatewayReply>{answer(R"({"continue": true, "info": "first"})"),
                                                                    answer(R"({"continue": true})"),
                                                                    answer(R"({"continue": false})")});
    const auto started = std::chrono::steady_clock::now();
    start(configuration(0));
    EXPECT_EQ((Calls{"dispatch 3", "status 2", "status 5", "status 4"}), finish());
    // A period of 0 waits one second between two cycles.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1900));

    const std::string directory = text(File::getUserApplicationDataDirectory()) + "/hostchecker/";
    const std::vector<Calls> expected = {
        {"InitHostCheckerDll", "", "", directory, "pc-12", "fr"},
        {"GetValidRules", "firewall & av=on"},
        {"GetValidRules", "firewall & av=on"},
        {"GetValidRules", "firewall & av=on"},
        {"CloseHostCheckerDll"},
    };
    EXPECT_EQ(expected, moduleCalls());
    const std::vector<z2test::GatewayRequest> posts = requestsTo("/hostcheck");
    ASSERT_EQ(3u, posts.size());
    for (const z2test::GatewayRequest& post : posts) {
        EXPECT_EQ("POST", post.method);
        EXPECT_EQ("rulesChecked=fw%3Don%26av%202.0%2Fok", post.body);
    }
    EXPECT_TRUE(logged(LOG_TRACE, "DarudaZudaduHostchecker.sendResponse: first"));
    struct stat module;
    EXPECT_EQ(0, ::stat(scope.data("hostchecker/Hostchecker_" + md5 + "/checker.so").c_str(), &module));
}

// Replies that end the checking after one post, each as a normal end of
// the run.
struct ReplyCase {
    const char* name;
    std::string reply;  // empty: the response URL is unreachable
    std::string errorLine;
    std::string traceLine;
};

std::ostream& operator<<(std::ostream& out, const ReplyCase& c)
{
    return out << c.name;
}

class EndingReplies : public HostCheckRun, public ::testing::WithParamInterface<ReplyCase> {
};

TEST_P(EndingReplies, CloseTheModuleAfterOneCycle)
{
    const ReplyCase& c = GetParam();
    serveChecker("hostchecker_complete");
    std::string responseUrl;
    if (c.reply.empty()) {
        responseUrl = "https://127.0.0.1:" + std::to_string(z2test::freeLoopbackPort()) + "/hostcheck";
    } else {
        gateway->route("/hostcheck", z2test::reply(200, c.reply));
    }
    start(configuration(0, responseUrl));
    EXPECT_EQ((Calls{"dispatch 3", "status 2", "status 5", "status 4"}), finish());
    EXPECT_EQ((Calls{"InitHostCheckerDll", "GetValidRules", "CloseHostCheckerDll"}), moduleCallNames());
    EXPECT_EQ(c.reply.empty() ? 0u : 1u, requestsTo("/hostcheck").size());
    if (!c.errorLine.empty()) {
        EXPECT_TRUE(logged(LOG_ERROR, c.errorLine)) << ::testing::PrintToString(lines(LOG_ERROR));
    }
    if (!c.traceLine.empty()) {
        EXPECT_TRUE(logged(LOG_TRACE, c.traceLine));
    }
}

const ReplyCase endingReplies[] = {
    {"continue false", R"({"success": true, "result": {"continue": false}})", "", ""},
    {"continue missing", R"({"success": true, "result": {"info": "all good"}})", "",
     "DarudaZudaduHostchecker.sendResponse: all good"},
    {"continue unreadable", R"({"success": true, "result": {"continue": [true]}})", "", ""},
    {"success false", R"({"success": false, "exception": "posture refused"})",
     "DarudaZudaduHostchecker.main: posture refused", ""},
    {"not JSON", "<html>oops</html>", "DarudaZudaduHostchecker.run: Bad response from mediation", ""},
    {"success without result", R"({"success": true})", "DarudaZudaduHostchecker.run: Bad response from mediation",
     ""},
    {"unreachable response URL", "", "DarudaZudaduHostchecker.run: Error while sending response", ""},
};

INSTANTIATE_TEST_SUITE_P(HostCheck, EndingReplies, ::testing::ValuesIn(endingReplies), z2test::caseName<ReplyCase>);

// However the run leaves an initialised module, the module is closed once,
// before the run reports its end, and nothing calls the module after that;
// a module whose initialisation fails is not closed. A module call that
// throws, the close included, fails the run, never the program: each case
// runs in a child process, whose end is the test's.
struct ModuleEnd {
    const char* name;
    std::string script;
    // The notification whose handler throws; none when empty.
    std::string failing;
    Calls notifications;
    Calls calls;
    // The run's ERROR lines.
    Calls errors;
};

std::ostream& operator<<(std::ostream& out, const ModuleEnd& c)
{
    return out << c.name;
}

class HostCheckEnds : public HostCheckRun, public ::testing::WithParamInterface<ModuleEnd> {
};

TEST_P(HostCheckEnds, CloseAnInitialisedModuleOnceBeforeTheRunEnds)
{
    if (!z2test::runsHere(z2test::ChildUser::Same)) {
        z2test::runInChild(z2test::ChildUser::Same);
        return;
    }
    const ModuleEnd& c = GetParam();
    serveChecker("hostchecker_complete");
    gateway->route("/hostcheck", answer(R"({"continue": false})"));
    script(c.script);
    watchRunEnd(c.failing);
    start(configuration(0));
    EXPECT_EQ(c.notifications, finish());
    EXPECT_EQ(c.calls, callsOfTheEndedRun());
    EXPECT_EQ(c.errors, lines(LOG_ERROR));
}

const std::string closeFails = "DarudaZudaduHostchecker.run: unhandled exception in the module's stop";
const std::string runFails = "DarudaZudadu.main: unhandled exception";

// The line after such a report: what the module's call threw.
std::string thrown(const std::string& site, const std::string& text)
{
    return site + ": the exception was std::runtime_error: " + text;
}
const std::string closeThrew = thrown("DarudaZudaduHostchecker.run", "scripted failure of CloseHostCheckerDll");

const ModuleEnd moduleEnds[] = {
    {"the gateway asks for no further cycle", "", "", {"dispatch 3", "status 2", "status 5", "status 4"},
     {"InitHostCheckerDll", "GetValidRules", "CloseHostCheckerDll"}, {}},
    {"the rules call throws", "throws GetValidRules\n", "", {"dispatch 3", "status 2", "status 5", "fatal error"},
     {"InitHostCheckerDll", "GetValidRules", "CloseHostCheckerDll"},
     {runFails, thrown("DarudaZudadu.main", "scripted failure of GetValidRules")}},
    {"the rules call and the close throw", "throws GetValidRules\nthrows CloseHostCheckerDll\n", "",
     {"dispatch 3", "status 2", "status 5", "fatal error"},
     {"InitHostCheckerDll", "GetValidRules", "CloseHostCheckerDll"},
     {closeFails, closeThrew, runFails, thrown("DarudaZudadu.main", "scripted failure of GetValidRules")}},
    {"the close alone throws after the last cycle", "throws CloseHostCheckerDll\n", "",
     {"dispatch 3", "status 2", "status 5", "fatal error"},
     {"InitHostCheckerDll", "GetValidRules", "CloseHostCheckerDll"}, {closeFails, closeThrew}},
    {"the host-checking status handler throws", "", "status 5",
     {"dispatch 3", "status 2", "status 5", "fatal error"}, {"InitHostCheckerDll", "CloseHostCheckerDll"},
     {runFails, thrown("DarudaZudadu.main", "failing handler of status 5")}},
    {"the initialisation throws", "throws InitHostCheckerDll\n", "", {"dispatch 3", "status 2", "fatal error"},
     {"InitHostCheckerDll"}, {runFails, thrown("DarudaZudadu.main", "scripted failure of InitHostCheckerDll")}},
};

INSTANTIATE_TEST_SUITE_P(HostCheck, HostCheckEnds, ::testing::ValuesIn(moduleEnds), z2test::caseName<ModuleEnd>);

TEST_F(HostCheckRun, ANullRuleTextPostsAnEmptyField)
{
    serveChecker("hostchecker_nulltexts");
    gateway->route("/hostcheck", answer(R"({"continue": false})"));
    start(configuration(0));
    EXPECT_EQ((Calls{"dispatch 3", "status 2", "status 5", "status 4"}), finish());
    const std::vector<z2test::GatewayRequest> posts = requestsTo("/hostcheck");
    ASSERT_EQ(1u, posts.size());
    EXPECT_EQ("rulesChecked=", posts[0].body);
}

// A stop at each phase ends the run without a further wait; the period is
// longer than any test runs (and beyond 32 bits in milliseconds). A stop
// of the sub-client before its run ends it before anything is fetched; a
// stop during the module's evaluation keeps its post from going out; one
// during the post cuts it. A stop is no failure: no ERROR line, and once
// the module is initialised the run says that it was stopped.
enum class Phase { BeforeRun, ModuleCall, Post, Wait };

class StopPhases : public HostCheckRun, public ::testing::WithParamInterface<Phase> {
};

const std::string checkingStopped = "DarudaZudaduHostchecker.run: Host checking stopped";
const std::string postStopped =
    "CurlEasyWrapper.request: Operation was aborted by an application callback (#42) [stopped]";

TEST_P(StopPhases, EndTheRunWithoutAFailure)
{
    const Phase phase = GetParam();
    serveChecker("hostchecker_complete");
    const std::string release = scope.home() / "release";
    // The info's line comes as the post ends, just before the wait.
    z2test::GatewayReply reply = answer(R"({"continue": true, "info": "posted"})");
    if (phase == Phase::Post) {
        reply.hold = release;
    }
    gateway->route("/hostcheck", reply);
    if (phase == Phase::ModuleCall) {
        script("hold " + release + "\n");
    }
    z2test::HookedSubClients factory;
    if (phase == Phase::BeforeRun) {
        factory.created = [](ISubClient& subClient) { subClient.stop(); };
    }
    start(configuration(536870912), factory);
    switch (phase) {
    case Phase::BeforeRun:
        break;
    case Phase::ModuleCall:
        ASSERT_TRUE(z2test::eventually([&] { return countCalls("GetValidRules") == 1; }));
        break;
    case Phase::Post:
        ASSERT_TRUE(z2test::eventually([&] { return requestsTo("/hostcheck").size() == 1; }));
        break;
    case Phase::Wait:
        ASSERT_TRUE(z2test::eventually(
            [&] { return logged(LOG_TRACE, "DarudaZudaduHostchecker.sendResponse: posted"); }));
        break;
    }
    if (phase != Phase::BeforeRun) {
        client->stop();
    }
    if (phase == Phase::Post) {
        // A step of the transfer that was under way at the stop still takes
        // a reply that has come: the reply is released once the stop has
        // cut the post.
        EXPECT_TRUE(z2test::eventually([&] { return logged(LOG_TRACE, postStopped); }));
    }
    std::ofstream(release) << "go";
    if (phase == Phase::BeforeRun) {
        EXPECT_EQ((Calls{"dispatch 3", "status 4"}), finish());
        EXPECT_TRUE(moduleCalls().empty());
        EXPECT_TRUE(requestsTo("/files/module.zip").empty());
        EXPECT_EQ(Calls{}, lines(LOG_ERROR));
        EXPECT_FALSE(logged(LOG_TRACE, checkingStopped));
        return;
    }
    EXPECT_EQ((Calls{"dispatch 3", "status 2", "status 5", "status 4"}), finish());
    EXPECT_EQ(1u, countCalls("GetValidRules"));
    // The gateway's record: the post in flight at the stop at most.
    const bool posted = phase == Phase::Post || phase == Phase::Wait;
    EXPECT_EQ(posted ? 1u : 0u, requestsTo("/hostcheck").size());
    EXPECT_EQ("CloseHostCheckerDll", moduleCallNames().back());
    EXPECT_EQ(1u, countCalls("CloseHostCheckerDll"));
    EXPECT_EQ(Calls{}, lines(LOG_ERROR));
    EXPECT_TRUE(logged(LOG_TRACE, checkingStopped)) << ::testing::PrintToString(lines(LOG_TRACE));
    EXPECT_EQ(phase == Phase::Post, logged(LOG_TRACE, postStopped));
}

std::string phaseName(const ::testing::TestParamInfo<Phase>& info)
{
    static const char* const names[] = {"BeforeRun", "ModuleCall", "Post", "Wait"};
    return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(HostCheck, StopPhases,
                         ::testing::Values(Phase::BeforeRun, Phase::ModuleCall, Phase::Post, Phase::Wait),
                         phaseName);

TEST_F(HostCheckRun, WithoutDownloadsTheModuleComesFromTheCheckerDirectory)
{
    download = false;
    placeSignedModule("hostchecker_complete", "hostchecker/checker.so");
    gateway->route("/hostcheck", answer(R"({"continue": false})"));
    start(configuration(0));
    EXPECT_EQ((Calls{"dispatch 3", "status 2", "status 5", "status 4"}), finish());
    EXPECT_TRUE(requestsTo("/files/module.zip").empty());
    EXPECT_TRUE(
        logged(LOG_TRACE, "DarudaZudaduHostchecker.downloadDll: Not downloading dll according to configuration"));
    EXPECT_TRUE(logged(LOG_TRACE, "DarudaZudaduHostchecker.loadDll: Load macosx module"));
}

TEST_F(HostCheckRun, AModuleWithoutItsRulesFunctionEndsInAFatalError)
{
    serveChecker("hostchecker_norules");
    start(configuration(0));
    EXPECT_EQ((Calls{"dispatch 3", "status 2", "fatal error"}), finish());
    EXPECT_TRUE(moduleCalls().empty());
}

}  // namespace
