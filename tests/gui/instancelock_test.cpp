// The single-instance lock's folder and file, with a temporary folder in
// the place of /tmp: which folder it takes, what it refuses, and that the
// lock is the holding process's alone, gone when that process is.
#include "apps/darudazudadu/gui/instancelock.h"

#include "tests/support/scopedumask.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace {

const char* const lockName = "darudazudadu:qZk+NkcGgWq6PiVxeFDCbJzQ2J0=";
const uid_t anotherUser = 65534;

mode_t modeOf(const std::string& path)
{
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

void makeFolder(const std::string& folder, mode_t mode)
{
    ::mkdir(folder.c_str(), 0700);
    ::chmod(folder.c_str(), mode);
}

bool isEmptyFolder(const std::string& path)
{
    return std::filesystem::is_empty(path);
}

// XDG_RUNTIME_DIR unset unless a test sets it; the test's folder stands for
// /tmp.
class InstanceLockTest : public ::testing::Test {
protected:
    InstanceLockTest() : m_runtime("XDG_RUNTIME_DIR", nullptr) {}

    std::string shared() const { return m_home.path(); }
    // The folder the lock makes in the shared one.
    std::string own() const { return m_home / ("darudazudadu-" + std::to_string(::geteuid())); }

    z2test::TempHome m_home;
    z2test::ScopedEnv m_runtime;
};

// Made private whatever the file-creation mask; the file goes with the
// lock, the folder stays for the next client.
TEST_F(InstanceLockTest, MakesItsFolderPrivateAndRemovesItsFileOnRelease)
{
    for (mode_t mask : {022, 0277}) {
        SCOPED_TRACE(mask);
        {
            z2test::ScopedUmask umask(mask);
            InstanceLock lock(lockName, shared());
            ASSERT_TRUE(lock.held()) << lock.problem();
            EXPECT_EQ(lock.path(), own() + "/" + lockName);
            EXPECT_EQ(modeOf(own()), 0700u);
            EXPECT_TRUE(std::filesystem::is_regular_file(lock.path()));
        }
        EXPECT_TRUE(isEmptyFolder(own()));
        ASSERT_EQ(0, ::rmdir(own().c_str()));
    }
}

// A runtime folder serves only when it is the user's own, of mode 0700, and
// no link; otherwise the lock goes to the shared folder.
TEST_F(InstanceLockTest, TakesTheRuntimeFolderOnlyWhenItIsPrivate)
{
    const std::string runtime = m_home / "runtime";
    const struct {
        const char* what;
        std::string value;
        std::function<void()> prepare;
        bool taken;
    } cases[] = {
        {"a private folder", runtime, [&] { ::mkdir(runtime.c_str(), 0700); }, true},
        {"a relative name", "runtime", [&] { ::mkdir(runtime.c_str(), 0700); }, false},
        {"a folder of mode 0755", runtime, [&] { makeFolder(runtime, 0755); }, false},
        {"a link to a private folder", runtime,
         [&] {
             ::mkdir((m_home / "real").c_str(), 0700);
             ::symlink((m_home / "real").c_str(), runtime.c_str());
         },
         false},
        {"nothing", runtime, [] {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.prepare();
        z2test::ScopedEnv variable("XDG_RUNTIME_DIR", c.value.c_str());
        {
            InstanceLock lock(lockName, shared());
            ASSERT_TRUE(lock.held()) << lock.problem();
            EXPECT_EQ(lock.path(), (c.taken ? runtime : own()) + "/" + lockName);
        }
        std::error_code ignored;
        std::filesystem::remove_all(runtime, ignored);
        std::filesystem::remove_all(m_home / "real", ignored);
        std::filesystem::remove_all(own(), ignored);
    }
}

struct Refusal {
    const char* what;
    // Puts something at the folder's name (the shared folder holds an
    // empty folder "target" of the user's).
    std::function<void(const std::string& folder, const std::string& shared)> plant;
    const char* problem;
};

// Whatever stands at the folder's name but a private folder of the user's
// is not used: no lock, nothing followed or written, and the reason.
void expectRefused(const Refusal& c, const std::string& shared, const std::string& folder)
{
    SCOPED_TRACE(c.what);
    const std::string target = shared + "/target";
    ASSERT_EQ(0, ::mkdir(target.c_str(), 0700));
    c.plant(folder, shared);
    {
        InstanceLock lock(lockName, shared);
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
    std::filesystem::remove_all(folder, ignored);
    std::filesystem::remove_all(target, ignored);
}

TEST_F(InstanceLockTest, RefusesAFolderThatIsNotPrivate)
{
    const Refusal cases[] = {
        {"a link to a folder of the user's",
         [](const std::string& folder, const std::string& shared) {
             ::symlink((shared + "/target").c_str(), folder.c_str());
         },
         " is a link"},
        {"a file", [](const std::string& folder, const std::string&) { std::ofstream(folder) << "x"; },
         " is not a folder"},
        {"the user's folder of mode 0755",
         [](const std::string& folder, const std::string&) { makeFolder(folder, 0755); }, " has mode 0755, not 0700"},
    };
    for (const Refusal& c : cases) {
        expectRefused(c, shared(), own());
    }
}

// Another user made the folder first: whatever its mode, it is not used.
TEST_F(InstanceLockTest, RefusesAnotherUsersFolder)
{
    const std::string probe = m_home / "probe";
    std::ofstream(probe) << "";
    if (::chown(probe.c_str(), anotherUser, anotherUser) != 0) {
        GTEST_SKIP() << "no other user to give a folder to here";
    }
    for (mode_t mode : {0700, 0777}) {
        const Refusal theirs{mode == 0700 ? "private" : "open to all",
                             [mode](const std::string& folder, const std::string&) {
                                 makeFolder(folder, mode);
                                 ASSERT_EQ(0, ::chown(folder.c_str(), anotherUser, anotherUser));
                             },
                             " belongs to another user"};
        expectRefused(theirs, shared(), own());
    }
}

// The holder of the lock, in a process of its own until it is killed.
class Holder {
public:
    explicit Holder(const std::string& shared)
    {
        int ready[2];
        if (::pipe(ready) != 0) {
            return;
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::close(ready[0]);
            InstanceLock lock(lockName, shared);
            const char held = lock.held() ? 'y' : 'n';
            static_cast<void>(::write(ready[1], &held, 1));
            ::pause();
            ::_exit(0);
        }
        ::close(ready[1]);
        char held = 0;
        m_held = m_pid > 0 && ::read(ready[0], &held, 1) == 1 && held == 'y';
        ::close(ready[0]);
    }
    ~Holder() { kill(); }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    bool held() const { return m_held; }
    void kill()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

private:
    pid_t m_pid = -1;
    bool m_held = false;
};

// The lock is the holding process's: another process finds it held, and
// once that process is killed outright, the file it left does not stop
// the next one.
TEST_F(InstanceLockTest, AnotherProcessHoldsItUntilItIsKilled)
{
    Holder holder(shared());
    ASSERT_TRUE(holder.held());
    {
        InstanceLock second(lockName, shared());
        EXPECT_TRUE(second.heldByAnother());
        EXPECT_FALSE(second.held());
        EXPECT_EQ(second.problem(), "");
    }
    holder.kill();
    ASSERT_TRUE(std::filesystem::exists(own() + "/" + lockName)) << "the killed holder left no file";

    InstanceLock next(lockName, shared());
    EXPECT_TRUE(next.held()) << next.problem();
}

}  // namespace
