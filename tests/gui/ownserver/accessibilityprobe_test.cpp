// The probe of the accessibility bus on its own: a bus that takes the
// connection and never answers is reported silent at the greeting within
// the bound; a bus that is not there, or no bus named anywhere, is nothing
// for GTK's bridge to wait for. The bus is named by AT_SPI_BUS_ADDRESS, as
// a desktop may name it; no display, no session bus.
#include "apps/darudazudadu/gui/accessibilitybus.h"

#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>

namespace {

using namespace std::chrono_literals;

// A Unix socket that listens and never accepts: a stopped bus daemon.
class SilentSocket {
public:
    explicit SilentSocket(const std::string& path) : m_fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_fd, 8) != 0) {
            throw std::runtime_error("cannot listen on " + path);
        }
    }
    ~SilentSocket() { ::close(m_fd); }
    SilentSocket(const SilentSocket&) = delete;
    SilentSocket& operator=(const SilentSocket&) = delete;

private:
    int m_fd;
};

struct Case {
    const char* name;
    // The socket that AT_SPI_BUS_ADDRESS names, listening or not; none
    // for no address at all.
    std::optional<bool> listening;
    bool answered;
    const char* silent;
};

TEST(AccessibilityBusProbe, TellsASilentBusFromNoBus)
{
    const Case cases[] = {
        {"a bus that never answers", true, false, "the accessibility bus (Hello)"},
        {"a bus that is not there", false, true, ""},
        {"no bus named", std::nullopt, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const z2test::TempHome folder;
        const std::string path = folder / "bus";
        std::optional<SilentSocket> socket;
        if (c.listening.value_or(false)) {
            socket.emplace(path);
        }
        const std::string address = "unix:path=" + path;
        const z2test::ScopedEnv named("AT_SPI_BUS_ADDRESS", c.listening ? address.c_str() : nullptr);
        const z2test::ScopedEnv display("DISPLAY", nullptr);
        const z2test::ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", nullptr);
        const z2test::ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
        // A bus that answers gets the hang limit, a silent one a bound
        // that the test can wait out.
        const AccessibilityBusAnswer answer = askTheAccessibilityBus(c.answered ? 30s : 1s);
        EXPECT_EQ(answer.answered, c.answered);
        EXPECT_EQ(answer.silent, c.silent);
    }
}

}  // namespace
