// Putting a file in place: over whatever the name led to, and after the
// saves that were killed, whose temporaries go unless a save still holds
// them, while nothing else that has a temporary's name is opened; with
// O_TMPFILE, and in a child whose opens refuse it, as a file system
// without it (NFS) does.
#include "libs/base/placefile.h"

#include "libs/base/descriptor.h"
#include "libs/base/lockfile.h"
#include "tests/support/childprocess.h"
#include "tests/support/childrerun.h"
#include "tests/support/logcapture.h"
#include "tests/support/syscallfilter.h"
#include "tests/support/syscallstepper.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace z2iveroded {
namespace {

using Names = std::vector<std::string>;

const uid_t anotherUser = 65534;

Placement place(const std::string& path, const std::string& content)
{
    return placeFile(copy(path.c_str()), content.data(), content.size());
}

// Whatever stood at the name: the new file replaces it (never writing
// through a link or into a FIFO, which would wait for a reader), but not a
// folder; a missing folder makes nothing. Nothing is left beside it.
void placesOverWhatWasThere()
{
    const z2test::TempHome home;
    home.writeFile("precious", "the user's");
    struct Case {
        const char* name;
        std::function<void(const std::string& target)> before;
        int error;
        bool made;
    };
    const Case cases[] = {
        {"nothing", [](const std::string&) {}, 0, true},
        {"a file", [&home](const std::string& target) { home.writeFile(target, "old"); }, 0, true},
        {"a link to a file",
         [&home](const std::string& target) { ASSERT_EQ(0, ::symlink((home / "precious").c_str(), (home / target).c_str())); },
         0, true},
        {"a FIFO", [&home](const std::string& target) { ASSERT_EQ(0, ::mkfifo((home / target).c_str(), 0600)); }, 0, true},
        {"a folder", [&home](const std::string& target) { home.writeFile(target + "/inside", "kept"); }, EISDIR, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = "case-" + std::to_string(&c - cases);
        ASSERT_EQ(0, ::mkdir((home / folder).c_str(), 0700));
        c.before(folder + "/target");
        const Placement placed = place(home / (folder + "/target"), "new");
        EXPECT_EQ(c.error, placed.error);
        EXPECT_EQ(c.made, placed.made);
        EXPECT_EQ(Names{"target"}, home.names(folder));
        if (c.error == 0) {
            struct stat status {};
            ASSERT_EQ(0, ::lstat((home / (folder + "/target")).c_str(), &status));
            EXPECT_TRUE(S_ISREG(status.st_mode));
            EXPECT_EQ(0600u, status.st_mode & 07777);
            EXPECT_EQ("new", home.readFile(folder + "/target"));
        }
    }
    EXPECT_EQ("the user's", home.readFile("precious"));
    EXPECT_EQ("kept", home.readFile("case-4/target/inside"));
    const Placement missing = place(home / "missing/target", "new");
    EXPECT_EQ(ENOENT, missing.error);
    EXPECT_FALSE(missing.made);
}

// Beside the file, the temporaries of its killed saves (unlocked) go; one
// that a save holds stays, as does what only looks alike: another length,
// another file's, a link in such a name (refused by the lock).
void removesWhatKilledSavesLeft()
{
    const z2test::TempHome home;
    home.writeFile("settings.xml", "old");
    home.writeFile("precious", "the user's");
    const Names others = {"other.xml.saving.aB3dE9", "settings.xml.backup", "settings.xml.saving.abc",
                          "settings.xml.saving.aB3dE9x"};
    for (const std::string& name : others) {
        home.writeFile(name, "another program's");
    }
    home.writeFile("settings.xml.saving.Kil1ed", "a killed save's");
    home.writeFile("settings.xml.saving.Kil2ed", "a killed save's");
    home.writeFile("settings.xml.saving.Runing", "a running save's");
    const std::string link = home / "settings.xml.saving.Link01";
    ASSERT_EQ(0, ::symlink((home / "precious").c_str(), link.c_str()));
    LockFile running(AT_FDCWD, home / "settings.xml.saving.Runing", home.at("settings.xml.saving.Runing"));
    ASSERT_EQ(LockFile::Outcome::Locked, running.lock(LockFile::Mode::Exclusive));

    z2test::LogCapture capture;
    EXPECT_EQ(0, place(home / "settings.xml", "new").error);
    Names expected = others;
    expected.insert(expected.end(), {"precious", "settings.xml", "settings.xml.saving.Link01",
                                     "settings.xml.saving.Runing"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, home.names());
    EXPECT_EQ("new", home.readFile("settings.xml"));
    EXPECT_EQ("the user's", home.readFile("precious"));
    EXPECT_EQ(std::vector<std::string>{"Cannot open " + link + ": a link"}, capture.texts("LockFile", "open"));
}

// A save killed at the moment that leaves the most behind, once its
// temporary has a name and the save's lock (in a child, which the hook
// kills): the file stays as it was, and the next save removes the
// temporary.
void aKilledSavesTemporaryGoesWithTheNextSave()
{
    const z2test::TempHome home;
    home.writeFile("settings.xml", "old");
    const pid_t saver = ::fork();
    if (saver == 0) {
        LockFile::stepDoneForTests = [](const char* step) {
            if (std::string(step) == "locked") {
                ::raise(SIGKILL);
            }
        };
        place(home / "settings.xml", "the killed save's");
        ::_exit(0);
    }
    ASSERT_GT(saver, 0);
    const std::optional<int> status = z2test::waitForChild(saver, std::chrono::seconds(30));
    ASSERT_TRUE(status && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL) << "the child did not die killed";
    const Names left = home.names();
    ASSERT_EQ(2u, left.size());
    EXPECT_EQ("settings.xml", left[0]);
    EXPECT_EQ(0u, left[1].find("settings.xml.saving.")) << left[1];
    EXPECT_EQ("old", home.readFile("settings.xml"));

    EXPECT_EQ(0, place(home / "settings.xml", "new").error);
    EXPECT_EQ(Names{"settings.xml"}, home.names());
    EXPECT_EQ("new", home.readFile("settings.xml"));
}

// Where the file system has no locks, a save goes on unlocked after the
// lock's ERROR line, and leaves nothing beside the file.
void savesWhereNoLockCanBeTaken()
{
    const z2test::TempHome home;
    home.writeFile("settings.xml", "old");
    z2test::LogCapture capture;
    LockFile::failForTests = [] { return ENOLCK; };
    const Placement placed = place(home / "settings.xml", "new");
    LockFile::failForTests = nullptr;
    EXPECT_EQ(0, placed.error);
    EXPECT_EQ(Names{"settings.xml"}, home.names());
    EXPECT_EQ("new", home.readFile("settings.xml"));
    const std::vector<std::string> lines = capture.texts("LockFile", "lock");
    ASSERT_EQ(1u, lines.size());
    const std::string start = "Cannot lock " + home / "settings.xml.saving.";
    const std::string end = ": No locks available";
    EXPECT_EQ(start, lines[0].substr(0, start.size())) << lines[0];
    EXPECT_EQ(start.size() + 6 + end.size(), lines[0].size()) << lines[0];
    EXPECT_EQ(end, lines[0].substr(lines[0].size() - std::min(lines[0].size(), end.size()))) << lines[0];
}

// Every name the file system takes saves, up to its longest (255 bytes),
// where the temporary's suffix leaves no room for the whole name (from 242
// bytes): a save killed once its temporary is named and locked leaves the
// file as it was, and the next save of that name removes the temporary.
void savesNamesUpToTheLongest()
{
    const z2test::TempHome home;
    for (const std::size_t length : {200, 241, 242, 243, 250, 254, 255}) {
        SCOPED_TRACE(length);
        const std::string folder = "length-" + std::to_string(length);
        ASSERT_EQ(0, ::mkdir((home / folder).c_str(), 0700));
        const std::string name(length, 'n');
        const std::string path = home / (folder + "/" + name);
        ASSERT_EQ(0, place(path, "old").error);
        const pid_t saver = ::fork();
        if (saver == 0) {
            LockFile::stepDoneForTests = [](const char* step) {
                if (std::string(step) == "locked") {
                    ::raise(SIGKILL);
                }
            };
            place(path, "the killed save's");
            ::_exit(0);
        }
        ASSERT_GT(saver, 0);
        const std::optional<int> status = z2test::waitForChild(saver, std::chrono::seconds(30));
        ASSERT_TRUE(status && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL) << "the child did not die killed";
        EXPECT_EQ(2u, home.names(folder).size());
        EXPECT_EQ("old", home.readFile(folder + "/" + name));

        const Placement placed = place(path, "new");
        EXPECT_EQ(0, placed.error);
        EXPECT_TRUE(placed.made);
        EXPECT_EQ(Names{name}, home.names(folder));
        EXPECT_EQ("new", home.readFile(folder + "/" + name));
    }
    const Placement tooLong = place(home / std::string(256, 'n'), "new");
    EXPECT_EQ(ENAMETOOLONG, tooLong.error);
}

// The path that a stop at an open names; empty for another call.
std::string openedPath(const z2test::SyscallStop& stop)
{
    if (stop.number == SYS_openat || stop.number == SYS_openat2) {
        return stop.text(stop.args[1]);
    }
    return stop.number == SYS_open ? stop.text(stop.args[0]) : std::string();
}

struct TracedSave {
    // False when the system refused the tracing: nothing ran.
    bool traced = false;
    // The child's wait status, none when it did not end in time: 0 once
    // the file is placed with LockFile's open lines as expected, 1 when it
    // is not placed, 2 when the lines differ.
    std::optional<int> status;
    // The opens that the save tried of the entry.
    int opens = 0;
};

// A save of settings.xml in the home, traced in a child beside the entry
// (named like a temporary of its saves): the opens it tries of the entry,
// and, where swapIn is given, that file renamed over the entry as its first
// open begins.
TracedSave traceSave(const z2test::TempHome& home, const std::string& entry, const Names& openLines,
                     const std::string& swapIn = std::string())
{
    TracedSave save;
    const z2test::TracedRun run = z2test::traceChild(
        [&] {
            z2test::LogCapture capture;
            if (place(home / "settings.xml", "new").error != 0) {
                return 1;
            }
            return capture.texts("LockFile", "open") == openLines ? 0 : 2;
        },
        [&](const z2test::SyscallStop& stop) {
            if (stop.entry) {
                const std::string path = openedPath(stop);
                if (path == entry || path == home / entry) {
                    if (++save.opens == 1 && !swapIn.empty()) {
                        ::rename((home / swapIn).c_str(), (home / entry).c_str());
                    }
                }
            }
            return z2test::AtStop::Go;
        });
    save.traced = run.traced;
    save.status = run.status;
    return save;
}

// What only has a temporary's name (a FIFO, a device, a folder, another
// user's file) is looked at without being opened: the save neither opens
// nor waits on it, says what it is, and leaves it as it was. Kinds that
// this process may not make are skipped, and named.
TEST(PlaceFile, ASweepOpensNothingButAFileOfTheUsers)
{
    const std::string entry = "settings.xml.saving.Other1";
    const struct {
        const char* name;
        // Makes the entry at the path: false where this process may not.
        std::function<bool(const std::string& path)> make;
        const char* reason;
    } cases[] = {
        {"a FIFO", [](const std::string& path) { return ::mkfifo(path.c_str(), 0600) == 0; }, "not a regular file"},
        {"a device node",
         [](const std::string& path) { return ::mknod(path.c_str(), S_IFCHR | 0600, ::makedev(1, 3)) == 0; },
         "not a regular file"},
        {"a folder", [](const std::string& path) { return ::mkdir(path.c_str(), 0700) == 0; }, "not a regular file"},
        {"another user's file",
         [](const std::string& path) {
             const Descriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
             return file.valid() && ::fchown(file.get(), anotherUser, anotherUser) == 0;
         },
         "a file of another user"},
    };
    std::string unmade;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const z2test::TempHome home;
        home.writeFile("settings.xml", "old");
        if (!c.make(home / entry)) {
            unmade += std::string(unmade.empty() ? "" : ", ") + c.name;
            continue;
        }
        struct stat before {};
        ASSERT_EQ(0, ::lstat((home / entry).c_str(), &before));
        const TracedSave save = traceSave(home, entry, {"Cannot open " + home / entry + ": " + c.reason});
        if (!save.traced) {
            GTEST_SKIP() << "this system refuses to trace a child";
        }
        ASSERT_TRUE(save.status.has_value()) << "the save waited";
        EXPECT_TRUE(WIFEXITED(*save.status) && WEXITSTATUS(*save.status) == 0) << "status " << *save.status;
        EXPECT_EQ(0, save.opens);
        struct stat after {};
        ASSERT_EQ(0, ::lstat((home / entry).c_str(), &after));
        EXPECT_EQ(before.st_ino, after.st_ino);
        EXPECT_EQ(before.st_mode, after.st_mode);
        EXPECT_EQ((Names{"settings.xml", entry}), home.names());
        EXPECT_EQ("new", home.readFile("settings.xml"));
    }
    if (!unmade.empty()) {
        GTEST_SKIP() << "this process may not make " << unmade << " (mknod and chown need privilege)";
    }
}

// A killed save's temporary, judged a file of the user's, is replaced
// before the sweep's open: what the open then finds is not the file judged,
// and is neither waited on nor removed.
TEST(PlaceFile, ASweepRemovesOnlyTheFileItJudged)
{
    const std::string killed = "settings.xml.saving.Kil1ed";
    const struct {
        const char* name;
        // Makes the file to swap in, in the home.
        std::function<void(const z2test::TempHome& home)> make;
    } cases[] = {
        {"a FIFO", [](const z2test::TempHome& home) { ASSERT_EQ(0, ::mkfifo((home / "swapped-in").c_str(), 0600)); }},
        {"another file of the user's", [](const z2test::TempHome& home) { home.writeFile("swapped-in", "another"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const z2test::TempHome home;
        home.writeFile("settings.xml", "old");
        home.writeFile(killed, "a killed save's");
        c.make(home);
        struct stat swapped {};
        ASSERT_EQ(0, ::lstat((home / "swapped-in").c_str(), &swapped));
        const TracedSave save = traceSave(home, killed, {}, "swapped-in");
        if (!save.traced) {
            GTEST_SKIP() << "this system refuses to trace a child";
        }
        ASSERT_TRUE(save.status.has_value()) << "the save waited";
        EXPECT_TRUE(WIFEXITED(*save.status) && WEXITSTATUS(*save.status) == 0) << "status " << *save.status;
        EXPECT_EQ(1, save.opens);
        struct stat after {};
        ASSERT_EQ(0, ::lstat((home / killed).c_str(), &after)) << "the file swapped in was removed";
        EXPECT_EQ(swapped.st_ino, after.st_ino);
        EXPECT_EQ((Names{"settings.xml", killed}), home.names());
        EXPECT_EQ("new", home.readFile("settings.xml"));
    }
}

TEST(PlaceFile, PlacesOverWhatWasThere)
{
    placesOverWhatWasThere();
    savesWhereNoLockCanBeTaken();
    savesNamesUpToTheLongest();
}

TEST(PlaceFile, RemovesWhatKilledSavesLeft)
{
    removesWhatKilledSavesLeft();
    aKilledSavesTemporaryGoesWithTheNextSave();
}

// The same with temporaries under a name from the start, in a child of its
// own, since the filter stays for the process's life.
TEST(PlaceFile, WithoutUnnamedFilesPlacesAndRemovesAlike)
{
    if (z2test::ranInFreshChild("Z2_PLACEFILE_NO_TMPFILE_CHILD", "in the child without O_TMPFILE")) {
        return;
    }
    z2test::refuseOpenWithFlag(O_TMPFILE, EOPNOTSUPP);
    if (HasFatalFailure() || IsSkipped()) {
        return;
    }
    ASSERT_EQ(-1, ::openat(AT_FDCWD, ".", O_TMPFILE | O_RDWR, 0600));
    ASSERT_EQ(EOPNOTSUPP, errno);
    placesOverWhatWasThere();
    savesWhereNoLockCanBeTaken();
    savesNamesUpToTheLongest();
    removesWhatKilledSavesLeft();
    aKilledSavesTemporaryGoesWithTheNextSave();
}

// The sweep alone, as a reader of the file runs it before any save: the
// temporaries of the file's killed saves go, also where the file is
// missing; the file, a running save's temporary (held, which the sweep
// does not wait for) and everything else stay as they were. A path that
// names no file, or whose folder is missing, changes nothing.
TEST(RemoveKilledSaves, RemovesWhatNoSaveHoldsAndNothingElse)
{
    const z2test::TempHome home;
    home.writeFile("settings.xml", "old");
    home.writeFile("settings.xml.saving.Kil1ed", "a killed save's");
    home.writeFile("settings.xml.saving.Runing", "a running save's");
    const Names others = {"other.xml.saving.Kil1ed", "settings.xml.backup"};
    for (const std::string& name : others) {
        home.writeFile(name, "another program's");
    }
    LockFile running(AT_FDCWD, home / "settings.xml.saving.Runing", home.at("settings.xml.saving.Runing"));
    ASSERT_EQ(LockFile::Outcome::Locked, running.lock(LockFile::Mode::Exclusive));

    removeKilledSaves(home.at("settings.xml"));
    Names expected = others;
    expected.insert(expected.end(), {"settings.xml", "settings.xml.saving.Runing"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, home.names());
    EXPECT_EQ("old", home.readFile("settings.xml"));
    EXPECT_EQ("a running save's", home.readFile("settings.xml.saving.Runing"));

    ASSERT_EQ(0, ::unlink((home / "settings.xml").c_str()));
    home.writeFile("settings.xml.saving.Kil2ed", "a killed first save's");
    removeKilledSaves(home.at("settings.xml"));
    expected.erase(std::find(expected.begin(), expected.end(), "settings.xml"));
    EXPECT_EQ(expected, home.names());

    for (const std::string& path : {std::string(), std::string("."), home / "", home / ".", home / "..",
                                    home / "missing/settings.xml"}) {
        SCOPED_TRACE(path);
        removeKilledSaves(copy(path.c_str()));
        EXPECT_EQ(expected, home.names());
    }
}

}  // namespace
}  // namespace z2iveroded
