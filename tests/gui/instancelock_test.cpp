// The single-instance lock's places and files, in a temporary HOME: the
// folders it makes, that the place is the same however the program was
// started, the modes it mends, what it refuses on the way, a lock that the
// machine cannot give, and that the lock is the holding process's alone,
// gone when that process is. On a machine of the test's own (a node name
// and an identity of its own, ownmachine.h): any node name, one that
// changes under the holder, two machines sharing the home folder, and the
// earlier layout's lock.
#include "apps/darudazudadu/gui/instancelock.h"

#include "libs/base/arch/machineid.h"
#include "libs/base/base64.h"
#include "libs/base/lockfile.h"
#include "tests/support/forkedchild.h"
#include "tests/support/ownmachine.h"
#include "tests/support/scopedumask.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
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

using z2iveroded::LockFile;

// The test's HOME; the lock's folders in it.
class InstanceLockTest : public ::testing::Test {
protected:
    std::string data() const { return m_home / ".Nuvora"; }
    std::string locks() const { return data() + "/locks"; }
    std::string node() const { return locks() + "/" + nodeFolderName(nodeName()); }
    // The folder whose lock decides: the machine's where it has an
    // identity, else the node's.
    std::string own() const
    {
        const std::optional<std::string> identity = z2iveroded::arch::machineIdentity();
        return identity ? locks() + "/" + machineFolderName(*identity) : node();
    }
    // Every folder on the way, from the data folder down.
    std::vector<std::string> way() const
    {
        std::vector<std::string> folders{data(), locks(), own()};
        if (own() != node()) {
            folders.push_back(node());
        }
        return folders;
    }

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
            for (const std::string& folder : way()) {
                EXPECT_EQ(modeOf(folder), 0700u) << folder;
            }
            EXPECT_TRUE(std::filesystem::is_regular_file(lock.path()));
            EXPECT_TRUE(std::filesystem::is_regular_file(node() + "/" + lockName));
        }
        EXPECT_TRUE(isEmptyFolder(own()));
        EXPECT_TRUE(isEmptyFolder(node()));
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
    const std::vector<std::string> way = this->way();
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
    const std::vector<std::string> way = this->way();
    // Level 3, the node's folder beside the machine's, where the machine
    // has an identity.
    const struct {
        std::size_t level;
        mode_t mode;
        mode_t mended;
    } cases[] = {
        {0, 0775, 0755}, {0, 0777, 0755}, {0, 0500, 0700}, {0, 0755, 0755}, {1, 0755, 0700},
        {1, 0711, 0700}, {2, 0755, 0700}, {2, 0777, 0700}, {3, 0755, 0700}, {3, 0777, 0700},
    };
    for (const auto& c : cases) {
        if (c.level >= way.size()) {
            continue;
        }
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
    const std::vector<std::string> way = this->way();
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

// The try of a lock (counted from 1) that fails with ENOLCK.
int failingTry = 0;
int tries = 0;

int noLocksAtTheFailingTry()
{
    return ++tries == failingTry ? ENOLCK : 0;
}

// The machine cannot give a lock: the client runs without any (none held
// half), and says why; a file that may be another's stays.
TEST_F(InstanceLockTest, ALockTheMachineCannotGiveIsAProblem)
{
    const struct {
        const char* what;
        int failingTry;
        // The lock file that cannot be locked, and the one taken before.
        std::string failed;
        std::string taken;
    } cases[] = {
        {"the first", 1, own() + "/" + lockName, ""},
        {"the node's after the machine's", 2, node() + "/" + lockName, own() + "/" + lockName},
    };
    for (const auto& c : cases) {
        if (c.failingTry > 1 && own() == node()) {
            continue;
        }
        SCOPED_TRACE(c.what);
        failingTry = c.failingTry;
        tries = 0;
        LockFile::failForTests = noLocksAtTheFailingTry;
        {
            InstanceLock lock(lockName);
            EXPECT_FALSE(lock.held());
            EXPECT_FALSE(lock.heldByAnother());
            EXPECT_EQ(lock.problem(), "Cannot lock " + c.failed + ": No locks available");
        }
        LockFile::failForTests = nullptr;
        EXPECT_TRUE(std::filesystem::exists(c.failed));
        if (!c.taken.empty()) {
            EXPECT_FALSE(std::filesystem::exists(c.taken)) << "a lock held half is left";
        }
        std::filesystem::remove_all(data());
    }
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

// The URL's lock as the earlier layout takes it: the file of the node's
// folder, exclusive (not taken yet).
LockFile earlierLayoutsLock(const std::string& nodeFolder)
{
    std::filesystem::create_directories(nodeFolder);
    const std::string path = nodeFolder + "/" + lockName;
    return LockFile(AT_FDCWD, path, z2iveroded::String(path.c_str()));
}

const char* const noIdentityFile = "this machine has no identity file to stand one of the test's over";

// The machine has a node name and an identity of the test's own.
class InstanceLockOnItsOwnMachine : public z2test::OwnMachineTest {
protected:
    std::string locks() const { return m_home / ".Nuvora/locks"; }
    std::string nodeFolder(const std::string& node) const { return locks() + "/" + nodeFolderName(node); }
    std::string machineFolder(const std::string& identity) const
    {
        return locks() + "/" + machineFolderName(identity);
    }

    z2test::TempHome m_home;
};

const std::string identity = "0123456789abcdef0123456789abcdef";
const std::string otherIdentity = "fedcba9876543210fedcba9876543210";

// Whatever the node name, the node's lock has a folder of its own, named
// after that name alone. Without an identity, as for the earlier layout,
// that lock decides: a second start of the URL finds the first's.
TEST_F(InstanceLockOnItsOwnMachine, EachNodeNameHasAFolderOfItsOwn)
{
    if (ranInChild()) {
        return;
    }
    // Where the system keeps no identity file, the machine has none anyway.
    giveIdentityFile("");
    const struct {
        const char* name;
        std::string node;
    } cases[] = {
        {"two dots", ".."},         {"a dot", "."}, {"empty", ""}, {"a slash", "a/b"}, {"no UTF-8", "\xff\xfe/\xc3"},
        {"a plain name", "vm"}, {"64 bytes", std::string(64, 'n')},
    };
    std::vector<std::string> folders;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setNodeName(c.node);
        const InstanceLock first(lockName);
        ASSERT_TRUE(first.held()) << first.problem();
        const InstanceLock second(lockName);
        EXPECT_TRUE(second.heldByAnother()) << second.problem();
        const std::string folder = first.path().substr(0, first.path().rfind('/'));
        EXPECT_EQ(locks(), folder.substr(0, folder.rfind('/')));
        const std::string name = folder.substr(locks().size() + 1);
        std::string encoded = name.substr(std::strlen("node:"));
        std::replace(encoded.begin(), encoded.end(), '_', '/');
        const z2iveroded::Memory decoded = z2iveroded::Base64::decode(encoded.c_str());
        EXPECT_EQ(c.node, std::string(reinterpret_cast<const char*>(decoded.array()), decoded.length()));
        folders.push_back(name);
    }
    std::sort(folders.begin(), folders.end());
    EXPECT_EQ(folders, m_home.names(".Nuvora/locks"));
}

// A laptop's node name follows the network: whatever it becomes, and
// however often, the URL's client that runs keeps every later start out.
TEST_F(InstanceLockOnItsOwnMachine, ANodeNameChangedUnderTheHolderKeepsLaterStartsOut)
{
    if (ranInChild()) {
        return;
    }
    if (!giveIdentityFile(identity + "\n")) {
        GTEST_SKIP() << noIdentityFile;
    }
    setNodeName("laptop");
    std::optional<InstanceLock> first;
    first.emplace(lockName);
    ASSERT_TRUE(first->held()) << first->problem();
    EXPECT_EQ(first->path(), machineFolder(identity) + "/" + lockName);
    const struct {
        const char* what;
        std::string node;
    } changes[] = {
        {"another name", "office"},  {"empty", ""},           {"64 bytes", std::string(64, 'n')},
        {"a slash", "a/b"},          {"no UTF-8", "\xff\xfe"}, {"the first again", "laptop"},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.what);
        setNodeName(change.node);
        const InstanceLock later(lockName);
        EXPECT_TRUE(later.heldByAnother()) << later.problem();
        EXPECT_FALSE(later.held());
        EXPECT_EQ(later.problem(), "");
    }
    // Only the first's node folder has a file.
    for (const std::string& folder : m_home.names(".Nuvora/locks")) {
        const bool firsts = folder == nodeFolderName("laptop") || folder == machineFolderName(identity);
        EXPECT_EQ(firsts ? std::vector<std::string>{lockName} : std::vector<std::string>{},
                  m_home.names(".Nuvora/locks/" + folder))
            << folder;
    }
    first.reset();
    for (const std::string& folder : m_home.names(".Nuvora/locks")) {
        EXPECT_TRUE(m_home.names(".Nuvora/locks/" + folder).empty()) << folder;
    }
    const InstanceLock next(lockName);
    EXPECT_TRUE(next.held()) << next.problem();
}

