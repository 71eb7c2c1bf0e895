// The controller against a gateway whose texts try to forge the client's
// log: each hostile text (logreadback.h) comes as the mediation envelope's
// exception, which the client logs as an ERROR line, and as the module's
// signature file, a document the XML parser refuses and quotes in a TRACE
// line. Each case runs in a child process (childrun.h), whose log file is
// its own: once the client has routed its log to its file, the TRACE lines
// go to that file afresh, the ERROR lines to standard output, and both are
// read back.
#include "apps/darudazudadu/client.h"

#include "libs/xml/excerpt.h"
#include "tests/darudazudadu/childrun.h"
#include "tests/darudazudadu/subclienttest.h"
#include "tests/support/logreadback.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <tuple>

using namespace z2iveroded;

namespace {

using z2test::HostileText;

class ForgeryRun;

struct GatewayText {
    const char* name;
    // Has the gateway send the text where it reaches the log.
    std::function<void(ForgeryRun&, const std::string&)> serve;
    // The line's label, class and method, and the start of its text.
    const char* origin;
    // What the line's text holds after the origin.
    std::function<std::string(const std::string&)> logged;
};

void PrintTo(const GatewayText& text, std::ostream* out)
{
    *out << text.name;
}

class ForgeryRun : public z2test::SubClientRun,
                   public ::testing::WithParamInterface<std::tuple<GatewayText, HostileText>> {
public:
    using SubClientRun::gateway;
    using SubClientRun::scope;
    using SubClientRun::start;

    // The client has routed its log to its file: the ERROR lines go to
    // standard output from here on.
    void configure(DarudaZudadu&) override
    {
        readBack.emplace(scope.home().path(), DarudaZudadu::logPath,
                         std::initializer_list<LogCategory>{LOG_TRACE, LOG_DEBUG, LOG_ASSERT});
    }

    std::optional<z2test::LogReadBack> readBack;
};

// A JSON string of the bytes: quotes, backslashes and controls escaped,
// every other byte as it is (the gateway sends the body's bytes).
std::string jsonString(const std::string& bytes)
{
    std::string out = "\"";
    for (const char c : bytes) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned int>(static_cast<unsigned char>(c)));
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// The reply of the file's bytes.
z2test::GatewayReply fileReply(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
    z2test::GatewayReply reply;
    reply.file = path;
    return reply;
}

const std::string noTunnel = R"({"success": true, "result": {"type": "plugindllnotunnel", "orgname": "org",
    "service": "svc", "clientid": "cid", "safetype": 3, "pluginDlls": {"mac": {"filename": "module.zip",
    "urlpath": "/files/", "pattern": "module.so", "version": "1.0"}}}})";

const GatewayText gatewayTexts[] = {
    {"mediation exception",
     [](ForgeryRun& run, const std::string& text) {
         run.start(fileReply(run.scope.home() / "mediation.json",
                             R"({"success": false, "code": 3, "exception": )" + jsonString(text) + "}"),
                   SubClientFactory::builtIn());
     },
     "ERROR DarudaZudadu.main ", [](const std::string& text) { return text; }},
    {"signature file",
     [](ForgeryRun& run, const std::string& text) {
         const std::string stage = run.scope.home() / "stage";
         z2test::placeModule("plugin_complete", stage + "/module.so");
         std::ofstream(stage + "/module.so.sig", std::ios::binary) << "<dll>" + text;
         z2test::packModule(stage + "/module.so", stage + "/module.zip");
         z2test::GatewayReply archive;
         archive.file = stage + "/module.zip";
         run.gateway->route("/files/module.zip", archive);
         run.start(noTunnel);
     },
     "TRACE xml.Element.fromXml ",
     [](const std::string& text) {
         const String excerpt = xml::detail::excerpt("no tag found: ", z2test::owned("<dll>" + text), 5);
         return z2test::text(excerpt);
     }},
};

TEST_P(ForgeryRun, WritesEachCallAsOneLine)
{
    if (!z2test::runsHere(z2test::ChildUser::Same)) {
        z2test::runInChild(z2test::ChildUser::Same);
        return;
    }
    const GatewayText& path = std::get<0>(GetParam());
    const std::string& text = std::get<1>(GetParam()).text;
    logToFiles();
    path.serve(*this, text);
    const bool ended = z2test::waitForEnd(*client, std::chrono::seconds(60));
    ASSERT_TRUE(readBack);
    const z2test::LogReadBack::Lines lines = readBack->finish();
    EXPECT_TRUE(ended);
    const std::vector<std::string> calls = notify.calls();
    EXPECT_TRUE(!calls.empty() && calls.back() == "fatal error") << ::testing::PrintToString(calls);
    lines.expectOneLinePerCall();
    const std::vector<std::string> texts = lines.texts(path.origin);
    ASSERT_EQ(1u, texts.size());
    EXPECT_TRUE(z2test::readsBackAs(texts[0], path.logged(text))) << texts[0].substr(0, 200);
}

INSTANTIATE_TEST_SUITE_P(Gateways, ForgeryRun,
                         ::testing::Combine(::testing::ValuesIn(gatewayTexts),
                                            ::testing::ValuesIn(z2test::hostileTexts())),
                         [](const ::testing::TestParamInfo<std::tuple<GatewayText, HostileText>>& info) {
                             std::string name = std::get<0>(info.param).name;
                             for (char& c : name) {
                                 c = c == ' ' ? '_' : c;
                             }
                             return name + "_" + z2test::testName(std::get<1>(info.param));
                         });

}  // namespace
