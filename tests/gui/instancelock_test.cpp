// The single-instance lock's place and file, in a temporary HOME: the
// folders it makes, that the place is the same however the program was
// started, the modes it mends, what it refuses on the way, a lock that the
// machine cannot give, any node name (in a UTS namespace of the test's
// own), and that the lock is the holding process's alone, gone when that
// process is.
#include "apps/darudazudadu/gui/instancelock.h"

#include "libs/base/base64.h"
#include "libs/base/lockfile.h"
#include "tests/support/childrerun.h"
#include "tests/support/forkedchild.h"
#include "tests/support/scopedumask.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

const char* const lockName = "darudazudadu:qZk+NkcGgWq6PiVxeFDCbJzQ2J0=";
const uid_t anotherUser = 65534;

mode_t modeOf(const std::string& path)
{
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

bool isEmptyFolder(const std::string& path)
{
    return std::filesystem::is_empty(path);
}

std::string nodeName()
{
    struct utsname names;
    return ::uname(&names) == 0 ? names.nodename : "";
}

// The test's HOME; the lock's three folders in it.
class InstanceLockTest : public ::testing::Test {
protected:
    std::string data() const { return m_home / ".Nuvora"; }
    std::string locks() const { return data() + "/locks"; }
    std::string own() const { return locks() + "/" + nodeFolderName(nodeName()); }

    z2test::TempHome m_home;
};

// Made private whatever the file-creation mask; the file goes with the
// lock, the folders stay for the next client.
TEST_F(InstanceLockTest, MakesItsFoldersPrivateAndRemovesItsFileOnRelease)
{
    for (mode_t mask : {022, 0277}) {
        SCOPED_TRACE(mask);
        {
            z2test::ScopedUmask umask(mask);
            InstanceLock lock(lockName);
            ASSERT_TRUE(lock.held()) << lock.problem();
            EXPECT_EQ(lock.path(), own() + "/" + lockName);
            for (const std::string& folder : {data(), locks(), own()}) {
                EXPECT_EQ(modeOf(folder), 0700u) << folder;
            }
            EXPECT_TRUE(std::filesystem::is_regular_file(lock.path()));
        }
        EXPECT_TRUE(isEmptyFolder(own()));
        std::filesystem::remove_all(data());
    }
}

// The environment of the start changes nothing: starts from the desktop,
// a shell or a service, with or without a runtime folder (one with a
// trailing slash, a link to another's folder, included), and with a home
// path that ends oddly, all meet at one lock.
TEST_F(InstanceLockTest, TheStartsEnvironmentDoesNotMoveTheLock)
{
    const std::string runtime = m_home / "runtime";
    ASSERT_EQ(0, ::mkdir(runtime.c_str(), 0700));
    ASSERT_EQ(0, ::mkdir((m_home / "theirs").c_str(), 0700));
    ASSERT_EQ(0, ::symlink((m_home / "theirs").c_str(), (m_home / "link").c_str()));
    const std::string link = m_home / "link/";
    const struct {
        const char* what;
        // XDG_RUNTIME_DIR; none for unset.
        const char* runtime;
        std::string home;
    } starts[] = {
        {"the desktop's", runtime.c_str(), m_home.path()},
        {"a service's, without a runtime folder", nullptr, m_home.path()},
        {"one with a trailing slash on a link", link.c_str(), m_home.path()},
        {"one whose home ends with a slash", nullptr, m_home.path() + "/"},
        {"one whose home ends with a dot", nullptr, m_home.path() + "/."},
        {"one whose home goes up and down again", nullptr, m_home.path() + "/runtime/.."},
    };
    const z2test::ScopedEnv desktop("XDG_RUNTIME_DIR", runtime.c_str());
    const InstanceLock first(lockName);
    ASSERT_TRUE(first.held()) << first.problem();
    for (const auto& start : starts) {
        SCOPED_TRACE(start.what);
        const z2test::ScopedEnv variable("XDG_RUNTIME_DIR", start.runtime);
        const z2test::ScopedEnv home("HOME", start.home.c_str());
        const InstanceLock second(lockName);
        EXPECT_TRUE(second.heldByAnother()) << second.problem();
        EXPECT_FALSE(second.held());
    }
    EXPECT_TRUE(isEmptyFolder(runtime));
    EXPECT_TRUE(isEmptyFolder(m_home / "theirs"));
}

struct Refusal {
    const char* what;
    // Puts something at the folder's name (the home holds an empty folder
    // "target" of the user's).
    std::function<void(const std::string& folder, const std::string& home)> plant;
    const char* problem;
};

void makeFolder(const std::string& folder, mode_t mode)
{
    ::mkdir(folder.c_str(), 0700);
    ::chmod(folder.c_str(), mode);
}

const Refusal linkToTheUsers{
    "a link to a folder of the user's",
    [](const std::string& folder, const std::string& home) { ::symlink((home + "/target").c_str(), folder.c_str()); },
    " is a link"};
const Refusal aFile{"a file", [](const std::string& folder, const std::string&) { std::ofstream(folder) << "x"; },
                    " is not a folder"};

// Whatever stands at a folder's name but a folder of the user's, as
// private as its level asks, is not used: no lock, nothing followed or
// written, and the reason.
void expectRefused(const Refusal& c, const z2test::TempHome& home, const std::string& folder)
{
    SCOPED_TRACE(c.what);
    const std::string target = home / "target";
    ASSERT_EQ(0, ::mkdir(target.c_str(), 0700));
    c.plant(folder, home.path());
    {
        InstanceLock lock(lockName);
        EXPECT_FALSE(lock.held());
        EXPECT_FALSE(lock.heldByAnother());
        EXPECT_EQ(lock.problem(), folder + c.problem);
        EXPECT_EQ(lock.path(), "");
    }
    if (std::filesystem::is_directory(std::filesystem::symlink_status(folder))) {
        EXPECT_TRUE(isEmptyFolder(folder));
    }
    EXPECT_TRUE(isEmptyFolder(target));
    std::error_code ignored;
    std::filesystem::remove_all(home / ".Nuvora", ignored);
    std::filesystem::remove_all(target, ignored);
}

// The folders above the level, as a client made them before; the level's
// own name free.
void makeFoldersAbove(const std::vector<std::string>& way, std::size_t level)
{
    for (std::size_t above = 0; above < level; ++above) {
        ::mkdir(way[above].c_str(), 0700);
    }
}

TEST_F(InstanceLockTest, RefusesWhatIsNoFolderOnTheWay)
{
    const std::vector<std::string> way{data(), locks(), own()};
    for (std::size_t level = 0; level < way.size(); ++level) {
        SCOPED_TRACE(way[level]);
        for (const Refusal& refusal : {linkToTheUsers, aFile}) {
            makeFoldersAbove(way, level);
            expectRefused(refusal, m_home, way[level]);
        }
    }
}

// The folders on the way are the client's own, whatever mode a
// file-creation mask (002 makes a data folder 0775) or a "chmod -R" gave
// them: each is given the mode it needs, and the lock is taken there, so
// that a second start of the URL finds it held.
TEST_F(InstanceLockTest, MendsTheModeOfItsOwnFolders)
{
    const std::vector<std::string> way{data(), locks(), own()};
    const struct {
        std::size_t level;
        mode_t mode;
        mode_t mended;
    } cases[] = {
        {0, 0775, 0755}, {0, 0777, 0755}, {0, 0500, 0700}, {0, 0755, 0755},
        {1, 0755, 0700}, {1, 0711, 0700}, {2, 0755, 0700}, {2, 0777, 0700},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(way[c.level] + " of mode " + std::to_string(c.mode));
        makeFoldersAbove(way, c.level);
        makeFolder(way[c.level], c.mode);
        {
            const InstanceLock first(lockName);
            EXPECT_TRUE(first.held()) << first.problem();
            const InstanceLock second(lockName);
            EXPECT_TRUE(second.heldByAnother()) << second.problem();
            for (std::size_t level = 0; level < way.size(); ++level) {
                EXPECT_EQ(level == c.level ? c.mended : 0700u, modeOf(way[level])) << way[level];
            }
        }
        std::filesystem::remove_all(data());
    }
}

// Another user made a folder on the way first: whatever its mode, it is not
// used.
TEST_F(InstanceLockTest, RefusesAnotherUsersFolder)
{
    const std::string probe = m_home / "probe";
    std::ofstream(probe) << "";
    if (::chown(probe.c_str(), anotherUser, anotherUser) != 0) {
        GTEST_SKIP() << "no other user to give a folder to here";
    }
    const std::vector<std::string> way{data(), locks(), own()};
    for (std::size_t level = 0; level < way.size(); ++level) {
        SCOPED_TRACE(way[level]);
        for (mode_t mode : {0700, 0777}) {
            const Refusal theirs{mode == 0700 ? "private" : "open to all",
                                 [mode](const std::string& folder, const std::string&) {
                                     makeFolder(folder, mode);
                                     ASSERT_EQ(0, ::chown(folder.c_str(), anotherUser, anotherUser));
                                 },
                                 " belongs to another user"};
            makeFoldersAbove(way, level);
            expectRefused(theirs, m_home, way[level]);
        }
    }
}

int noLocks()
{
    return ENOLCK;
}

// The machine cannot give the lock: the client runs without it, and says
// why; the file stays for a client that may hold it.
TEST_F(InstanceLockTest, ALockTheMachineCannotGiveIsAProblem)
{
    z2iveroded::LockFile::failForTests = noLocks;
    {
        InstanceLock lock(lockName);
        EXPECT_FALSE(lock.held());
        EXPECT_FALSE(lock.heldByAnother());
        EXPECT_EQ(lock.problem(), "Cannot lock " + own() + "/" + lockName + ": No locks available");
    }
    z2iveroded::LockFile::failForTests = nullptr;
    EXPECT_TRUE(std::filesystem::exists(own() + "/" + lockName));
}

// The holder of the lock, in a process of its own until it is killed.
class Holder {
public:
    Holder()
        : m_process([] {
              // Kept while the process lives.
              const InstanceLock* lock = new InstanceLock(lockName);
              return lock->held() ? 'y' : 'n';
          })
    {
    }

    bool held() const { return m_process.report() == 'y'; }
    void kill() { m_process.kill(); }

private:
    z2test::ForkedChild m_process;
};

// The lock is the holding process's: another process finds it held, and
// once that process is killed outright, the file it left does not stop
// the next one.
TEST_F(InstanceLockTest, AnotherProcessHoldsItUntilItIsKilled)
{
    Holder holder;
    ASSERT_TRUE(holder.held());
    {
        InstanceLock second(lockName);
        EXPECT_TRUE(second.heldByAnother());
        EXPECT_FALSE(second.held());
        EXPECT_EQ(second.problem(), "");
    }
    holder.kill();
    ASSERT_TRUE(std::filesystem::exists(own() + "/" + lockName)) << "the killed holder left no file";

    InstanceLock next(lockName);
    EXPECT_TRUE(next.held()) << next.problem();
}

// In a UTS namespace of its own, where the test sets the node name: the
// test runs in a child of `unshare -r -u`.
class NodeNames : public z2test::ChildRerunTest {
protected:
    NodeNames()
        : ChildRerunTest({{"unshare", "-r", "-u"}, "Z2_NODE_NAMES_CHILD", "in a UTS namespace of its own",
                          "this machine gives no UTS namespace"})
    {
    }
};

// Whatever the node name, the lock has a folder of its own, named after
// that name alone, and a second start of the URL finds the first's lock.
TEST_F(NodeNames, EachNodeNameHasAFolderOfItsOwn)
{
    if (ranInChild()) {
        return;
    }
    z2test::TempHome home;
    const std::string locks = home / ".Nuvora/locks";
    const struct {
        const char* name;
        std::string node;
    } cases[] = {
        {"two dots", ".."}, {"a dot", "."},        {"empty", ""}, {"a slash", "a/b"},
        {"a plain name", "vm"}, {"64 bytes", std::string(64, 'n')},
    };
    std::vector<std::string> folders;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(0, ::sethostname(c.node.data(), c.node.size())) << std::strerror(errno);
        const InstanceLock first(lockName);
        ASSERT_TRUE(first.held()) << first.problem();
        const InstanceLock second(lockName);
        EXPECT_TRUE(second.heldByAnother()) << second.problem();
        const std::string folder = first.path().substr(0, first.path().rfind('/'));
        EXPECT_EQ(locks, folder.substr(0, folder.rfind('/')));
        const std::string name = folder.substr(locks.size() + 1);
        std::string encoded = name.substr(std::strlen("node:"));
        std::replace(encoded.begin(), encoded.end(), '_', '/');
        const z2iveroded::Memory decoded = z2iveroded::Base64::decode(encoded.c_str());
        EXPECT_EQ(c.node, std::string(reinterpret_cast<const char*>(decoded.array()), decoded.length()));
        folders.push_back(name);
    }
    std::sort(folders.begin(), folders.end());
    EXPECT_EQ(folders, home.names(".Nuvora/locks"));
}

}  // namespace
