// Two starts of one URL through the client program, as the desktop, a
// shell, su or a service start it: whatever the environment of each start,
// and whatever another local user made in /tmp beforehand, the second finds
// the first's lock, says so and ends without a window, and nothing of the
// other user's is written. So does a start after the node name changed
// under the first, or beside a client of the earlier layout, while two
// machines that share the home folder each run their own. The programs run
// against a gateway that refuses them (the first then waits in its
// connection-error dialog for the test's SIGTERM), in the test program's
// own /tmp.
#include "tests/gui/clientprogram.h"
#include "tests/gui/harness.h"
#include "tests/support/childrerun.h"
#include "tests/support/ownmachine.h"
#include "tests/support/tempdir.h"

#include "apps/darudazudadu/gui/darudazudadugui.h"
#include "libs/base/lockfile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

namespace {

using namespace std::chrono_literals;
using z2guitest::ClientProgram;

const uid_t anotherUser = 65534;
const char* const secondStartLine = "Another instance is already launched with this parameter, quitting.";

// What XDG_RUNTIME_DIR of a start is.
enum class Runtime {
    // Unset, as for a service or su.
    None,
    // A private folder of the user's, as the desktop sets it.
    Private,
    // A link in /tmp that another user made, to a private folder of the
    // user's, with a trailing slash.
    OthersLink,
};

struct TwoStarts {
    const char* name;
    Runtime first;
    Runtime second;
    // Another user made /tmp/darudazudadu-<uid> before both.
    bool squatted;
};

std::ostream& operator<<(std::ostream& out, const TwoStarts& s)
{
    return out << s.name;
}

bool isEmptyFolder(const std::string& path)
{
    return std::filesystem::is_empty(path);
}

// The client has passed its lock and runs: its lock file is there and its
// log, which each start begins anew, says where its data folder is.
::testing::AssertionResult runs(const ClientProgram& client)
{
    if (z2guitest::pumpUntil(
            [&] {
                return ::access(client.lockPath().c_str(), F_OK) == 0 &&
                       z2test::fileText(ClientProgram::logPath).find("Nuvora directory is : ") != std::string::npos;
            },
            30s)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "no lock at " << client.lockPath() << " or no run in the log:\n"
                                         << z2test::fileText(ClientProgram::logPath);
}

// A later start of the URL, its output in the folder: it says that another
// client runs and ends at once, without a window.
void expectEndsAsASecondStart(ClientProgram& later, const std::string& folder)
{
    // OnInit's false: wxEntry's -1.
    EXPECT_EQ(255, later.waitForExit(30s));
    EXPECT_NE(z2test::fileText(folder + "/client.out").find(secondStartLine), std::string::npos)
        << z2test::fileText(folder + "/client.out");
}

// Ends a client that runs, in order: its lock file goes with it.
void expectQuitsOnSigterm(ClientProgram& client)
{
    client.signal(SIGTERM);
    const int status = client.waitForExit(30s);
    EXPECT_TRUE(status == 0 || status == clientThreadLeftExitStatus) << status;
    EXPECT_NE(0, ::access(client.lockPath().c_str(), F_OK)) << "the lock file is left";
}

// The places a start may be pointed at, and what another user made.
class Places {
public:
    Places()
        : m_runtime(m_home / "runtime"), m_linked(m_home / "linked"), m_link("/tmp/link-" + std::to_string(::getpid())),
          m_squatted("/tmp/darudazudadu-" + std::to_string(::geteuid()))
    {
        ::mkdir(m_runtime.c_str(), 0700);
        ::mkdir(m_linked.c_str(), 0700);
    }
    ~Places()
    {
        ::unlink(m_link.c_str());
        std::error_code ignored;
        std::filesystem::remove_all(m_squatted, ignored);
    }
    Places(const Places&) = delete;
    Places& operator=(const Places&) = delete;

    // False when no file can be given to another user here.
    bool prepare(const TwoStarts& starts)
    {
        if (starts.first == Runtime::OthersLink || starts.second == Runtime::OthersLink) {
            if (::symlink(m_linked.c_str(), m_link.c_str()) != 0 ||
                ::lchown(m_link.c_str(), anotherUser, anotherUser) != 0) {
                return false;
            }
        }
        if (starts.squatted) {
            std::error_code ignored;
            std::filesystem::remove_all(m_squatted, ignored);
            if (::mkdir(m_squatted.c_str(), 0700) != 0 || ::chmod(m_squatted.c_str(), 0777) != 0 ||
                ::chown(m_squatted.c_str(), anotherUser, anotherUser) != 0) {
                return false;
            }
        }
        return true;
    }

    // XDG_RUNTIME_DIR for the start; none for unset.
    const char* runtime(Runtime runtime) const
    {
        switch (runtime) {
        case Runtime::Private:
            return m_runtime.c_str();
        case Runtime::OthersLink:
            m_linkWithSlash = m_link + "/";
            return m_linkWithSlash.c_str();
        case Runtime::None:
            break;
        }
        return nullptr;
    }

    // Nothing was written where a start's environment or another user
    // pointed.
    void expectUntouched() const
    {
        EXPECT_TRUE(isEmptyFolder(m_runtime));
        EXPECT_TRUE(isEmptyFolder(m_linked));
        if (std::filesystem::exists(m_squatted)) {
            EXPECT_TRUE(isEmptyFolder(m_squatted));
        }
    }

    const z2test::TempHome& home() const { return m_home; }

private:
    z2test::TempHome m_home;
    const std::string m_runtime;
    const std::string m_linked;
    const std::string m_link;
    const std::string m_squatted;
    mutable std::string m_linkWithSlash;
};

// A start of the client with that XDG_RUNTIME_DIR, its output in a folder
// of its own.
std::unique_ptr<ClientProgram> start(const std::string& url, const Places& places, Runtime runtime,
                                     const std::string& name)
{
    const std::string folder = places.home() / name;
    ::mkdir(folder.c_str(), 0700);
    const z2test::ScopedEnv variable("XDG_RUNTIME_DIR", places.runtime(runtime));
    return std::make_unique<ClientProgram>(url, folder);
}

class SecondStart : public ::testing::TestWithParam<TwoStarts> {};

TEST_P(SecondStart, FindsTheFirstsLockWhereverEachStartComesFrom)
{
    const TwoStarts& starts = GetParam();
    Places places;
    if (!places.prepare(starts)) {
        GTEST_SKIP() << "no other user to give a file to here";
    }
    const std::string url = z2guitest::refusedGatewayUrl("?lang=en");
    const std::unique_ptr<ClientProgram> first = start(url, places, starts.first, "first");
    ASSERT_TRUE(runs(*first));

    const std::unique_ptr<ClientProgram> second = start(url, places, starts.second, "second");
    expectEndsAsASecondStart(*second, places.home() / "second");
    EXPECT_EQ(0, ::access(first->lockPath().c_str(), F_OK)) << "the second start took the first's lock file away";
    places.expectUntouched();

    expectQuitsOnSigterm(*first);
    places.expectUntouched();
}

// A service's start stands for every start without a runtime folder (su,
// a shell of a login without one).
const TwoStarts twoStarts[] = {
    {"DesktopThenService", Runtime::Private, Runtime::None, false},
    {"ServiceThenDesktop", Runtime::None, Runtime::Private, false},
    {"OthersLinkWithASlashThenService", Runtime::OthersLink, Runtime::None, false},
    {"ServiceThenOthersLinkWithASlash", Runtime::None, Runtime::OthersLink, false},
    {"ServicesAfterAnotherUserMadeTheOldLockFolder", Runtime::None, Runtime::None, true},
};

INSTANTIATE_TEST_SUITE_P(Starts, SecondStart, ::testing::ValuesIn(twoStarts),
                         [](const ::testing::TestParamInfo<TwoStarts>& info) { return std::string(info.param.name); });

// A start of the client in a folder of the home's own for its output.
std::unique_ptr<ClientProgram> startIn(const std::string& url, const z2test::TempHome& home, const std::string& name)
{
    const std::string folder = home / name;
    ::mkdir(folder.c_str(), 0700);
    return std::make_unique<ClientProgram>(url, folder);
}

// A client of the earlier layout holds its lock on the node's file alone:
// under the unchanged node name, the client does not start beside it.
TEST(SecondStartBesideAnEarlierClient, EndsAtOnce)
{
    z2test::TempHome home;
    const std::string url = z2guitest::refusedGatewayUrl("?lang=en");
    const std::string nodeFile = z2guitest::nodeLockPath(url);
    std::filesystem::create_directories(std::filesystem::path(nodeFile).parent_path());
    z2iveroded::LockFile earlier(AT_FDCWD, nodeFile, z2iveroded::String(nodeFile.c_str()));
    ASSERT_EQ(z2iveroded::LockFile::Outcome::Locked,
              earlier.lock(z2iveroded::LockFile::Mode::Exclusive, z2iveroded::LockFile::Missing::Make));

    const std::unique_ptr<ClientProgram> later = startIn(url, home, "later");
    expectEndsAsASecondStart(*later, home / "later");
    if (later->lockPath() != nodeFile) {
        EXPECT_NE(0, ::access(later->lockPath().c_str(), F_OK)) << "the later start left its lock file";
    }
}

const char* const noIdentityFile = "this machine has no identity file to stand one of the test's over";

class OnItsOwnMachine : public z2test::OwnMachineTest {};

// The node name changes under the running client (a laptop that joins
// another network), twice: each start of the URL after that ends at once.
TEST_F(OnItsOwnMachine, StartsAfterTheNodeNameChangedEndAtOnce)
{
    if (ranInChild()) {
        return;
    }
    if (!giveIdentityFile("0123456789abcdef0123456789abcdef\n")) {
        GTEST_SKIP() << noIdentityFile;
    }
    z2test::TempHome home;
    const std::string url = z2guitest::refusedGatewayUrl("?lang=en");
    setNodeName("laptop");
    const std::string firstsNodeFile = z2guitest::nodeLockPath(url);
    const std::unique_ptr<ClientProgram> first = startIn(url, home, "first");
    ASSERT_TRUE(runs(*first));
    for (const char* node : {"office", "\xff\xfe"}) {
        SCOPED_TRACE(node);
        setNodeName(node);
        const std::unique_ptr<ClientProgram> later = startIn(url, home, "later");
        expectEndsAsASecondStart(*later, home / "later");
    }
    expectQuitsOnSigterm(*first);
    EXPECT_NE(0, ::access(firstsNodeFile.c_str(), F_OK)) << "the node's lock file is left";
}

// Two machines share the home folder (NFS) and a node name: each runs its
// own client of the URL.
TEST_F(OnItsOwnMachine, TwoMachinesSharingAHomeEachRunTheirOwnClient)
{
    if (ranInChild()) {
        return;
    }
    setNodeName("localhost");
    if (!giveIdentityFile("0123456789abcdef0123456789abcdef\n")) {
        GTEST_SKIP() << noIdentityFile;
    }
    z2test::TempHome home;
    const std::string url = z2guitest::refusedGatewayUrl("?lang=en");
    const std::unique_ptr<ClientProgram> one = startIn(url, home, "one");
    ASSERT_TRUE(runs(*one));
    giveIdentityFile("fedcba9876543210fedcba9876543210\n");
    const std::unique_ptr<ClientProgram> another = startIn(url, home, "another");
    ASSERT_NE(one->lockPath(), another->lockPath());
    EXPECT_TRUE(runs(*another));
    EXPECT_EQ(0, ::access(one->lockPath().c_str(), F_OK)) << "the first machine's client ended";
    expectQuitsOnSigterm(*one);
    expectQuitsOnSigterm(*another);
    EXPECT_NE(0, ::access(z2guitest::nodeLockPath(url).c_str(), F_OK)) << "the node's lock file is left";
}

}  // namespace
