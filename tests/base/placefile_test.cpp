// Putting a file in place: over whatever the name led to, and after the
// saves that were killed, whose temporaries go unless a save still holds
// them; with O_TMPFILE, and in a child whose opens refuse it, as a file
// system without it (NFS) does.
#include "libs/base/placefile.h"

#include "libs/base/lockfile.h"
#include "tests/support/childprocess.h"
#include "tests/support/childrerun.h"
#include "tests/support/logcapture.h"
#include "tests/support/syscallfilter.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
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
