/*
 * Runs File's directory operations on real files below a temporary home: creating, removing,
 * erasing, listing, walking, measuring and moving folders. A test builds its tree, calls File with
 * paths from m_home.at(), and checks the result through a second route such as stat or
 * std::filesystem, which take the paths that m_home / gives. Listings are compared after sorting,
 * because a directory is read in no promised order, so expected vectors have to be written in byte
 * order. Links, unreadable folders and a second file system get tests of their own, since they
 * decide whether a walk enters a folder and whether a move keeps its source.
 */
#include "libs/base/file.h"

#include "tests/support/logcapture.h"
#include "tests/support/ordinaryuser.h"
#include "tests/support/scopedumask.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace z2iveroded {
namespace {

// The items of a listing as sorted standard strings.
std::vector<std::string> sorted(const List<String>& list)
{
    // Duplicates stay in, so an entry listed twice makes the comparison fail.
    std::vector<std::string> result;
    for (const String& item : list) {
        result.emplace_back(item.array(), item.length());
    }
    std::sort(result.begin(), result.end());
    return result;
}

using z2test::ScopedUmask;

// Masks with 07777, which keeps the permission, setuid, setgid and sticky bits and drops the file
// type. A failing stat is recorded as a test failure and yields 0, from the zeroed struct.
mode_t modeOf(const std::string& path)
{
    struct stat status {};
    EXPECT_EQ(0, ::stat(path.c_str(), &status));
    return status.st_mode & 07777;
}

// GoogleTest builds a new fixture object for each test, so every test starts with its own m_home
// and no tree until it makes one.
class Directories : public ::testing::Test {
protected:
    // f (3 bytes), d/ (empty)
    void makeFlat()
    {
        m_home.writeFile("top/f", "abc");
        std::filesystem::create_directories(m_home / "top/d");
    }

    // a, sub/b, sub/deeper/c, other/x, other/sub (a file named like the
    // top-level directory sub)
    void makeTree()
    {
        // The byte counts differ from file to file, so content that ends up under the wrong name
        // can be told apart, as the check of target/sub/b after a move does.
        m_home.writeFile("tree/a", "1234567890");
        m_home.writeFile("tree/sub/b", "12345678901234567890");
        m_home.writeFile("tree/sub/deeper/c", "");
        m_home.writeFile("tree/other/x", "1");
        m_home.writeFile("tree/other/sub", "12");
    }

