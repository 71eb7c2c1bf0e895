// Module loading and the two module wrappers, against the test modules:
// which exports are bound, what reaches the module, in which order, and how
// its texts come back.
#include "apps/darudazudadu/hostcheckerdllinstance.h"
#include "apps/darudazudadu/moduleloader.h"
#include "apps/darudazudadu/plugindllinstance.h"

#include "apps/darudazudadu/exceptions.h"
#include "tests/darudazudadu/fixture/modulekit.h"
#include "tests/support/logcapture.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace z2iveroded {
namespace {

// Built from pointer and length, so a zero byte inside a text would fail a comparison instead of
// cutting the text short.
std::string text(const String& s)
{
    return std::string(s.array(), s.length());
}

// The delegate is a plain function pointer without a context argument, so what it records has to
// live at namespace scope. The lock covers calls from whichever thread the module uses.
std::mutex delegateLock;
std::vector<std::string> delegateCalls;

// Fetches nothing: it notes the pair as "url -> destination" and reports success, which the module
// journals as the "true" at the end of its download line.
bool recordingDelegate(char* url, char* destination)
{
    std::lock_guard<std::mutex> guard(delegateLock);
    delegateCalls.push_back(std::string(url) + " -> " + destination);
    return true;
}

// Each test places its own copy of a module variant (one dlopen handle per
// path) and gives the module its own journal and script.
class ModuleTest : public testing::Test {
protected:
    ModuleTest()
        : m_journal("Z2_TEST_MODULE_JOURNAL", (m_home / "journal").c_str()),
          m_script("Z2_TEST_MODULE_SCRIPT", (m_home / "script").c_str())
    {
        // The list outlives a test, so calls left by an earlier one in the same process must go
        // first.
        std::lock_guard<std::mutex> guard(delegateLock);
        delegateCalls.clear();
    }

    // The file is named after the variant, so a test that loads two variants gets two paths and
    // two libraries.
    String place(const std::string& variant) const
    {
        z2test::placeModule(variant, m_home / ("modules/" + variant + ".so"));
        return m_home.at("modules/" + variant + ".so");
    }

    // Each line is a command and its arguments: "errors" and "rules" give the texts the module
    // answers with, "download" makes it call the delegate. The tests write it before they create
    // the module.
    void script(const std::string& lines) const { m_home.writeFile("script", lines); }