// A client of the earlier layout and one of this layout, of one URL under
// one node name, never both run, whichever came first; where the machine
// has no identity, this layout takes the node's lock as the earlier one
// does.
TEST_F(InstanceLockOnItsOwnMachine, TheEarlierLayoutsLockAndThisOneExcludeEachOther)
{
    if (ranInChild()) {
        return;
    }
    setNodeName("laptop");
    const struct {
        const char* what;
        std::string identityFile;
    } machines[] = {{"with an identity", identity + "\n"}, {"without an identity", ""}};
    for (const auto& machine : machines) {
        SCOPED_TRACE(machine.what);
        // Where the system keeps no identity file, the machine has none.
        if (!giveIdentityFile(machine.identityFile) && !machine.identityFile.empty()) {
            GTEST_SKIP() << noIdentityFile;
        }
        {
            LockFile earlier = earlierLayoutsLock(nodeFolder("laptop"));
            ASSERT_EQ(LockFile::Outcome::Locked, earlier.lock(LockFile::Mode::Exclusive, LockFile::Missing::Make));
            const InstanceLock later(lockName);
            EXPECT_TRUE(later.heldByAnother()) << later.problem();
            EXPECT_FALSE(later.held());
            EXPECT_EQ(later.problem(), "");
            // Nothing of the later one's stays, held or not.
            if (!machine.identityFile.empty()) {
                EXPECT_TRUE(isEmptyFolder(machineFolder(identity)));
            }
        }
        {
            const InstanceLock first(lockName);
            ASSERT_TRUE(first.held()) << first.problem();
            LockFile earlier = earlierLayoutsLock(nodeFolder("laptop"));
            EXPECT_EQ(LockFile::Outcome::Held, earlier.lock(LockFile::Mode::Exclusive, LockFile::Missing::Make));
        }
        std::filesystem::remove_all(m_home / ".Nuvora");
    }
}