    z2test::TempHome m_home;
};

TEST_F(Directories, EnsureCreatesEveryMissingParentWithMode0700)
{
    // With the mask at 0 the mode seen is the one File asked for. Under a common mask of 022, a
    // folder requested with 0755 or 0777 would look the same.
    ScopedUmask mask(0);
    File::ensureDirectory(m_home.at("p/q/r"));
    for (const char* dir : {"p", "p/q", "p/q/r"}) {
        EXPECT_TRUE(File::isDirectory(m_home.at(dir))) << dir;
        EXPECT_EQ(0700u, modeOf(m_home / dir)) << dir;
    }
    // A second call on an existing folder has to leave its content alone.
    m_home.writeFile("p/q/r/keep", "k");
    File::ensureDirectory(m_home.at("p/q/r"));
    EXPECT_EQ("k", m_home.readFile("p/q/r/keep"));
}

// Folders come out 0700 (above); every way File creates or writes a file
// leaves it 0600, whatever the mask would allow (the mask is 0 here) and
// whatever mode an existing file had.
TEST_F(Directories, WrittenFilesGetMode0600WhateverTheMaskOrTheirOldMode)
{
    m_home.writeFile("source", "data");
    // Binds an open mode and returns a function that takes just the path, so opens fit the same
    // table as writeAllFile and copy. The ASSERT leaves the inner lambda alone; the mode checks
    // after it still run.
    const auto openFor = [](File::ModeOption mode) {
        return [mode](const String& path) {
            File file;
            ASSERT_TRUE(file.open(path, mode));
        };
    };
    const struct {
        const char* how;
        std::function<void(const String&)> write;
    } cases[] = {
        {"open WRITE", openFor(File::WRITE)},
        {"open APPEND | WRITE", openFor(File::APPEND | File::WRITE)},
        {"open APPEND", openFor(File::APPEND)},
        {"open READ | WRITE | TRUNCATE", openFor(File::READ | File::WRITE | File::TRUNCATE)},
        {"writeAllFile", [](const String& path) { File::writeAllFile(path, "x"); }},
        {"copy", [this](const String& path) { File::copy(m_home.at("source"), path); }},
    };
    ScopedUmask mask(0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        // Each row writes the same path twice: first where nothing exists, then over a file set to
        // 0777. Passing a mode to open() has an effect only when the file is created, so the
        // second write needs the mode to be set on the existing file as well.
        const std::string created = m_home / "created";
        c.write(copy(created.c_str()));
        EXPECT_EQ(0600u, modeOf(created)) << "a new file";
        ASSERT_EQ(0, ::chmod(created.c_str(), 0777));
        c.write(copy(created.c_str()));
        EXPECT_EQ(0600u, modeOf(created)) << "a file that was open to all";
        // Without the unlink the next row would find the file and its "new file" check would test
        // nothing new.
        ASSERT_EQ(0, ::unlink(created.c_str()));
    }
}

TEST_F(Directories, CreateAcceptsTrailingSlashesBackslashesAndExistingDirectories)
{
    File::createDirectory(m_home.at("with/slash/"));
    EXPECT_TRUE(File::isDirectory(m_home.at("with/slash")));
    // Backslashes count as separators: the home path followed by \back\slash has to give the
    // folder back with slash inside it, not one folder with backslashes in its name.
    File::createDirectory(copy((m_home.path() + "\\back\\slash").c_str()));
    EXPECT_TRUE(File::isDirectory(m_home.at("back/slash")));
    File::createDirectory(m_home.at("with/slash"));
    // The empty path is accepted quietly; an exception here would fail the test.
    File::createDirectory(String());
}

// The failure carries the system's reason, for the user to read.
TEST_F(Directories, CreateThrowsWhenANameIsAFile)
{
    m_home.writeFile("file", "x");
    // Covers the file as the last name, with and without a slash, and as a parent one and two
    // levels up. The first two also report ENOTDIR, so a path that exists but is no folder is not
    // taken for success.
    for (const char* path : {"file", "file/", "file/below", "file/below/deeper"}) {
        SCOPED_TRACE(path);
        try {
            File::createDirectory(m_home.at(path));
            ADD_FAILURE() << "no failure";
        } catch (const EFile& e) {
            EXPECT_EQ(ENOTDIR, e.getErrorCode());
        }
    }
}

TEST_F(Directories, RemoveDirectoryRemovesOnlyEmptyOnes)
{
    makeFlat();
    File::removeDirectory(m_home.at("top/d"));
    EXPECT_FALSE(std::filesystem::exists(m_home / "top/d"));
    // The folder top still holds f after d has gone, so it is not empty and must be refused.
    EXPECT_THROW(File::removeDirectory(m_home.at("top")), EFile);
}

TEST_F(Directories, EraseRemovesTheWholeTree)
{
    makeTree();
    File::eraseDirectory(m_home.at("tree/"));
    EXPECT_FALSE(std::filesystem::exists(m_home / "tree"));
    m_home.writeFile("plain", "x");
    // Erasing is for existing folders: a plain file and a missing path both throw instead of being
    // deleted or ignored.
    EXPECT_THROW(File::eraseDirectory(m_home.at("plain")), EFile);
    EXPECT_THROW(File::eraseDirectory(m_home.at("missing")), EFile);
}

TEST_F(Directories, EraseRemovesLinksWithoutFollowingThem)
{
    makeTree();
    m_home.writeFile("outside/keep", "k");
    // Three links that would do harm if followed: one to a folder outside the tree, one to a file
    // there, and one back to the tree's own root, which would lead the walk round in a circle.
    // Erasing must unlink them and leave outside/keep as it was.
    std::filesystem::create_directory_symlink(m_home / "outside", m_home / "tree/sub/toOutside");
    std::filesystem::create_symlink(m_home / "outside/keep", m_home / "tree/toFile");
    std::filesystem::create_directory_symlink(m_home / "tree", m_home / "tree/sub/loop");
    File::eraseDirectory(m_home.at("tree"));
    EXPECT_FALSE(std::filesystem::exists(m_home / "tree"));
    EXPECT_EQ("k", m_home.readFile("outside/keep"));
}

TEST_F(Directories, EraseRefusesAPathThatIsALink)
{
    m_home.writeFile("outside/keep", "k");
    std::filesystem::create_directory_symlink(m_home / "outside", m_home / "link");
    EXPECT_THROW(File::eraseDirectory(m_home.at("link")), EFile);
    // The trailing slash is a case of its own: the system resolves "link/" to the folder behind
    // the link, so even lstat would report a directory.
    EXPECT_THROW(File::eraseDirectory(m_home.at("link/")), EFile);
    EXPECT_EQ("k", m_home.readFile("outside/keep"));
}

TEST_F(Directories, FlatListings)
{
    makeFlat();
    List<String> full;
    // getFullList returns full paths, while the two listings below return bare names.
    File::getFullList(m_home.at("top"), full);
    EXPECT_EQ((std::vector<std::string>{m_home / "top/d", m_home / "top/f"}), sorted(full));
    List<String> files;
    File::getFilesList(m_home.at("top/"), files);
    EXPECT_EQ(std::vector<std::string>{"f"}, sorted(files));
    List<String> dirs;
    File::getSubDirectoriesList(m_home.at("top"), dirs);
    EXPECT_EQ(std::vector<std::string>{"d"}, sorted(dirs));
    EXPECT_EQ(1u, File::getDirectoryNb(m_home.at("top")));
}

// One level holds a file, a directory, a link to each and a dangling link:
// the flat listings class each entry by isDirectory of its full path.
TEST_F(Directories, FlatListingsCountLinksToDirectoriesAsDirectories)
{
    makeFlat();
    m_home.writeFile("outside/keep.txt", "k");
    std::filesystem::create_directory_symlink(m_home / "outside", m_home / "top/toDir.txt");
    std::filesystem::create_symlink(m_home / "outside/keep.txt", m_home / "top/toFile.txt");
    // A dangling link has no target to be a directory, so it is listed among the files.
    std::filesystem::create_symlink(m_home / "missing", m_home / "top/dangling");
    List<String> files;
    File::getFilesList(m_home.at("top"), files);
    EXPECT_EQ((std::vector<std::string>{"dangling", "f", "toFile.txt"}), sorted(files));
    List<String> texts;
    // The name toDir.txt has the right extension but leads to a directory, so it is left out.
    File::getFilesListByExtension(m_home.at("top"), texts, "txt");
    EXPECT_EQ(std::vector<std::string>{"toFile.txt"}, sorted(texts));
    List<String> dirs;
    File::getSubDirectoriesList(m_home.at("top"), dirs);
    EXPECT_EQ((std::vector<std::string>{"d", "toDir.txt"}), sorted(dirs));
    EXPECT_EQ(2u, File::getDirectoryNb(m_home.at("top")));
    // The walks still keep out of the link.
    List<String> walked;
    // Unlike the flat listings, the walk reports toDir.txt as a file and does not descend to
    // keep.txt. The folder d is empty and adds nothing.
    File::getRecursiveFilesList(m_home.at("top"), walked, String());
    EXPECT_EQ((std::vector<std::string>{"dangling", "f", "toDir.txt", "toFile.txt"}), sorted(walked));
}

TEST_F(Directories, ListingsAppendToTheGivenList)
{
    makeFlat();
    List<String> files;
    files.push_back("kept");
    File::getFilesList(m_home.at("top"), files);
    EXPECT_EQ((std::vector<std::string>{"f", "kept"}), sorted(files));
}

TEST_F(Directories, ListingsOfAMissingDirectoryLogAndAppendNothing)
{
    // Six calls fail on the same missing folder, yet four lines are expected, one from each of the
    // functions named below. The total of four shows that getSubDirectoriesList and
    // getRecursiveFilesList add no line of their own.
    z2test::LogCapture capture;
    List<String> list;
    File::getFullList(m_home.at("missing"), list);
    File::getFilesList(m_home.at("missing"), list);
    File::getFilesListByExtension(m_home.at("missing"), list, "txt");
    EXPECT_EQ(0u, File::getDirectoryNb(m_home.at("missing")));
    File::getSubDirectoriesList(m_home.at("missing"), list);
    File::getRecursiveFilesList(m_home.at("missing"), list, String());
    EXPECT_TRUE(list.empty());
    // The logged path ends in a slash although the path passed in has none.
    const std::string expected = "unable to opendir() " + (m_home / "missing/");
    for (const char* function : {"getFullList", "getFilesList", "getFilesListByExtension", "getDirectoryNb"}) {
        EXPECT_EQ(std::vector<std::string>{expected}, capture.texts("File", function)) << function;
    }
    ASSERT_EQ(4u, capture.lines().size());
    for (const z2test::LogLine& line : capture.lines()) {
        EXPECT_EQ(LOG_ERROR, line.category);
    }
}

TEST_F(Directories, FilesByExtensionMatchExactly)
{
    // The entry d.txt/inner makes d.txt a folder, which must not turn up under the extension txt.
    for (const char* name : {"a.txt", "b.TXT", "c.txt.gz", "noext", "dot.", "d.txt/inner"}) {
        m_home.writeFile(std::string("ext/") + name, "x");
    }
    struct Case {
        const char* extension;
        std::vector<std::string> expected;
    };
    // The extension is the text after the last dot and its case counts: c.txt.gz belongs to gz and
    // not to txt, and b.TXT does not match txt.
    const Case cases[] = {
        {"txt", {"a.txt"}},
        {"gz", {"c.txt.gz"}},
        {"", {"dot.", "noext"}},
    };
    for (const Case& c : cases) {
        List<String> list;
        File::getFilesListByExtension(m_home.at("ext"), list, c.extension);
        EXPECT_EQ(c.expected, sorted(list)) << c.extension;
    }
}

TEST_F(Directories, RecursiveFilesListRelativePathsAndTopLevelExclusion)
{
    makeTree();
    List<String> all;
    File::getRecursiveFilesList(m_home.at("tree"), all, String());
    EXPECT_EQ((std::vector<std::string>{"a", "other/sub", "other/x", "sub/b", "sub/deeper/c"}), sorted(all));
    List<String> excluded;
    // The exclusion drops the top-level folder sub with b and deeper/c, while the file other/sub
    // stays: the name is compared at the top level and not further down.
    File::getRecursiveFilesList(m_home.at("tree/"), excluded, "sub");
    EXPECT_EQ((std::vector<std::string>{"a", "other/sub", "other/x"}), sorted(excluded));
}

TEST_F(Directories, RecursiveDirsListPutsEachDirectoryBeforeItsContent)
{
    makeTree();
    List<String> dirs;
    File::getRecursiveDirsList(m_home.at("tree"), dirs, String());
    EXPECT_EQ((std::vector<std::string>{"other", "sub", "sub/deeper"}), sorted(dirs));
    // A copy in the order of the listing, since sorting would hide the order under test. Where
    // other falls relative to sub depends on the directory; sub/deeper has to come straight after
    // sub. A caller that creates folders from this list needs each parent first.
    std::vector<std::string> inOrder;
    for (const String& d : dirs) {
        inOrder.emplace_back(d.array(), d.length());
    }
    const auto sub = std::find(inOrder.begin(), inOrder.end(), "sub");
    EXPECT_EQ("sub/deeper", *(sub + 1));
    List<String> excluded;
    // Excluding sub takes sub/deeper with it.
    File::getRecursiveDirsList(m_home.at("tree"), excluded, "sub");
    EXPECT_EQ(std::vector<std::string>{"other"}, sorted(excluded));
}

TEST_F(Directories, WalksListLinksAsFilesAndNeverEnterThem)
{
    makeTree();
    m_home.writeFile("outside/secret", "s");
    std::filesystem::create_directory_symlink(m_home / "outside", m_home / "tree/sub/toOutside");
    // The link leads back to the root of the walk; following it would list the tree again below
    // loop/. Both links therefore appear among the files and are missing from the directories.
    std::filesystem::create_directory_symlink(m_home / "tree", m_home / "tree/loop");
    List<String> files;
    File::getRecursiveFilesList(m_home.at("tree"), files, String());
    EXPECT_EQ((std::vector<std::string>{"a", "loop", "other/sub", "other/x", "sub/b", "sub/deeper/c",
                                        "sub/toOutside"}),
              sorted(files));
    List<String> dirs;
    File::getRecursiveDirsList(m_home.at("tree"), dirs, String());
    EXPECT_EQ((std::vector<std::string>{"other", "sub", "sub/deeper"}), sorted(dirs));
}

TEST_F(Directories, UnreadableSubdirectoryCountsAsAFile)
{
    // Permission bits do not stop root, who could read a folder of mode 0 all the same, so the
    // check is handed to a run as an ordinary user.
    if (!z2test::permissionsBind()) {
        z2test::rerunAsOrdinaryUser();
        return;
    }
    makeTree();
    ::chmod((m_home / "tree/other").c_str(), 0);
    // The folder is closed just for the walk. Its mode is put back before the comparison, so that
    // its files can be reached and removed again even if the check fails.
    List<String> files;
    File::getRecursiveFilesList(m_home.at("tree"), files, String());
    ::chmod((m_home / "tree/other").c_str(), 0700);
    // The closed folder appears under its own name, and its entries x and sub are absent.
    EXPECT_EQ((std::vector<std::string>{"a", "other", "sub/b", "sub/deeper/c"}), sorted(files));
}

TEST_F(Directories, SizesAddUpTheFilesOfTheTree)
{
    m_home.writeFile("sized/ten", "1234567890");
    m_home.writeFile("sized/sub/twenty", "12345678901234567890");
    // 10 + 20 bytes give 30; leaving out the top-level folder sub leaves 10.
    EXPECT_EQ(30u, File::getDirectorySize(m_home.at("sized"), String()));
    EXPECT_EQ(10u, File::getDirectorySize(m_home.at("sized"), "sub"));
    EXPECT_EQ(30u, File::getSize(m_home.at("sized")));
    EXPECT_EQ(10u, File::getSize(m_home.at("sized/ten")));
    // A missing folder counts as 0 here, whereas getSize throws for it.
    EXPECT_EQ(0u, File::getDirectorySize(m_home.at("missing"), String()));
    EXPECT_THROW(File::getSize(m_home.at("missing")), EFile);
}

TEST_F(Directories, MoveDirectoryMovesTheContentIntoTheTarget)
{
    makeTree();
    File::createDirectory(m_home.at("target"));
    // The content of tree lands directly in the target: tree/sub/b becomes target/sub/b, without a
    // tree folder between. The source's files are gone afterwards but its folders remain.
    File::moveDirectory(m_home.at("tree"), m_home.at("target/"));
    List<String> moved;
    File::getRecursiveFilesList(m_home.at("target"), moved, String());
    EXPECT_EQ((std::vector<std::string>{"a", "other/sub", "other/x", "sub/b", "sub/deeper/c"}), sorted(moved));
    EXPECT_EQ("12345678901234567890", m_home.readFile("target/sub/b"));
    List<String> left;
    File::getRecursiveFilesList(m_home.at("tree"), left, String());
    EXPECT_TRUE(left.empty());
    EXPECT_TRUE(File::isDirectory(m_home.at("tree/sub/deeper")));
}

TEST_F(Directories, MoveDirectoryAcrossFileSystemsCopiesAndKeepsTheSource)
{
    // A second temporary directory on another file system, when there is one.
    const std::filesystem::path shm = "/dev/shm";
    // Files can be renamed only within one file system. Equal device numbers, a missing /dev/shm
    // or one without write access leave nothing to test, so the test skips.
    struct stat here {};
    struct stat there {};
    if (::stat(m_home.path().c_str(), &here) != 0 || ::stat(shm.c_str(), &there) != 0 ||
        here.st_dev == there.st_dev || ::access(shm.c_str(), W_OK) != 0) {
        GTEST_SKIP() << "no second file system";
    }
    // mkdtemp replaces the six X characters in place, so from here on pattern is the name of the
    // new folder.
    std::string pattern = (shm / "z2test-XXXXXX").string();
    ASSERT_NE(nullptr, ::mkdtemp(pattern.data()));
    m_home.writeFile("src/one", "1");
    m_home.writeFile("src/inner/two", "22");
    File::moveDirectory(m_home.at("src"), copy((pattern + "/").c_str()));
    List<String> copied;
    File::getRecursiveFilesList(copy(pattern.c_str()), copied, String());
    List<String> kept;
    File::getRecursiveFilesList(m_home.at("src"), kept, String());
    // The folder lies outside m_home, so the test removes it itself, after both listings are taken
    // and before any check on them.
    std::filesystem::remove_all(pattern);
    EXPECT_EQ((std::vector<std::string>{"inner/two", "one"}), sorted(copied));
    // Across file systems the source keeps its files, in contrast to a move within one, which
    // empties it of them.
    EXPECT_EQ((std::vector<std::string>{"inner/two", "one"}), sorted(kept));
}

}  // namespace
}  // namespace z2iveroded
