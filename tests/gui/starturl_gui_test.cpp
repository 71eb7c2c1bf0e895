// The start URL is the first hostile input: any web page can open one and
// any program can start the launcher or the client with a command line of
// its own. Through the real launcher and client, against test gateways on
// 127.0.0.1 and ::1 that record each request's head as it came: no
// argument is read as an option (no module is loaded, every URL gets its
// client), a URL goes to the one host it names with its identity whole as
// the cookie's value or not at all, and every URL that cannot be served
// ends with one ERROR line and the connection-error dialog, never an
// unhandled exception or the about box.
#include "apps/darudazudadu/clientlocalconfiguration.h"
#include "tests/darudazudadu/controllertest.h"
#include "tests/darudazudadu/gateway/testgateway.h"
#include "tests/gui/clientprogram.h"
#include "tests/gui/harness.h"
#include "tests/gui/xwindows.h"
#include "tests/support/childrerun.h"
#include "tests/support/logreadback.h"

#include <gtest/gtest.h>
#include <wx/filename.h>
#include <wx/stdpaths.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

const char* const endOfTheRun = "The test gateway ends the run";

// The client program as the test program's build has it.
std::string clientPath()
{
    return (wxFileName(wxStandardPaths::Get().GetExecutablePath()).GetPath() + "/darudazudadu").utf8_string();
}

// "Class.method text" of each ERROR line of the client's log, its text as
// the log escaped it.
std::vector<std::string> loggedErrors()
{
    std::vector<std::string> errors;
    std::istringstream lines(z2test::fileText(z2guitest::ClientProgram::logPath));
    for (std::string line; std::getline(lines, line);) {
        const std::string::size_type thread = line.find("] ");
        if (thread != std::string::npos && line.compare(thread + 2, 6, "ERROR ") == 0) {
            errors.push_back(line.substr(thread + 8));
        }
    }
    return errors;
}

// True when the logged line ("Class.method text") is the expected one, its
// text whole or cut by the log's bound.
bool isLine(const std::string& logged, const std::string& origin, const std::string& text)
{
    return logged.compare(0, origin.size() + 1, origin + " ") == 0 &&
           z2test::readsBackAs(logged.substr(origin.size() + 1), text);
}

// The Cookie lines of a request head, each without its line end.
std::vector<std::string> cookieLines(const std::string& head)
{
    std::vector<std::string> found;
    std::string::size_type start = 0;
    for (std::string::size_type end; (end = head.find("\r\n", start)) != std::string::npos; start = end + 2) {
        const std::string line = head.substr(start, end - start);
        std::string name = line.substr(0, line.find(':'));
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        if (name == "cookie") {
            found.push_back(line);
        }
    }
    return found;
}

// Whether the process shows a window with the title (30 s at most).
bool showsWindow(pid_t pid, const std::string& title)
{
    return z2guitest::pumpUntil([&] {
        const std::vector<std::string> titles = z2guitest::windowTitlesOf(pid);
        return std::find(titles.begin(), titles.end(), title) != titles.end();
    });
}

// Two gateways that end every run with a failure envelope, and settings in
// the test's HOME in which the user trusts their certificates; the
// launcher in a folder of the test's own beside the client program, as an
// installation has them.
class StartUrlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* folder : {"v4", "v6", "app"}) {
            ::mkdir((scope.home() / folder).c_str(), 0700);
        }
        v4.reset(new z2test::TestGateway(scope.home() / "v4"));
        v6.reset(new z2test::TestGateway(scope.home() / "v6", "::1"));
        const z2test::GatewayReply failure =
            z2test::reply(200, std::string(R"({"success": false, "exception": ")") + endOfTheRun + "\"}");
        v4->route("/m", failure);
        v6->route("/m", failure);
        ::mkdir(scope.data("").c_str(), 0700);
        z2iveroded::ClientLocalConfiguration settings;
        z2iveroded::List<z2iveroded::String> exemptions("domains");
        exemptions.push_back(owned(v4->authority()));
        exemptions.push_back(owned(v6->authority()));
        settings.setSslCertIgnoreDomains(exemptions);
        settings.save(owned(scope.data("darudazudadu.xml")));

        launcher = scope.home() / "app/DarudaZudadu";
        std::ifstream from(Z2_LAUNCHER_PROGRAM, std::ios::binary);
        std::ofstream(launcher, std::ios::binary) << from.rdbuf();
        ::chmod(launcher.c_str(), 0700);
        ASSERT_EQ(0, ::symlink(clientPath().c_str(), (scope.home() / "app/DarudaZudaduExecutable").c_str()));
        std::ofstream(scope.home() / "lsan.supp") << z2guitest::desktopLeakSuppressions();
    }

    static z2iveroded::String owned(const std::string& text) { return z2iveroded::String(text.c_str()).clone(); }

    // Starts the launcher with the arguments; its output goes to
    // launcher.out.
    std::unique_ptr<z2test::ChildProcess> startLauncher(const std::vector<std::string>& arguments) const
    {
        ::unlink(z2guitest::ClientProgram::logPath);
        const z2test::ScopedEnv leaks("LSAN_OPTIONS", ("suppressions=" + scope.home() / "lsan.supp").c_str());
        std::vector<std::string> command{launcher};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return std::make_unique<z2test::ChildProcess>(command, scope.home() / "launcher.out");
    }

    z2test::ControllerScope scope;
    std::unique_ptr<z2test::TestGateway> v4;
    std::unique_ptr<z2test::TestGateway> v6;
    std::string launcher;
};

