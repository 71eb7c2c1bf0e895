// The folder walk: what it enters, where a leave takes it when the tree
// was changed behind its back, and the paths it opens in one call, with the
// kernel's openat2 and without it.
#include "libs/base/folderwalk.h"

#include "tests/support/childrerun.h"
#include "tests/support/syscallfilter.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace z2iveroded {
namespace {

// The walk stands in the folder at path.
bool standsIn(const FolderWalk& walk, const std::string& path)
{
    struct stat held;
    struct stat named;
    return walk.folder() >= 0 && ::fstat(walk.folder(), &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// Folders root/a/b and root/x, the file root/file, the link root/link to
// root/x; the root open.
Descriptor makeTree(const z2test::TempHome& home, const std::string& root)
{
    for (const std::string folder : {"", "/a", "/a/b", "/x"}) {
        EXPECT_EQ(0, ::mkdir((home / (root + folder)).c_str(), 0700)) << folder;
    }
    home.writeFile(root + "/file", "f");
    EXPECT_EQ(0, ::symlink((home / (root + "/x")).c_str(), (home / (root + "/link")).c_str()));
    return Descriptor(::open((home / root).c_str(), O_RDONLY | O_DIRECTORY));
}

TEST(FolderWalk, EntersFoldersOnlyAndNeverALink)
{
    z2test::TempHome home;
    const Descriptor root = makeTree(home, "root");
    const struct {
        const char* name;
        FolderWalk::Enter how;
        bool entered;
        bool made;
    } cases[] = {
        {"a", FolderWalk::Enter::AsItIs, true, false},
        {"missing", FolderWalk::Enter::AsItIs, false, false},
        {"file", FolderWalk::Enter::AsItIs, false, false},
        {"link", FolderWalk::Enter::AsItIs, false, false},
        {"link", FolderWalk::Enter::Making, false, false},
        {"file", FolderWalk::Enter::Making, false, false},
        {"a", FolderWalk::Enter::Making, true, false},
        {"new", FolderWalk::Enter::Making, true, true},
        {"..", FolderWalk::Enter::AsItIs, false, false},
        {"..", FolderWalk::Enter::Making, false, false},
        {".", FolderWalk::Enter::AsItIs, false, false},
        {"", FolderWalk::Enter::Making, false, false},
        {"a/b", FolderWalk::Enter::AsItIs, false, false},
        {"link/y", FolderWalk::Enter::AsItIs, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.how == FolderWalk::Enter::Making ? ", making" : ""));
        FolderWalk walk(root.get());
        bool made = true;
        EXPECT_EQ(c.entered, walk.enter(c.name, c.how, &made));
        EXPECT_EQ(c.made, made);
        EXPECT_EQ(c.entered ? 1u : 0u, walk.depth());
        EXPECT_TRUE(standsIn(walk, home / (c.entered ? std::string("root/") + c.name : "root")));
    }
    struct stat made {};
    ASSERT_EQ(0, ::lstat((home / "root/new").c_str(), &made));
    EXPECT_EQ(0700u, made.st_mode & 07777);
    std::vector<std::string> names = FolderWalk(root.get()).names();
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::string>{"a", "file", "link", "new", "x"}), names) << "the link stays a link";
}

