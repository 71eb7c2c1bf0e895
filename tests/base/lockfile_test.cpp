// The lock protocol: what a try finds as others hold the file, remove it
// or replace it between the open and the lock, what the open refuses, a
// lock step that fails (through the seam), who may remove the name, locks
// on bytes of one file, and that no child forked without exec keeps a
// lock, nor loses its own to an object it inherited. Two holders are two
// objects here: open file description locks conflict between
// descriptions, in one process as in two.
#include "libs/base/lockfile.h"

#include "tests/support/forkedchild.h"
#include "tests/support/logcapture.h"
#include "tests/support/openfiles.h"
#include "tests/support/scopedumask.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace z2iveroded {
namespace {

using Mode = LockFile::Mode;
using Outcome = LockFile::Outcome;
using Missing = LockFile::Missing;

const uid_t anotherUser = 65534;

// What the next try of a lock meets first: a change to the file (between
// the open and the lock), then an error (0: none).
std::function<void()> beforeNextTry;
int nextTryError = 0;

int atTry()
{
    if (beforeNextTry) {
        const std::function<void()> change = std::move(beforeNextTry);
        beforeNextTry = nullptr;
        change();
    }
    const int error = nextTryError;
    nextTryError = 0;
    return error;
}

class LockFileTest : public ::testing::Test {
protected:
    LockFileTest() { LockFile::failForTests = atTry; }
    ~LockFileTest() override
    {
        LockFile::failForTests = nullptr;
        beforeNextTry = nullptr;
        nextTryError = 0;
    }

    std::string path() const { return m_home / "x.lock"; }
    LockFile lockFile() const { return LockFile(AT_FDCWD, path(), copy(path().c_str())); }

    std::optional<ino_t> inode() const
    {
        struct stat status;
        if (::lstat(path().c_str(), &status) != 0) {
            return std::nullopt;
        }
        return status.st_ino;
    }

    std::vector<std::string> errors() const { return m_capture.texts("LockFile", "lock"); }