// The lines of the client's output that refuse an argument.
std::vector<std::string> refusals(const std::string& output)
{
    std::vector<std::string> found;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line.compare(0, 24, "DarudaZudaduExecutable: ") == 0) {
            found.push_back(line);
        }
    }
    return found;
}

// The client takes one URL and no option: an option, its toolkit's or any
// other, is refused with a line and loads or changes nothing, and so is a
// second URL; after "--" every argument is a URL, whatever it begins with,
// which the run judges.
TEST_F(StartUrlTest, ClientRefusesEveryOptionAndServesItsUrl)
{
    const std::string mark = scope.home() / "module-loaded";
    const z2test::ScopedEnv marking("Z2_MODULE_MARK", mark.c_str());
    const std::string module = std::string("--gtk-module=") + Z2_MARKER_MODULE;
    const std::string url = "darudazudadu://alice@" + v4->authority() + "/m";
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        // The URL that the client serves.
        std::string url;
        std::vector<std::string> refused;
        std::string error;
    };
    const Case cases[] = {
        {"options and a second URL",
         {module, "--display=:77", url, "--", "darudazudadu://bob@" + v4->authority() + "/m"},
         url,
         {"DarudaZudaduExecutable: refused \"" + module + "\": the program takes no option",
          "DarudaZudaduExecutable: refused \"--display=:77\": the program takes no option",
          "DarudaZudaduExecutable: refused \"darudazudadu://bob@" + v4->authority() +
              "/m\": the program serves one URL"},
         std::string("DarudaZudadu.main ") + endOfTheRun},
        {"an option after the end of the options", {"--", module}, module, {},
         "StartUrl.read Start URL refused, the URL names no host: " + module},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No blank: the path goes into LSAN_OPTIONS.
        const std::string folder = scope.home() / ("start" + std::to_string(&c - cases));
        ::mkdir(folder.c_str(), 0700);
        const size_t before = v4->journal().size();
        z2guitest::ClientProgram client(c.url, folder, c.arguments);
        EXPECT_TRUE(showsWindow(client.pid(), "Error")) << z2test::fileText(folder + "/client.out");
        EXPECT_EQ(c.refused, refusals(z2test::fileText(folder + "/client.out")));
        EXPECT_NE(0, ::access(mark.c_str(), F_OK)) << "the module was loaded";
        EXPECT_EQ(std::vector<std::string>{c.error}, loggedErrors());
        const std::vector<z2test::GatewayRequest> requests = v4->journal();
        ASSERT_EQ(before + (c.url == url ? 1 : 0), requests.size());
        if (c.url == url) {
            EXPECT_EQ(std::vector<std::string>{"Cookie: Nuvora-Id=alice"}, cookieLines(requests.back().head));
        }
        client.signal(SIGTERM);
        EXPECT_EQ(0, client.waitForExit(30s));
    }
}

struct HostileUrl {
    const char* name;
    // Built from the authorities of the gateways on 127.0.0.1 and ::1.
    std::string (*url)(const std::string& v4, const std::string& v6);
    // The Cookie line of the one request that it gives; none: it gives none.
    std::optional<std::string> cookie;
    // The one ERROR line: "Class.method", and its text before the log
    // escapes it, the authority of the gateway on 127.0.0.1 in place of
    // "{v4}".
    std::string origin;
    std::string error;
};

void PrintTo(const HostileUrl& hostile, std::ostream* out)
{
    *out << hostile.name;
}

const std::string identityRefused =
    "Start URL refused, the user name holds a byte that a cookie value cannot hold: darudazudadu://***@{v4}/m";
const std::string controlRefused = "Start URL refused, the URL holds a control character: darudazudadu://***@{v4}";

