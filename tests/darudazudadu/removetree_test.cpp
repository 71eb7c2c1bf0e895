// The removal of what the client unpacked, whatever the tree turned into:
// run as an ordinary user, for whom a read-only folder really is one.
#include "apps/darudazudadu/store/removetree.h"

#include "tests/darudazudadu/childrun.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

using namespace z2iveroded;

namespace {

// Uses lstat so that a link counts as itself: one left in the tree's place is seen even if its
// target is gone. Any failure of lstat reads as absent.
bool exists(const std::string& path)
{
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0;
}

// Gives the permission bits with setuid, setgid and sticky, without the file type; 0 also stands
// for a path that cannot be read.
mode_t modeOf(const std::string& path)
{
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// The mode given to mkdir is cut by the umask, so any mode other than 0700 is set by a separate
// chmod. A umask of 077 would otherwise turn 0750 into 0700.
void folder(const std::string& path, mode_t mode = 0700)
{
    ASSERT_EQ(0, ::mkdir(path.c_str(), 0700)) << path;
    if (mode != 0700) {
        ASSERT_EQ(0, ::chmod(path.c_str(), mode)) << path;
    }
}

// O_EXCL makes a leftover file of that name fail the test instead of being reused.
void file(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_LE(0, fd) << path;
    ::close(fd);
}

// A chain of folders "d" this deep below path, a file at its bottom, the
// folder in the middle made read-only.
void chain(const std::string& path, int depth)
{
    int current = ::open(path.c_str(), O_RDONLY | O_DIRECTORY);
    // Goes down by descriptor, closing each parent once its child is open, so no more than two are
    // held at any depth. A failed open leaves current negative, which ends the loop and is
    // reported by the assertion after it.
    for (int i = 0; i < depth && current >= 0; ++i) {
        ::mkdirat(current, "d", 0700);
        const int next = ::openat(current, "d", O_RDONLY | O_DIRECTORY);
        ::close(current);
        current = next;
    }
    ASSERT_LE(0, current);
    ::close(::openat(current, "bottom", O_WRONLY | O_CREAT, 0600));
    ::close(current);
    std::string middle = path;
    for (int i = 0; i < depth / 2; ++i) {
        middle += "/d";
    }
    // Done last, because an ordinary user could not create the next "d" inside a 0500 folder. With
    // a depth of 300, this is the folder 150 levels down.
    ASSERT_EQ(0, ::chmod(middle.c_str(), 0500));
}

struct Tree {
    const char* name;
    // Builds what is removed at tree; outside holds "keep" and is 0750.
    std::function<void(const std::string& tree, const std::string& outside)> build;
    // Whether the tree can go: its own folder is not the removal's.
    bool goes = true;
};

const Tree trees[] = {
    {"a file", [](const std::string& tree, const std::string&) { file(tree); }},
    {"nothing", [](const std::string&, const std::string&) {}},
    {"read-only folders with content",
     [](const std::string& tree, const std::string&) {
         folder(tree);
         folder(tree + "/ro");
         folder(tree + "/ro/sub");
         file(tree + "/ro/sub/f");
         file(tree + "/ro/f");
         // The modes are changed only after the content is there, since a folder without write
         // permission takes no new entries.
         ASSERT_EQ(0, ::chmod((tree + "/ro/sub").c_str(), 0500));
         ASSERT_EQ(0, ::chmod((tree + "/ro").c_str(), 0500));
         ASSERT_EQ(0, ::chmod(tree.c_str(), 0500));
     }},
    {"folders without any access",
     [](const std::string& tree, const std::string&) {
         folder(tree);
         folder(tree + "/none");
         folder(tree + "/none/inner");
         file(tree + "/none/inner/f");
         // The inner folder comes first: once the outer one has mode 0, its lack of search
         // permission would make this path unreachable.
         ASSERT_EQ(0, ::chmod((tree + "/none/inner").c_str(), 0));
         ASSERT_EQ(0, ::chmod((tree + "/none").c_str(), 0));
     }},
    {"links to a folder and a file outside",
     [](const std::string& tree, const std::string& outside) {
         folder(tree);
         folder(tree + "/ro");
         ASSERT_EQ(0, ::symlink(outside.c_str(), (tree + "/ro/to-folder").c_str()));
         ASSERT_EQ(0, ::symlink((outside + "/keep").c_str(), (tree + "/to-file").c_str()));
         // Removing the link inside needs write permission on this folder, so the removal has to
         // change a mode here without doing the same to the link's target.
         ASSERT_EQ(0, ::chmod((tree + "/ro").c_str(), 0500));
     }},
    {"a link in the tree's place",
     [](const std::string& tree, const std::string& outside) {
         ASSERT_EQ(0, ::symlink(outside.c_str(), tree.c_str()));
     }},
    // Deeper than the descriptors the removal may open.
    {"a deep chain",
     [](const std::string& tree, const std::string&) {
         folder(tree);
         chain(tree, 300);
     }},
    {"a tree in a read-only folder",
     [](const std::string& tree, const std::string&) {
         folder(tree);
         file(tree + "/f");
         // Cuts the last part off the path, leaving the "data" folder that holds the tree.
         // Deleting an entry needs write permission on its parent, so the tree itself must stay
         // and the removal must report false.
         ASSERT_EQ(0, ::chmod(tree.substr(0, tree.rfind('/')).c_str(), 0500));
     },
     false},
};

TEST(RemoveTree, LeavesNothingAndNeverReachesOutside)
{
    // Root passes over permission bits, which would make the read-only cases meaningless. The test
    // therefore runs again in a child as an ordinary user, and the parent's pass ends here.
    if (!z2test::runsHere(z2test::ChildUser::Ordinary)) {
        z2test::runInChild(z2test::ChildUser::Ordinary);
        return;
    }
    for (const Tree& t : trees) {
        SCOPED_TRACE(t.name);
        z2test::TempHome home;
        const std::string outside = home / "outside";
        folder(outside, 0750);
        file(outside + "/keep");
        const std::string tree = home / "data/tree";
        folder(home / "data");
        t.build(tree, outside);

        rlimit descriptors;
        ASSERT_EQ(0, ::getrlimit(RLIMIT_NOFILE, &descriptors));
        rlimit few = descriptors;
        // Only the soft limit drops, so it can be raised again without privileges. With 64
        // descriptors, a removal that kept one open for each of the chain's 300 levels would fail.
        few.rlim_cur = 64;
        ASSERT_EQ(0, ::setrlimit(RLIMIT_NOFILE, &few));
        const bool removed = detail::removeTree(copy(tree.c_str()));
        ASSERT_EQ(0, ::setrlimit(RLIMIT_NOFILE, &descriptors));

        // A tree that was never there counts as removed: the "nothing" case expects true as well.
        EXPECT_EQ(t.goes, removed);
        EXPECT_EQ(!t.goes, exists(tree));
        EXPECT_TRUE(exists(outside + "/keep"));
        // A chmod that followed a link out of the tree would show here as a mode other than 0750,
        // even if "keep" survived.
        EXPECT_EQ(0750u, modeOf(outside));
        EXPECT_EQ(0600u, modeOf(outside + "/keep"));
    }
}

}  // namespace
