// The client program, directly and through the launcher, started with the
// descriptors a careless starter hands over (tests/support/starter): a
// closed standard input, output or error, all three closed, a leaked
// descriptor. In each phase a user meets (the connection-error dialog, a
// tunnel, idle with the status item) the program gets there, its 0, 1 and
// 2 are standard streams (the null device where they were closed), SIGTERM
// ends it with status 0, a tunnel's module stopped, the lock gone, the log
// whole, and the same URL starts again. A leaked descriptor reaches no
// program that the module starts.
#include "tests/darudazudadu/fixture/modulekit.h"
#include "tests/gui/ownserver/handedover.h"
#include "tests/support/childrerun.h"
#include "tests/support/eventually.h"
#include "tests/support/privatemounts.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace z2guitest;
using z2test::eventually;

// The phases, as a person reaches them.
void connectionErrorDialog(HandedOver& program)
{
    ASSERT_NE(program.window("Error"), 0u) << log() << program.output();
}

void idleUnderTheStatusItem(HandedOver& program)
{
    connectionErrorDialog(program);
    ASSERT_TRUE(pressKeys(program.window("Error"), {"Escape"}));
    ASSERT_TRUE(program.windowGone("Error"));
}

void tunnel(HandedOver& program)
{
    ASSERT_TRUE(eventually([&] { return program.gateway().journalled("DllGetErrors2"); })) << log()
                                                                                           << program.output();
}

struct Phase {
    const char* name;
    Gateway gateway;
    bool tray;
    std::function<void(HandedOver&)> reach;
};

const Phase errorDialogPhase{"ConnectionErrorDialog", Gateway::Refusing, false, connectionErrorDialog};
const Phase idlePhase{"Idle", Gateway::Refusing, true, idleUnderTheStatusItem};
const Phase tunnelPhase{"Tunnel", Gateway::Tunnel, true, tunnel};

struct Closed {
    const char* name;
    std::vector<int> descriptors;
};

const Closed input{"Input", {0}};
const Closed output{"Output", {1}};
const Closed error{"Error", {2}};
const Closed all{"AllThree", {0, 1, 2}};

struct Case {
    Through through;
    Phase phase;
    Closed closed;
};

std::vector<Case> everyCase()
{
    std::vector<Case> cases;
    for (const Phase& phase : {errorDialogPhase, idlePhase, tunnelPhase}) {
        for (const Closed& closed : {input, output, error, all}) {
            cases.push_back({Through::Client, phase, closed});
        }
    }
    // The launcher hands its own descriptors on: what it settles, the
    // client gets.
    for (const Closed& closed : {input, output, error}) {
        cases.push_back({Through::Launcher, errorDialogPhase, closed});
    }
    for (const Phase& phase : {errorDialogPhase, idlePhase, tunnelPhase}) {
        cases.push_back({Through::Launcher, phase, all});
    }
    return cases;
}

std::string caseName(const Case& c)
{
    return std::string(nameOf(c.through)) + c.phase.name + "Without" + c.closed.name;
}

void PrintTo(const Case& c, std::ostream* out)
{
    *out << caseName(c);
}

std::vector<std::string> closing(const std::vector<int>& descriptors)
{
    std::vector<std::string> options;
    for (int fd : descriptors) {
        options.insert(options.end(), {"--close", std::to_string(fd)});
    }
    return options;
}

// What the process's descriptor is open on ("/dev/null", "socket:[…]", a
// path); empty when it is closed.
std::string openOn(pid_t pid, int fd)
{
    std::error_code error;
    const std::filesystem::path target =
        std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), error);
    return error ? std::string() : target.string();
}

void skipWithoutSignedModules()
{
    if (!z2test::canSignModules()) {
        GTEST_SKIP() << "this build has no key to sign the test modules with";
    }
}

class ClosedStandardDescriptors : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override { skipWithoutSignedModules(); }
};

TEST_P(ClosedStandardDescriptors, GetTheNullDeviceAndTheProgramEndsInOrder)
{
    const Case& c = GetParam();
    HandedOver program(c.phase.gateway, c.phase.tray, c.through, closing(c.closed.descriptors));
    ASSERT_GT(program.client(), 0) << program.output();
    c.phase.reach(program);
    ASSERT_FALSE(HasFatalFailure());

    for (int fd : c.closed.descriptors) {
        EXPECT_EQ(openOn(program.client(), fd), "/dev/null") << "descriptor " << fd;
    }
    const int status = program.endBySigterm();
    EXPECT_EQ(status, 0) << log() << program.output();
    if (c.phase.gateway == Gateway::Tunnel) {
        EXPECT_TRUE(program.gateway().journalled("DllStop2")) << "the tunnel's module was not stopped";
    }
    EXPECT_NE(::access(program.lockPath().c_str(), F_OK), 0) << "the lock file is left";
    const std::string text = log();
    EXPECT_TRUE(logged("Quitting on signal 15")) << text;
    EXPECT_EQ(text.empty() ? '\0' : text.back(), '\n') << "the last line is cut";
    program.expectANewStartRuns();
}