// The walk stands in root/a/b when the tree changes; then it leaves b.
TEST(FolderWalk, LeavesForTheFolderItEnteredOrNowhere)
{
    z2test::TempHome home;
    const auto move = [&home](const std::string& from, const std::string& to) {
        ASSERT_EQ(0, ::rename((home / from).c_str(), (home / to).c_str())) << from;
    };
    const struct {
        const char* what;
        std::function<void(const std::string& root)> change;
        // Where the leave takes the walk, below the root; null: nowhere.
        const char* at;
    } cases[] = {
        {"nothing changed", [](const std::string&) {}, "a"},
        {"b moved below another folder", [&](const std::string& root) { move(root + "/a/b", root + "/x/b"); }, "a"},
        {"a moved with b in it", [&](const std::string& root) { move(root + "/a", root + "/moved"); }, "moved"},
        {"b moved away, a replaced by another folder",
         [&](const std::string& root) {
             move(root + "/a/b", root + "/x/b");
             move(root + "/a", root + "/old");
             ASSERT_EQ(0, ::mkdir((home / (root + "/a")).c_str(), 0700));
         },
         nullptr},
        {"b moved away, a replaced by a link to it",
         [&](const std::string& root) {
             move(root + "/a/b", root + "/x/b");
             move(root + "/a", root + "/old");
             ASSERT_EQ(0, ::symlink((home / (root + "/old")).c_str(), (home / (root + "/a")).c_str()));
         },
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string top = "root" + std::to_string(&c - cases);
        const Descriptor root = makeTree(home, top);
        FolderWalk walk(root.get());
        ASSERT_TRUE(walk.enter("a"));
        ASSERT_TRUE(walk.enter("b"));
        EXPECT_EQ("b", walk.name());
        c.change(top);
        EXPECT_EQ(c.at != nullptr, walk.leave());
        EXPECT_EQ(1u, walk.depth());
        EXPECT_EQ("a", walk.name());
        if (c.at != nullptr) {
            EXPECT_TRUE(standsIn(walk, home / (top + "/" + c.at)));
        } else {
            EXPECT_EQ(-1, walk.folder());
            EXPECT_FALSE(walk.enter("b"));
        }
        EXPECT_TRUE(walk.leave());
        EXPECT_TRUE(standsIn(walk, home / top));
        EXPECT_FALSE(walk.leave()) << "nothing above the root";
    }
}

// Below the tree of makeTree: root/a/b/c, root/a/link to root/x, root/x/y.
// Each path opens the folder it names, or nothing when a link, a file or
// nothing stands anywhere on it, or (EINVAL) when a part of it is no name
// at all: "..", even one that stays below the root, ".", or empty.
void opensPathsWithoutFollowingALink()
{
    z2test::TempHome home;
    const Descriptor root = makeTree(home, "root");
    ASSERT_EQ(0, ::mkdir((home / "root/a/b/c").c_str(), 0700));
    ASSERT_EQ(0, ::mkdir((home / "root/x/y").c_str(), 0700));
    ASSERT_EQ(0, ::symlink((home / "root/x").c_str(), (home / "root/a/link").c_str()));
    const struct {
        const char* path;
        bool opened;
        bool malformed;
    } cases[] = {
        {"a", true, false},
        {"a/b/c", true, false},
        {"link", false, false},
        {"link/y", false, false},
        {"a/link", false, false},
        {"a/link/y", false, false},
        {"file", false, false},
        {"file/b", false, false},
        {"missing", false, false},
        {"a/missing/c", false, false},
        {"..", false, true},
        {"a/../..", false, true},
        {"a/b/c/../../../../root/a", false, true},
        {"a/..", false, true},
        {"a/b/../b", false, true},
        {".", false, true},
        {"a/./b", false, true},
        {"", false, true},
        {"a//b", false, true},
        {"a/", false, true},
        {"/a", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        errno = 0;
        const Descriptor opened = FolderWalk::openPath(root.get(), c.path);
        EXPECT_EQ(c.opened, opened.valid());
        if (c.malformed) {
            EXPECT_EQ(EINVAL, errno);
        }
        struct stat held;
        struct stat named;
        if (c.opened) {
            ASSERT_EQ(0, ::fstat(opened.get(), &held));
            ASSERT_EQ(0, ::lstat((home / (std::string("root/") + c.path)).c_str(), &named));
            EXPECT_TRUE(held.st_dev == named.st_dev && held.st_ino == named.st_ino);
        }
    }
}

TEST(FolderWalk, OpensAPathWithoutFollowingALink)
{
    opensPathsWithoutFollowingALink();
}

// In a child of its own, since the filter stays for the process's life.
TEST(FolderWalk, OpensAPathOneLevelAtATimeWithoutOpenat2)
{
    if (z2test::ranInFreshChild("Z2_FOLDERWALK_NO_OPENAT2_CHILD", "in the child without openat2")) {
        return;
    }
    // As a kernel before 5.6 answers.
    z2test::refuseSystemCall(SYS_openat2, ENOSYS);
    if (HasFatalFailure() || IsSkipped()) {
        return;
    }
    ASSERT_EQ(-1, ::syscall(SYS_openat2, AT_FDCWD, ".", nullptr, 0));
    ASSERT_EQ(ENOSYS, errno);
    opensPathsWithoutFollowingALink();
}

}  // namespace
}  // namespace z2iveroded