    // One entry per line, its fields separated by tabs. A journal without text gives an empty
    // list, which the failed loads rely on.
    std::vector<std::string> journal() const
    {
        std::vector<std::string> lines;
        std::istringstream in(m_home.readFile("journal"));
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    // Declared first because the two variables below are built from its path; members are
    // destroyed in reverse order, so the folder also outlasts them.
    z2test::TempHome m_home;
    z2test::ScopedEnv m_journal;
    z2test::ScopedEnv m_script;
};

// The values differ from one another, so a text handed to the wrong setter shows in the journal.
// Two certificate names show that the list is passed on one call at a time, in order.
PluginDllInstance::Settings tunnelSettings()
{
    PluginDllInstance::Settings settings;
    settings.login = "alice";
    settings.organization = "org";
    settings.hostname = "127.0.0.1:8443";
    settings.server = "srv";
    settings.suffix = "client-7";
    settings.ticket = "tkt";
    settings.sessionId = "sid";
    settings.certDirectory = "/home/a/.Nuvora/Plugin/PKIs/org/";
    settings.certFileName = "user.p12";
    settings.caFileName = "ca.pem";
    settings.certPassword = "pw";
    settings.serverCertificateNames.push_back("first.cn");
    settings.serverCertificateNames.push_back("second.cn");
    settings.delegate = &recordingDelegate;
    return settings;
}

TEST_F(ModuleTest, PluginIsCreatedConfiguredStartedPolledAndStoppedInOrder)
{
    script("errors [{\"type\":5,\"status\":\"up\"}]\ndownload /files/extra.bin /tmp/extra.bin\n");
    z2test::LogCapture capture;
    PluginDllInstance plugin(place("plugin_complete"), "9.1", "/plug/");
    // The scripted download runs inside DllStart2, so the delegate must have reached the module
    // before it: the journal has DllSetDownloadDelegate2 ahead of DllStart2 and the download after
    // it.
    plugin.start(tunnelSettings());
    EXPECT_EQ("[{\"type\":5,\"status\":\"up\"}]", text(plugin.getErrors()));
    EXPECT_EQ("module log", text(plugin.getLogs()));
    // The empty middle argument must still reach the module as an argument of its own, seen as two
    // tabs in a row in the journal.
    plugin.execute("a", "", "c");
    plugin.stop();

    // The whole journal is compared, so an extra, missing or swapped call fails. The first three
    // entries come from the constructor, and each text the module hands out is given back through
    // DllReleaseStr before the next call. The plugin is still alive here, so DllStop2 comes from
    // stop() and not from its destructor.
    EXPECT_EQ((std::vector<std::string>{
                  "DllCreatePluginFrontal",
                  "DllSetDllVersion2\t9.1",
                  "DllSetPluginDir2\t/plug/",
                  "DllSetLogin2\talice",
                  "DllSetOrganization2\torg",
                  "DllSetHostname2\t127.0.0.1:8443",
                  "DllSetServer2\tsrv",
                  "DllSetSuffix2\tclient-7",
                  "DllSetTicket2\ttkt",
                  "DllSetSessionId2\tsid",
                  "DllSetCertDirectory2\t/home/a/.Nuvora/Plugin/PKIs/org/",
                  "DllSetCertFileName2\tuser.p12",
                  "DllSetCaFileName2\tca.pem",
                  "DllSetCertPassword2\tpw",
                  "DllSetDownloadDelegate2\tdelegate",
                  "DllAddSslServerCertificateName\tfirst.cn",
                  "DllAddSslServerCertificateName\tsecond.cn",
                  "DllStart2",
                  "download\t/files/extra.bin\t/tmp/extra.bin\ttrue",
                  "DllGetErrors2",
                  "DllReleaseStr\t[{\"type\":5,\"status\":\"up\"}]",
                  "DllGetLogs2",
                  "DllReleaseStr\tmodule log",
                  "DllExecute2\ta\t\tc",
                  "DllStop2",
              }),
              journal());
    EXPECT_EQ(std::vector<std::string>{"/files/extra.bin -> /tmp/extra.bin"}, delegateCalls);
    EXPECT_EQ(std::vector<std::string>{}, capture.errors());
}

TEST_F(ModuleTest, ProxyLineJoinsSevenFields)
{
    struct Case {
        bool enabled;
        Proxy proxy;
        const char* line;
    };
    // A proxy of type "no" still has its credentials written: u, p and d fill fields four to six.
    Proxy withCredentials;
    withCredentials.getCredentials() = Credentials("u", "p", "d");
    Proxy socks(Proxy::SOCKS5, "127.0.0.1:1080");
    socks.getCredentials() = Credentials("u", "", "");
    // The fields are the enabled flag, type, address, three credentials and "save:no". Empty ones
    // keep their bars, so the default proxy gives "1|no|||||save:no". A disabled proxy changes
    // only the flag: the socks line starts with 0 but still holds its type and address.
    const Case cases[] = {
        {true, Proxy(), "1|no|||||save:no"},
        {true, withCredentials, "1|no||u|p|d|save:no"},
        {false, socks, "0|socks5|127.0.0.1:1080|u|||save:no"},
    };
    PluginDllInstance plugin(place("plugin_complete"), "1", "/p/");
    for (const Case& c : cases) {
        plugin.setProxy(c.enabled, c.proxy);
    }
    const std::vector<std::string> lines = journal();
    // Three entries from the constructor (create, version, folder) and one per case, hence the
    // offset of 3 below.
    ASSERT_EQ(6u, lines.size());
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(std::string("DllSetProxy2\t") + cases[i].line, lines[3 + i]);
    }
}

TEST_F(ModuleTest, PluginWithoutOptionalExportsLoadsWithoutTheirFeatures)
{
    // Starts before the constructor, since the missing exports are reported while it runs.
    z2test::LogCapture capture;
    PluginDllInstance plugin(place("plugin_nooptional"), "1", "/p/");
    const std::vector<std::string> lines = capture.errors();
    // Each missing optional export gives two lines: the loader's, with the system's reason, then
    // the wrapper's, naming the feature that is lost.
    ASSERT_EQ(4u, lines.size());
    // A find result of 0 means the line starts with this text. What follows is the dynamic
    // linker's wording, of which only "undefined symbol" is checked.
    EXPECT_EQ(0u, lines[0].find("ModuleLoader.ModuleLoader: Unable to load \"LaunchSafeResource\": ")) << lines[0];
    EXPECT_NE(std::string::npos, lines[0].find("undefined symbol")) << lines[0];
    EXPECT_EQ("PluginDllInstance.PluginDllInstance: LaunchSafeResource missing. LaunchSafeResource disabled", lines[1]);
    EXPECT_EQ(0u, lines[2].find("ModuleLoader.ModuleLoader: Unable to load \"DllAddSslServerCertificateName\": "))
        << lines[2];
    EXPECT_EQ("PluginDllInstance.PluginDllInstance: DllAddSslServerCertificateName missing. SSL server certificate "
              "name verification disabled",
              lines[3]);

    plugin.start(tunnelSettings());
    // Without the export the call still hands over the delegate, but no launch follows, so the
    // delegate entry is the last in the journal.
    plugin.LaunchSafeResource(3, "svc", &recordingDelegate);
    const std::vector<std::string> calls = journal();
    // Guards the indexes below: with fewer than three entries, size() - 3 would wrap round, as it
    // is unsigned.
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ("DllSetDownloadDelegate2\tdelegate", calls[calls.size() - 3]);
    // The settings hold two certificate names, yet nothing stands between the delegate and
    // DllStart2: the names are skipped when their export is missing.
    EXPECT_EQ("DllStart2", calls[calls.size() - 2]);
    EXPECT_EQ("DllSetDownloadDelegate2\tdelegate", calls.back());
}

TEST_F(ModuleTest, LaunchSetsTheDelegateThenLaunches)
{
    script("download /r.bin /d/r.bin\n");
    PluginDllInstance plugin(place("plugin_complete"), "1", "/p/");
    plugin.LaunchSafeResource(-2, "remote desktop", &recordingDelegate);
    const std::vector<std::string> lines = journal();
    // Three constructor entries, then the delegate, the launch and the download. The module
    // downloads as part of the launch, so setting the delegate afterwards would be too late.
    ASSERT_EQ(6u, lines.size());
    EXPECT_EQ("DllSetDownloadDelegate2\tdelegate", lines[3]);
    EXPECT_EQ("LaunchSafeResource\t-2\tremote desktop", lines[4]);
    EXPECT_EQ("download\t/r.bin\t/d/r.bin\ttrue", lines[5]);
}

TEST_F(ModuleTest, NullTextsFromTheModuleReadAsEmptyAndAreNotReleased)
{
    PluginDllInstance plugin(place("plugin_nulltexts"), "1", "/p/");
    EXPECT_EQ("", text(plugin.getErrors()));
    EXPECT_EQ("", text(plugin.getLogs()));
    HostCheckerDllInstance checker(place("hostchecker_nulltexts"));
    EXPECT_EQ("", text(checker.getValidRules("request")));
    // Both modules write to the same journal, as they share the environment variable, so this one
    // loop covers the plugin and the host checker.
    for (const std::string& line : journal()) {
        EXPECT_EQ(std::string::npos, line.find("DllReleaseStr")) << line;
    }
}

TEST_F(ModuleTest, PluginThatCreatesNoInstanceIsRefused)
{
    z2test::LogCapture capture;
    EXPECT_THROW(PluginDllInstance(place("plugin_nullinstance"), "1", "/p/"), EPluginDllInstance);
    EXPECT_EQ(std::vector<std::string>{"PluginDllInstance.PluginDllInstance: Unable to create dll instance !"},
              capture.errors());
    // Creation is the only call: the constructor throws before it passes the version or folder to
    // an instance that does not exist.
    EXPECT_EQ(std::vector<std::string>{"DllCreatePluginFrontal"}, journal());
}

struct LoadFailure {
    const char* description;
    const char* variant;  // null: a path that holds no library
    const char* missing;  // the quoted name in the ERROR line; null: the path
    // Picks the wrapper that loads the module: HostCheckerDllInstance if true, else
    // PluginDllInstance.
    bool hostChecker;
};

class UnloadableModule : public ModuleTest, public testing::WithParamInterface<LoadFailure> {
};

TEST_P(UnloadableModule, FailsWithTheNameInItsErrorLine)
{
    const LoadFailure& failure = GetParam();
    String path = m_home.at("modules/not-a-library.so");
    if (failure.variant != nullptr) {
        path = place(failure.variant);
    } else {
        // The file exists but is no shared object, so the loader refuses its content;
        // MissingLibraryIsRefused covers a path with no file.
        m_home.writeFile("modules/not-a-library.so", "not a shared object");
    }
    z2test::LogCapture capture;
    if (failure.hostChecker) {
        EXPECT_THROW(HostCheckerDllInstance checker(path), EModuleLoader);
    } else {
        EXPECT_THROW(PluginDllInstance plugin(path, "1", "/p/"), EModuleLoader);
    }
    const std::string quoted = failure.missing != nullptr ? failure.missing : text(path);
    const std::vector<std::string> lines = capture.errors();
    // A missing required export ends the load with one line and an exception, unlike an optional
    // one, after which the wrapper adds its own line and carries on.
    ASSERT_EQ(1u, lines.size());
    const std::string prefix = "ModuleLoader.ModuleLoader: Unable to load \"" + quoted + "\": ";
    EXPECT_EQ(0u, lines[0].find(prefix)) << lines[0];
    // The prefix ends in a colon and a space, so a line no longer than that would carry no reason.
    EXPECT_LT(prefix.size(), lines[0].size()) << "the system's reason is missing";
    // No function of the module runs before the required exports are bound, even where the library
    // itself could be opened.
    EXPECT_EQ(std::vector<std::string>{}, journal());
}

// The description becomes part of the test's name, where GoogleTest takes only letters, digits and
// underscores, so it is written without spaces.
INSTANTIATE_TEST_SUITE_P(
    Modules, UnloadableModule,
    testing::Values(LoadFailure{"PluginWithoutReleaseStr", "plugin_norelease", "DllReleaseStr", false},
                    LoadFailure{"HostCheckerWithoutGetValidRules", "hostchecker_norules", "GetValidRules", true},
                    LoadFailure{"NotALibrary", nullptr, nullptr, false},
                    LoadFailure{"NotALibraryForTheHostChecker", nullptr, nullptr, true}),
    [](const testing::TestParamInfo<LoadFailure>& info) { return std::string(info.param.description); });

TEST_F(ModuleTest, MissingLibraryIsRefused)
{
    z2test::LogCapture capture;
    EXPECT_THROW(ModuleLoader loader(m_home.at("absent.so")), EModuleLoader);
    const std::vector<std::string> lines = capture.errors();
    ASSERT_EQ(1u, lines.size());
    // The path appears twice: quoted by the loader, then at the start of the system's own message.
    EXPECT_EQ("ModuleLoader.ModuleLoader: Unable to load \"" + (m_home / "absent.so") + "\": " + (m_home / "absent.so") +
                  ": cannot open shared object file: No such file or directory",
              lines[0]);
}

TEST_F(ModuleTest, HostCheckerIsStartedAskedForRulesAndClosed)
{
    script("rules rule1=ok;rule2=ko\n");
    HostCheckerDllInstance checker(place("hostchecker_complete"));
    checker.start("/hc/", "host.lan", "fr");
    EXPECT_EQ("rule1=ok;rule2=ko", text(checker.getValidRules("check=all")));
    // Asking the same again must reach the module again: the journal holds two GetValidRules
    // entries, so an answer kept from the first call would fail the test.
    EXPECT_EQ("rule1=ok;rule2=ko", text(checker.getValidRules("check=all")));
    checker.stop();
    // The module's init function takes five texts, of which start() fills the last three; the
    // first two arrive empty. No DllReleaseStr follows the rules, unlike the plugin's texts.
    EXPECT_EQ((std::vector<std::string>{
                  "InitHostCheckerDll\t\t\t/hc/\thost.lan\tfr",
                  "GetValidRules\tcheck=all",
                  "GetValidRules\tcheck=all",
                  "CloseHostCheckerDll",
              }),
              journal());
}

}  // namespace
}  // namespace z2iveroded