    z2test::TempHome m_home;
    z2test::LogCapture m_capture;
};

// Whether a third party can take the lock of that range in that mode now.
bool takable(const std::string& path, Mode mode, LockFile::Range range = LockFile::wholeFile)
{
    LockFile probe(AT_FDCWD, path, copy(path.c_str()), range);
    return probe.lock(mode) == Outcome::Locked;
}

TEST_F(LockFileTest, ATryFindsTheLockAsOthersHoldOrChangeTheFile)
{
    struct Case {
        const char* name;
        bool fileThere;
        // Another holder's lock, taken before the try.
        std::optional<Mode> other;
        // What happens between the open and the lock.
        std::function<void(const std::string& path)> meanwhile;
        Mode mode;
        Missing missing;
        Outcome outcome;
        // What the file at the name holds afterwards: "before" for the one
        // that was there, none for no file.
        const char* content;
    };
    const auto remove = [](const std::string& path) { ASSERT_EQ(0, ::unlink(path.c_str())); };
    const auto replace = [](const std::string& path) {
        std::ofstream(path + ".new") << "replacement";
        ASSERT_EQ(0, ::rename((path + ".new").c_str(), path.c_str()));
    };
    const Case cases[] = {
        {"free", true, std::nullopt, nullptr, Mode::Exclusive, Missing::Gone, Outcome::Locked, "before"},
        {"shared beside shared", true, Mode::Shared, nullptr, Mode::Shared, Missing::Gone, Outcome::Locked, "before"},
        {"exclusive beside shared", true, Mode::Shared, nullptr, Mode::Exclusive, Missing::Gone, Outcome::Held,
         "before"},
        {"shared beside exclusive", true, Mode::Exclusive, nullptr, Mode::Shared, Missing::Gone, Outcome::Held,
         "before"},
        {"missing", false, std::nullopt, nullptr, Mode::Shared, Missing::Gone, Outcome::Gone, nullptr},
        {"missing, made", false, std::nullopt, nullptr, Mode::Shared, Missing::Make, Outcome::Locked, ""},
        {"removed before the lock", true, std::nullopt, remove, Mode::Exclusive, Missing::Gone, Outcome::Gone, nullptr},
        {"removed before the lock, made anew", true, std::nullopt, remove, Mode::Exclusive, Missing::Make,
         Outcome::Locked, ""},
        {"replaced before the lock", true, std::nullopt, replace, Mode::Shared, Missing::Gone, Outcome::Gone,
         "replacement"},
        {"replaced before the lock, the new one taken", true, std::nullopt, replace, Mode::Shared, Missing::Make,
         Outcome::Locked, "replacement"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(path().c_str());
        if (c.fileThere) {
            std::ofstream(path()) << "before";
        }
        std::optional<LockFile> other;
        if (c.other) {
            other.emplace(lockFile());
            ASSERT_EQ(Outcome::Locked, other->lock(*c.other));
        }
        if (c.meanwhile) {
            beforeNextTry = [&] { c.meanwhile(path()); };
        }
        LockFile lock = lockFile();
        EXPECT_EQ(c.outcome, lock.lock(c.mode, c.missing));
        EXPECT_EQ(c.outcome == Outcome::Locked, lock.holds(c.mode));
        EXPECT_EQ(c.content != nullptr, inode().has_value());
        if (c.content != nullptr) {
            EXPECT_EQ(c.content, m_home.readFile("x.lock"));
        }
        if (c.outcome == Outcome::Locked) {
            EXPECT_FALSE(takable(path(), Mode::Exclusive)) << "the lock is not on the file the name leads to";
        }
        EXPECT_TRUE(errors().empty());
    }
}

// The open takes a regular file of the user's, never through a link nor
// waiting on a FIFO; anything else fails, after its ERROR line, and stays
// as it was.
TEST_F(LockFileTest, TheOpenRefusesAllButARegularFileOfTheUsers)
{
    const std::string target = m_home / "target";
    std::ofstream(target) << "the user's";
    const struct {
        const char* name;
        std::function<void(const std::string& path)> plant;
        const char* reason;
    } cases[] = {
        {"a link to a file", [&](const std::string& path) { ::symlink(target.c_str(), path.c_str()); }, "a link"},
        {"a FIFO", [](const std::string& path) { ::mkfifo(path.c_str(), 0600); }, "not a regular file"},
        {"a folder", [](const std::string& path) { ::mkdir(path.c_str(), 0700); }, "Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.plant(path());
        for (Missing missing : {Missing::Gone, Missing::Make}) {
            z2test::LogCapture capture;
            LockFile lock = lockFile();
            EXPECT_EQ(Outcome::Failed, lock.lock(Mode::Exclusive, missing));
            EXPECT_EQ(std::vector<std::string>{"Cannot open " + path() + ": " + c.reason},
                      capture.texts("LockFile", "open"));
        }
        EXPECT_EQ("the user's", m_home.readFile("target"));
        ::unlink(path().c_str());
        ::rmdir(path().c_str());
    }
    // Nothing to make it in: not even Gone, which would send a maker round.
    const std::string lost = m_home / "gone/x.lock";
    LockFile lock(AT_FDCWD, lost, copy(lost.c_str()));
    EXPECT_EQ(Outcome::Failed, lock.lock(Mode::Shared, Missing::Make));
    EXPECT_EQ(std::vector<std::string>{"Cannot open " + lost + ": No such file or directory"},
              m_capture.texts("LockFile", "open"));
}

// A sweep's lock judges the name by what it finds there before any open:
// a name gone meanwhile (another sweep's) is Gone without a word, a folder
// is refused as what it is, not by the open's error.
TEST_F(LockFileTest, ASweepsLockTakesOnlyAFileOfTheUsersFoundThere)
{
    const std::string target = m_home / "target";
    std::ofstream(target) << "the user's";
    const struct {
        const char* name;
        std::function<void(const std::string& path)> plant;
        Outcome outcome;
        std::vector<std::string> lines;
    } cases[] = {
        {"a file", [](const std::string& path) { std::ofstream(path) << ""; }, Outcome::Locked, {}},
        {"nothing", [](const std::string&) {}, Outcome::Gone, {}},
        {"a link to a file", [&](const std::string& path) { ::symlink(target.c_str(), path.c_str()); },
         Outcome::Failed, {"Cannot open " + path() + ": a link"}},
        {"a FIFO", [](const std::string& path) { ::mkfifo(path.c_str(), 0600); }, Outcome::Failed,
         {"Cannot open " + path() + ": not a regular file"}},
        {"a folder", [](const std::string& path) { ::mkdir(path.c_str(), 0700); }, Outcome::Failed,
         {"Cannot open " + path() + ": not a regular file"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.plant(path());
        z2test::LogCapture capture;
        LockFile lock = lockFile();
        EXPECT_EQ(c.outcome, lock.lockFound(Mode::Exclusive));
        EXPECT_EQ(c.lines, capture.texts("LockFile", "open"));
        EXPECT_EQ(c.outcome == Outcome::Locked, lock.holds(Mode::Exclusive));
        if (c.outcome == Outcome::Locked) {
            EXPECT_FALSE(takable(path(), Mode::Shared));
        }
        ::unlink(path().c_str());
        ::rmdir(path().c_str());
    }
    EXPECT_EQ("the user's", m_home.readFile("target"));
}

TEST_F(LockFileTest, TheOpenRefusesAnotherUsersFile)
{
    std::ofstream(path()) << "";
    if (::chown(path().c_str(), anotherUser, anotherUser) != 0) {
        GTEST_SKIP() << "no other user to give a file to here";
    }
    z2test::LogCapture capture;
    LockFile lock = lockFile();
    EXPECT_EQ(Outcome::Failed, lock.lock(Mode::Shared));
    EXPECT_EQ(std::vector<std::string>{"Cannot open " + path() + ": a file of another user"},
              capture.texts("LockFile", "open"));
}

// Others open it for writing too, whatever this process's file-creation
// mask.
TEST_F(LockFileTest, AFileMadeIsTheUsersAlone)
{
    const z2test::ScopedUmask mask(0277);
    LockFile lock = lockFile();
    ASSERT_EQ(Outcome::Locked, lock.lock(Mode::Shared, Missing::Make));
    struct stat status;
    ASSERT_EQ(0, ::stat(path().c_str(), &status));
    EXPECT_EQ(0600u, status.st_mode & 07777);
    EXPECT_TRUE(takable(path(), Mode::Shared));
}

// A try that fails for another reason than another's hold says so, holds
// nothing afterwards, a lock held before included (a change of mode that
// fails lets the lock go, never keeps it exclusive), and removes nothing:
// another client may have opened and locked the file meanwhile.
TEST_F(LockFileTest, AFailedTryHoldsNothingAndRemovesNothing)
{
    const struct {
        const char* name;
        // The mode held before the try; none for a first try.
        std::optional<Mode> before;
        Mode mode;
        // Another holder keeps the file shared meanwhile.
        bool otherHolds;
    } cases[] = {
        {"a first try, another holding the file", std::nullopt, Mode::Exclusive, true},
        {"a first try, made by this try", std::nullopt, Mode::Shared, false},
        {"exclusive to shared", Mode::Exclusive, Mode::Shared, false},
        {"shared to exclusive", Mode::Shared, Mode::Exclusive, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(path().c_str());
        LockFile lock = lockFile();
        if (c.before) {
            ASSERT_EQ(Outcome::Locked, lock.lock(*c.before, Missing::Make));
        }
        std::optional<LockFile> other;
        if (c.otherHolds) {
            other.emplace(lockFile());
            ASSERT_EQ(Outcome::Locked, other->lock(Mode::Shared, Missing::Make));
        }
        const std::optional<ino_t> file = inode();
        z2test::LogCapture capture;
        nextTryError = ENOLCK;
        EXPECT_EQ(Outcome::Failed, lock.lock(c.mode, Missing::Make));
        EXPECT_EQ(std::vector<std::string>{"Cannot lock " + path() + ": No locks available"},
                  capture.texts("LockFile", "lock"));
        EXPECT_EQ("Cannot lock " + path() + ": No locks available", lock.failure());
        EXPECT_FALSE(lock.removeName());
        ASSERT_TRUE(inode().has_value());
        if (file) {
            EXPECT_EQ(file, inode());
        }
        if (other) {
            EXPECT_FALSE(takable(path(), Mode::Exclusive)) << "the other holder lost its lock";
            other.reset();
        }
        EXPECT_TRUE(takable(path(), Mode::Exclusive)) << "a lock stayed held";
    }
}

// The name goes only under the exclusive lock, and only while it leads to
// the file locked.
TEST_F(LockFileTest, OnlyTheExclusiveHolderRemovesTheName)
{
    const struct {
        const char* name;
        std::optional<Mode> held;
        bool replaced;
        bool removed;
    } cases[] = {
        {"not locked", std::nullopt, false, false},
        {"shared", Mode::Shared, false, false},
        {"exclusive", Mode::Exclusive, false, true},
        {"exclusive, the name replaced since", Mode::Exclusive, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(path()) << "";
        LockFile lock = lockFile();
        if (c.held) {
            ASSERT_EQ(Outcome::Locked, lock.lock(*c.held));
        }
        if (c.replaced) {
            std::ofstream(path() + ".new") << "new";
            ASSERT_EQ(0, ::rename((path() + ".new").c_str(), path().c_str()));
        }
        const std::optional<ino_t> before = inode();
        EXPECT_EQ(c.removed, lock.removeName());
        EXPECT_EQ(c.removed, !inode().has_value());
        if (!c.removed) {
            EXPECT_EQ(before, inode());
        }
        EXPECT_EQ(c.replaced ? "new" : "", m_home.readFile("x.lock"));
        ::unlink(path().c_str());
    }
}

// The protocol's round: a taker waits while the holder removes the file
// and lets go; its next try finds the file gone, and a taker that makes the
// file locks a new one at the name.
TEST_F(LockFileTest, ATakerOfAFileItsHolderRemovedLocksTheNewOne)
{
    for (Missing missing : {Missing::Gone, Missing::Make}) {
        SCOPED_TRACE(missing == Missing::Make ? "made" : "not made");
        std::optional<LockFile> holder(lockFile());
        ASSERT_EQ(Outcome::Locked, holder->lock(Mode::Exclusive, Missing::Make));
        LockFile taker = lockFile();
        ASSERT_EQ(Outcome::Held, taker.lock(Mode::Shared, missing));
        ASSERT_TRUE(holder->removeName());
        holder.reset();
        EXPECT_EQ(missing == Missing::Make ? Outcome::Locked : Outcome::Gone, taker.lock(Mode::Shared, missing));
        EXPECT_EQ(missing == Missing::Make, inode().has_value());
        if (missing == Missing::Make) {
            EXPECT_FALSE(takable(path(), Mode::Exclusive));
            EXPECT_TRUE(takable(path(), Mode::Shared));
        }
        ::unlink(path().c_str());
    }
}

std::string removedAtEachTry;

int removeAtEachTry()
{
    ::unlink(removedAtEachTry.c_str());
    return 0;
}

// A maker whose file goes before each of its tries gives up, and says so.
TEST_F(LockFileTest, AFileRemovedAtEachTryIsAFailure)
{
    removedAtEachTry = path();
    LockFile::failForTests = removeAtEachTry;
    LockFile lock = lockFile();
    EXPECT_EQ(Outcome::Failed, lock.lock(Mode::Exclusive, Missing::Make));
    EXPECT_EQ(std::vector<std::string>{"Cannot lock " + path() + ": removed or replaced at each try"}, errors());
}

TEST_F(LockFileTest, AChangeOfModeChangesWhatOthersMayTake)
{
    LockFile lock = lockFile();
    ASSERT_EQ(Outcome::Locked, lock.lock(Mode::Exclusive, Missing::Make));
    EXPECT_FALSE(takable(path(), Mode::Shared));
    ASSERT_EQ(Outcome::Locked, lock.lock(Mode::Shared));
    EXPECT_TRUE(lock.holds(Mode::Shared));
    EXPECT_TRUE(takable(path(), Mode::Shared));
    EXPECT_FALSE(takable(path(), Mode::Exclusive));
    lock.unlock();
    EXPECT_TRUE(takable(path(), Mode::Exclusive));
}

// Locks of two bytes of one file are two locks: each conflicts with the
// same byte's and with the whole file's, never with the other's.
TEST_F(LockFileTest, LocksOfTwoBytesOfOneFileAreApart)
{
    LockFile first(AT_FDCWD, path(), copy(path().c_str()), LockFile::byte(0));
    ASSERT_EQ(Outcome::Locked, first.lock(Mode::Exclusive, Missing::Make));
    EXPECT_TRUE(takable(path(), Mode::Exclusive, LockFile::byte(1)));
    EXPECT_FALSE(takable(path(), Mode::Shared, LockFile::byte(0)));
    EXPECT_FALSE(takable(path(), Mode::Shared));
    LockFile second(AT_FDCWD, path(), copy(path().c_str()), LockFile::byte(1));
    ASSERT_EQ(Outcome::Locked, second.lock(Mode::Shared));
    first.unlock();
    EXPECT_TRUE(takable(path(), Mode::Exclusive, LockFile::byte(0)));
    EXPECT_FALSE(takable(path(), Mode::Exclusive, LockFile::byte(1)));
    EXPECT_TRUE(takable(path(), Mode::Shared));
}

// A module's helper, forked without exec while the program holds its
// locks, keeps none, whatever becomes of the program. The kinds of lock: a
// file opened by its name, a byte of it, and a file that its maker handed
// over (whose maker's descriptor the child may keep: no lock is on it).
TEST_F(LockFileTest, AChildForkedWithoutExecKeepsNoLock)
{
    const std::string made = m_home / "made";
    const struct {
        const char* name;
        std::function<LockFile()> lockFile;
        std::string file;
    } cases[] = {
        {"by its name", [&] { return lockFile(); }, path()},
        {"a byte", [&] { return LockFile(AT_FDCWD, path(), copy(path().c_str()), LockFile::byte(1)); }, path()},
        {"handed over",
         [&] {
             Descriptor file(::open(made.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
             return LockFile(AT_FDCWD, made, copy(made.c_str()), std::move(file));
         },
         made},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LockFile held = c.lockFile();
        ASSERT_EQ(Outcome::Locked, held.lock(Mode::Exclusive, Missing::Make));
        ASSERT_TRUE(z2test::holds(z2test::openFilesOf(::getpid()).locked, c.file));
        const z2test::ForkedChild child;
        ASSERT_GT(child.pid(), 0);
        EXPECT_EQ(std::vector<std::string>{}, z2test::openFilesOf(child.pid()).locked);
    }
}

// A child forked without exec takes a lock of its own, on the descriptor
// number and in the table's slot that the program's lock had, then destroys
// the object it inherited: that object only forgets, and the child's lock
// stays held, as the program's does.
TEST_F(LockFileTest, AnInheritedLockDestroyedInTheChildLeavesTheChildsOwnLock)
{
    const std::string childs = m_home / "child.lock";
    std::optional<LockFile> inherited(lockFile());
    ASSERT_EQ(Outcome::Locked, inherited->lock(Mode::Exclusive, Missing::Make));
    // Made in the child alone; the parent's stays empty.
    std::optional<LockFile> own;
    const z2test::ForkedChild child([&] {
        own.emplace(AT_FDCWD, childs, copy(childs.c_str()));
        if (own->lock(Mode::Exclusive, Missing::Make) != Outcome::Locked) {
            return 'f';
        }
        inherited.reset();
        return 'd';
    });
    ASSERT_GT(child.pid(), 0);
    ASSERT_EQ('d', child.report()) << "the child could not take its lock";
    EXPECT_EQ(std::vector<std::string>{childs}, z2test::openFilesOf(child.pid()).locked);
    EXPECT_FALSE(takable(childs, Mode::Shared)) << "the child's lock was let go";
    EXPECT_FALSE(takable(path(), Mode::Shared)) << "the program's lock was let go";
}

std::unique_ptr<z2test::ForkedChild> forkedBetween;

void forkOnce()
{
    if (!forkedBetween) {
        forkedBetween.reset(new z2test::ForkedChild);
    }
}

// A fork of another thread that comes between the open of a lock file and
// its listing: the child keeps the descriptor opened then, on which no lock
// is ever taken; the lock is taken on another.
TEST_F(LockFileTest, AForkBetweenAnOpenAndItsListingLeavesTheChildNoLock)
{
    std::ofstream(path()) << "";
    LockDescriptor::openedForTests = forkOnce;
    LockFile lock = lockFile();
    const Outcome outcome = lock.lock(Mode::Exclusive);
    LockDescriptor::openedForTests = nullptr;
    ASSERT_EQ(Outcome::Locked, outcome);
    ASSERT_TRUE(forkedBetween && forkedBetween->pid() > 0);
    const z2test::OpenFiles child = z2test::openFilesOf(forkedBetween->pid());
    EXPECT_TRUE(z2test::holds(child.all, path())) << "the fork came elsewhere";
    EXPECT_EQ(std::vector<std::string>{}, child.locked);
    EXPECT_FALSE(takable(path(), Mode::Shared));
    forkedBetween.reset();
}

}  // namespace
}  // namespace z2iveroded