// Two machines that share the home folder (NFS), and a node name, each
// keep their own client of the URL; the node's file stays while either
// holds it, and keeps the earlier layout's client out on both.
TEST_F(InstanceLockOnItsOwnMachine, TwoMachinesSharingAHomeEachHoldTheirOwn)
{
    if (ranInChild()) {
        return;
    }
    setNodeName("localhost");
    if (!giveIdentityFile(identity + "\n")) {
        GTEST_SKIP() << noIdentityFile;
    }
    std::optional<InstanceLock> one;
    one.emplace(lockName);
    ASSERT_TRUE(one->held()) << one->problem();
    giveIdentityFile(otherIdentity + "\n");
    std::optional<InstanceLock> another;
    another.emplace(lockName);
    ASSERT_TRUE(another->held()) << another->problem();
    EXPECT_EQ(another->path(), machineFolder(otherIdentity) + "/" + lockName);

    const std::string nodeFile = nodeFolder("localhost") + "/" + lockName;
    LockFile earlier = earlierLayoutsLock(nodeFolder("localhost"));
    EXPECT_EQ(LockFile::Outcome::Held, earlier.lock(LockFile::Mode::Exclusive, LockFile::Missing::Make));
    one.reset();
    EXPECT_TRUE(isEmptyFolder(machineFolder(identity)));
    EXPECT_TRUE(std::filesystem::exists(nodeFile)) << "the node's file went under another's lock";
    EXPECT_EQ(LockFile::Outcome::Held, earlier.lock(LockFile::Mode::Exclusive, LockFile::Missing::Make));
    another.reset();
    EXPECT_TRUE(isEmptyFolder(machineFolder(otherIdentity)));
    EXPECT_FALSE(std::filesystem::exists(nodeFile));
}

}  // namespace