INSTANTIATE_TEST_SUITE_P(Phases, ClosedStandardDescriptors, ::testing::ValuesIn(everyCase()),
                         [](const ::testing::TestParamInfo<Case>& info) { return caseName(info.param); });

class UnwritableLog : public ::testing::TestWithParam<Through> {
protected:
    void SetUp() override { skipWithoutSignedModules(); }
};

// Another user's file bound over the log's name, so that no start removes
// it; gone with the object, whatever the test did.
class AnotherUsersLog {
public:
    static constexpr const char* planted = "/tmp/another-users.log";
    static constexpr const char* lines = "another user's line\n";

    AnotherUsersLog()
    {
        std::ofstream(planted) << lines;
        std::ofstream(ClientProgram::logPath) << "";
        m_owned = ::chown(planted, 65534, 65534) == 0;
        m_bound = m_owned && ::mount(planted, ClientProgram::logPath, nullptr, MS_BIND, nullptr) == 0;
    }
    ~AnotherUsersLog()
    {
        release();
        ::unlink(planted);
    }
    AnotherUsersLog(const AnotherUsersLog&) = delete;
    AnotherUsersLog& operator=(const AnotherUsersLog&) = delete;

    // Why it could not be placed; empty once it is.
    std::string problem() const
    {
        return !m_owned ? "this process cannot give a file to another user"
                        : !m_bound ? "the file cannot be bound over the log's name" : "";
    }
    // The log's name is free again.
    void release()
    {
        if (m_bound) {
            ::umount2(ClientProgram::logPath, MNT_DETACH);
            m_bound = false;
        }
    }

private:
    bool m_owned = false;
    bool m_bound = false;
};

// The client refuses to write another user's file at the log's name: its
// complaint goes to the standard error, closed at the start, so the null
// device's, never a descriptor of the program's own.
TEST_P(UnwritableLog, AndAClosedStandardErrorHoldNothing)
{
    if (!z2test::inPrivateMounts()) {
        GTEST_SKIP() << "this test program has no mounts of its own";
    }
    AnotherUsersLog theirs;
    if (!theirs.problem().empty()) {
        GTEST_SKIP() << theirs.problem();
    }
    HandedOver program(Gateway::Refusing, false, GetParam(), closing({2}));
    ASSERT_GT(program.client(), 0) << program.output();
    connectionErrorDialog(program);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(openOn(program.client(), 2), "/dev/null");
    EXPECT_EQ(program.endBySigterm(), 0) << program.output();
    EXPECT_NE(::access(program.lockPath().c_str(), F_OK), 0) << "the lock file is left";
    EXPECT_EQ(z2test::fileText(AnotherUsersLog::planted), AnotherUsersLog::lines);
    theirs.release();
    program.expectANewStartRuns();
}

INSTANTIATE_TEST_SUITE_P(Programs, UnwritableLog, ::testing::Values(Through::Client, Through::Launcher),
                         [](const ::testing::TestParamInfo<Through>& info) { return nameOf(info.param); });

class LeakedDescriptor : public ::testing::TestWithParam<Through> {
protected:
    void SetUp() override { skipWithoutSignedModules(); }
};

// A descriptor that the starter leaked (9, open on a file without
// close-on-exec) does not reach a program that the tunnel's module starts.
TEST_P(LeakedDescriptor, DoesNotReachWhatTheModuleStarts)
{
    const std::string leaked = std::filesystem::read_symlink("/proc/self/exe").string();
    // The started program writes into the client's HOME, the test's.
    HandedOver program(Gateway::Tunnel, true, GetParam(), {"--open", "9=" + leaked},
                       "start if [ -e /proc/self/fd/9 ]; then echo open; else echo closed; fi >\"$HOME/seen\"");
    ASSERT_GT(program.client(), 0) << program.output();
    tunnel(program);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(program.gateway().journalled("started")) << log();
    EXPECT_EQ(z2test::fileText(program.home() + "/seen"), "closed\n");

    EXPECT_EQ(program.endBySigterm(), 0) << log() << program.output();
    EXPECT_TRUE(program.gateway().journalled("DllStop2")) << "the tunnel's module was not stopped";
    EXPECT_NE(::access(program.lockPath().c_str(), F_OK), 0) << "the lock file is left";
}

INSTANTIATE_TEST_SUITE_P(Programs, LeakedDescriptor, ::testing::Values(Through::Client, Through::Launcher),
                         [](const ::testing::TestParamInfo<Through>& info) { return nameOf(info.param); });

}  // namespace
