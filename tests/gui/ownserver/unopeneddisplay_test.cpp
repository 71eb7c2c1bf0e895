// A display that the client cannot open is an error that it names, not a
// crash: one line on the standard error that names the display and why,
// and its own status, before the desktop toolkit starts. Each case starts
// the client with the environment of such a session: an X display where
// nothing answers (a loopback port held bound, on which nobody listens), an
// X server of the test's own that refuses it (a cookie that is not the
// server's, or none), neither display named, a Wayland display where no
// compositor answers.
#include "apps/darudazudadu/gui/displaystart.h"
#include "tests/gui/clientprogram.h"
#include "tests/support/childrerun.h"
#include "tests/support/loopback.h"
#include "tests/support/tempdir.h"
#include "tests/support/xserver.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <list>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;

// An X authority file with one cookie for the display.
void writeCookie(const std::string& file, const std::string& display, const std::string& cookie)
{
    z2test::ChildProcess xauth({"xauth", "-f", file, "add", display, ".", cookie});
    ASSERT_EQ(xauth.waitForExit(30s), 0) << "xauth failed";
}

struct Session {
    std::vector<std::pair<std::string, std::string>> set;
    std::vector<std::string> unset;
};

TEST(UnopenedDisplay, IsOneLineThatNamesItAndAStatus)
{
    z2test::TempHome home;
    // An X display on loopback that nothing answers: its port held.
    int port = 0;
    const int held = z2test::bindLoopback(SOCK_STREAM, port);
    ASSERT_GT(port, 6000);
    const std::string silent = "127.0.0.1:" + std::to_string(port - 6000);
    // An X server that takes one cookie, which the client has not.
    const std::string serverCookies = home / "server.auth";
    writeCookie(serverCookies, ":0", "00112233445566778899aabbccddeeff");
    ASSERT_FALSE(HasFatalFailure());
    const z2test::XServer guarded(
        {"Xvfb", "-auth", serverCookies, "-screen", "0", "640x480x24", "-nolisten", "tcp", "-noreset"});
    const std::string wrongCookie = home / "wrong.auth";
    writeCookie(wrongCookie, guarded.display(), "ffeeddccbbaa99887766554433221100");
    ASSERT_FALSE(HasFatalFailure());
    const std::string noRuntime = home / "runtime";
    ::mkdir(noRuntime.c_str(), 0700);

    const std::string program = "DarudaZudaduExecutable: ";
    const struct {
        const char* name;
        Session session;
        std::string line;
    } cases[] = {
        {"an X display where nothing answers",
         {{{"DISPLAY", silent}}, {"WAYLAND_DISPLAY"}},
         "cannot open the display \"" + silent + "\": no X server answers there"},
        {"an X server that refuses the cookie",
         {{{"DISPLAY", guarded.display()}, {"XAUTHORITY", wrongCookie}}, {"WAYLAND_DISPLAY"}},
         "cannot open the display \"" + guarded.display() + "\": Invalid MIT-MAGIC-COOKIE-1 key"},
        {"an X server that wants a cookie",
         {{{"DISPLAY", guarded.display()}, {"XAUTHORITY", home / "none.auth"}}, {"WAYLAND_DISPLAY"}},
         "cannot open the display \"" + guarded.display() +
             "\": Authorization required, but no authorization protocol specified"},
        {"no display named", {{}, {"DISPLAY", "WAYLAND_DISPLAY"}},
         "cannot open a display: neither DISPLAY nor WAYLAND_DISPLAY is set"},
        {"a Wayland display where no compositor answers",
         {{{"WAYLAND_DISPLAY", "wayland-none"}, {"XDG_RUNTIME_DIR", noRuntime}}, {"DISPLAY"}},
         "cannot open the Wayland display \"wayland-none\": no Wayland compositor answers there"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::list<z2test::ScopedEnv> environment;
        for (const auto& [name, value] : c.session.set) {
            environment.emplace_back(name.c_str(), value.c_str());
        }
        for (const std::string& name : c.session.unset) {
            environment.emplace_back(name.c_str(), nullptr);
        }
        const std::string folder = home / ("client-" + std::to_string(&c - cases));
        ::mkdir(folder.c_str(), 0700);
        z2guitest::ClientProgram client(z2guitest::refusedGatewayUrl("?lang=en"), folder);
        EXPECT_EQ(client.waitForExit(30s), displayNotOpenedExitStatus);
        EXPECT_EQ(z2test::fileText(folder + "/client.out"), program + c.line + "\n");
    }
    ::close(held);
}

}  // namespace
