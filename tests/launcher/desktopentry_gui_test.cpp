// The installation and its desktop entry: an installed tree in the test's
// folder, the client program swapped for the stand-in, the entry registered
// with update-desktop-database, and a URL of the scheme opened the way
// desktops open it.
#include "tests/launcher/launcherfixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace z2launchertest;
namespace fs = std::filesystem;

class DesktopEntryTest : public LauncherFixture {
protected:
    // Installs the programs and the entry under the prefix, with the
    // stand-in in place of the client; true when every step worked.
    bool installUnder(const std::string& prefix)
    {
        auto install = run({Z2_CMAKE_COMMAND, "-DCMAKE_INSTALL_PREFIX=" + prefix, "-P", Z2_GUI_INSTALL_SCRIPT});
        if (!install->waitForEnd() || install->exitCode() != 0) {
            return false;
        }
        // Both programs, with the client's pictures and catalogs where it
        // looks for them beside itself.
        const std::string app = prefix + "/lib/darudazudadu/";
        for (const char* file : {"DarudaZudadu", "DarudaZudaduExecutable", "share/img/vpn.png",
                                 "share/icons/nuvoralogo-16.png", "lang/en/darudazudadu.mo", "lang/fr/darudazudadu.mo",
                                 "lang/de/darudazudadu.mo", "lang/es/darudazudadu.mo"}) {
            if (!fs::is_regular_file(app + file)) {
                ADD_FAILURE() << "not installed: " << app + file;
                return false;
            }
        }
        copyProgram(Z2_STANDIN_CLIENT, prefix + "/lib/darudazudadu/" + clientName);
        auto database = run({"update-desktop-database", prefix + "/share/applications"});
        return database->waitForEnd() && database->exitCode() == 0;
    }

    // An environment that knows only this installation's applications and
    // names no desktop, so that the openers use the shared database.
    void onlyApplicationsOf(const std::string& prefix)
    {
        setEnv("XDG_DATA_DIRS", (prefix + "/share").c_str());
        setEnv("XDG_DATA_HOME", path("data").c_str());
        setEnv("XDG_CONFIG_HOME", path("config").c_str());
        for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"}) {
            setEnv(name, nullptr);
        }
    }
};

struct OpenerCase {
    const char* description;
    const char* prefix;  // below the test's folder
    std::vector<std::string> opener;
};

TEST_F(DesktopEntryTest, OpenedUrlReachesOneClientThroughTheLauncher)
{
    // xdg-open without a known desktop splits the Exec line on blanks, so
    // a plain path must stay unquoted; GLib's opener follows the quoting
    // rules that a path with reserved characters needs.
    const OpenerCase cases[] = {
        {"plain prefix, xdg-open", "usr", {"xdg-open"}},
        {"prefix with reserved characters, gio", "opt/my apps $HOME \"q\"", {"gio", "open"}},
    };
    const std::string url = "darudazudadu://user@127.0.0.1:8443/start?lang=en&x=$(false)";
    for (const OpenerCase& c : cases) {
        SCOPED_TRACE(c.description);
        const std::string prefix = path(c.prefix);
        ASSERT_TRUE(installUnder(prefix)) << log();
        const std::string entry = prefix + "/share/applications/darudazudadu.desktop";
        auto validate = run({"desktop-file-validate", entry});
        ASSERT_TRUE(validate->waitForEnd());
        EXPECT_EQ(validate->exitCode(), 0) << log();

        onlyApplicationsOf(prefix);
        std::vector<std::string> open = c.opener;
        open.push_back(url);
        auto opener = run(open);
        const std::vector<ClientRecord> clients = waitForRecords(1);
        ASSERT_EQ(clients.size(), 1u) << log();
        ASSERT_EQ(clients[0].args.size(), 3u);
        EXPECT_EQ(clients[0].args[0], prefix + "/lib/darudazudadu/" + clientName);
        EXPECT_EQ(clients[0].args[1], "--");
        EXPECT_EQ(clients[0].args[2], url);

        // The launcher, the client's parent, ends on its own.
        const std::string launcher = "/proc/" + std::to_string(clients[0].ppid);
        const auto deadline = Clock::now() + milliseconds(20000);
        while (fs::exists(launcher) && Clock::now() < deadline) {
            sleepFor(milliseconds(20));
        }
        EXPECT_FALSE(fs::exists(launcher));
        EXPECT_TRUE(opener->waitForEnd());
        fs::remove_all(records());
        fs::create_directories(records());
    }
}

}  // namespace