const HostileUrl hostileUrls[] = {
    {"Semicolon", [](const std::string& v4, const std::string&) { return "darudazudadu://alice;Nuvora-Session=forged@" + v4 + "/m"; },
     std::nullopt, "StartUrl.read", identityRefused},
    {"Comma", [](const std::string& v4, const std::string&) { return "darudazudadu://alice,Nuvora-Session=forged@" + v4 + "/m"; },
     std::nullopt, "StartUrl.read", identityRefused},
    {"Space", [](const std::string& v4, const std::string&) { return "darudazudadu://alice Nuvora-Session=forged@" + v4 + "/m"; },
     std::nullopt, "StartUrl.read", identityRefused},
    {"Tab", [](const std::string& v4, const std::string&) { return "darudazudadu://alice\tNuvora-Session=forged@" + v4 + "/m"; },
     std::nullopt, "StartUrl.read", controlRefused + "/m"},
    {"CrLf", [](const std::string& v4, const std::string&) { return "darudazudadu://alice\r\nX-Injected: 1@" + v4 + "/m"; },
     std::nullopt, "StartUrl.read", controlRefused + "/m"},
    {"EightKibibytes", [](const std::string& v4, const std::string&) { return "darudazudadu://" + std::string(8192, 'a') + "@" + v4 + "/m"; },
     std::nullopt, "StartUrl.read", "Start URL refused, the user name and the URL are too long to be sent whole: darudazudadu://***@{v4}/m"},
    {"TwoAts", [](const std::string& v4, const std::string& v6) { return "darudazudadu://evil@" + v6 + "@" + v4 + "/m"; },
     std::nullopt, "StartUrl.read", "Start URL refused, the URL's authority holds more than one \"@\": darudazudadu://***@{v4}/m"},
    {"Ipv6", [](const std::string&, const std::string& v6) { return "darudazudadu://alice@" + v6 + "/m"; },
     "Cookie: Nuvora-Id=alice", "DarudaZudadu.main", endOfTheRun},
    {"LongIdentityWhole", [](const std::string& v4, const std::string&) { return "darudazudadu://" + std::string(6000, 'a') + "@" + v4 + "/m"; },
     "Cookie: Nuvora-Id=" + std::string(6000, 'a'), "DarudaZudadu.main", endOfTheRun},
    {"LineFeedInTheFragment", [](const std::string& v4, const std::string&) { return "darudazudadu://alice@" + v4 + "/caf\xc3\xa9#a\nb"; },
     std::nullopt, "StartUrl.read", controlRefused + "/caf\xc3\xa9#a\nb"},
    {"EscapeInTheFragment", [](const std::string& v4, const std::string&) { return "darudazudadu://alice@" + v4 + "/m#\x1b[31m"; },
     std::nullopt, "StartUrl.read", controlRefused + "/m#\x1b[31m"},
    {"NotUtf8", [](const std::string& v4, const std::string&) { return "darudazudadu://alice@" + v4 + "/caf\xe9"; },
     std::nullopt, "StartUrl.read", "Start URL refused, the URL is not UTF-8 text: darudazudadu://***@{v4}/caf\xe9"},
};

class HostileStartUrl : public StartUrlTest, public ::testing::WithParamInterface<HostileUrl> {};

// The client that the launcher starts for the URL contacts the host it
// names or none, and ends in the connection-error dialog ("Error") or the
// failure box of the gateway's reply (also "Error"), after the one ERROR
// line; SIGTERM then ends it as Quit does, and the launcher after it.
TEST_P(HostileStartUrl, GivesOneRequestWithTheWholeIdentityOrNoneAndSaysWhy)
{
    const HostileUrl& hostile = GetParam();
    const std::string url = hostile.url(v4->authority(), v6->authority());
    const std::unique_ptr<z2test::ChildProcess> run = startLauncher({url});
    const pid_t client = z2test::firstChildOf(run->pid(), 30s);
    ASSERT_GT(client, 0) << z2test::fileText(scope.home() / "launcher.out");
    EXPECT_TRUE(showsWindow(client, "Error")) << ::testing::PrintToString(z2guitest::windowTitlesOf(client));

    std::vector<z2test::GatewayRequest> requests = v4->journal();
    const std::vector<z2test::GatewayRequest> v6Requests = v6->journal();
    requests.insert(requests.end(), v6Requests.begin(), v6Requests.end());
    if (hostile.cookie) {
        ASSERT_EQ(1u, requests.size());
        EXPECT_EQ("/m?clientversion=8.9.0.33", requests[0].target);
        EXPECT_EQ(std::vector<std::string>{*hostile.cookie}, cookieLines(requests[0].head));
    } else {
        EXPECT_TRUE(requests.empty()) << requests.front().head;
    }
    std::string error = hostile.error;
    const std::string::size_type slot = error.find("{v4}");
    if (slot != std::string::npos) {
        error.replace(slot, 4, v4->authority());
    }
    const std::vector<std::string> errors = loggedErrors();
    ASSERT_EQ(1u, errors.size()) << ::testing::PrintToString(errors);
    EXPECT_TRUE(isLine(errors[0], hostile.origin, error)) << errors[0];

    ::kill(client, SIGTERM);
    EXPECT_EQ(0, run->waitForExit(30s)) << z2test::fileText(scope.home() / "launcher.out");
    EXPECT_NE(std::string::npos,
              z2test::fileText(z2guitest::ClientProgram::logPath).find("Quitting on signal 15\n"));
}

INSTANTIATE_TEST_SUITE_P(Urls, HostileStartUrl, ::testing::ValuesIn(hostileUrls),
                         [](const ::testing::TestParamInfo<HostileUrl>& info) { return std::string(info.param.name); });

}  // namespace
