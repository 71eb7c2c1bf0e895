/*
 * Tests File's operations on single files, its path splitting and its choice of user data folder.
 * Failures are checked from two sides: the error code inside the EFile, and the log lines that a
 * LogCapture collects under the class and method name. Conditions that a plain test cannot set up,
 * such as refused reads, a file cut during a read, a full disk or an unknown user, run in a child
 * process, and the calling test stops or judges the child's exit status. The path tests need no
 * files and are tables of input and expected text.
 */
#include "libs/base/file.h"

#include "tests/support/childrerun.h"
#include "tests/support/fifowatch.h"
#include "tests/support/logcapture.h"
#include "tests/support/smallfilesystem.h"
#include "tests/support/syscallfilter.h"
#include "tests/support/syscallstepper.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace z2iveroded {
namespace {

// Copies by length, so a zero byte inside the content does not end the text.
std::string text(const String& s)
{
    return std::string(s.array(), s.length());
}

// The code of the EFile that readAllFile throws for path; -1 when it
// returns.
int readAllFileError(const String& path)
{
    // Error numbers are positive, so -1 cannot be taken for one. The test that traces a child
    // relies on this to turn "nothing thrown" into an exit status of its own.
    try {
        File::readAllFile(path);
        return -1;
    } catch (const EFile& e) {
        return e.getErrorCode();
    }
}

class FileOperations : public ::testing::Test {
protected:
    // Gives a file fixed access and modification times in the past.
    void setTimes(const std::string& relative, long access, long modification)
    {
        // utime sets both times together in whole seconds, which is why the checks can compare
        // exact values. The ASSERT ends this helper and not the test that called it.
        struct utimbuf times {};
        times.actime = access;
        times.modtime = modification;
        ASSERT_EQ(0, ::utime((m_home / relative).c_str(), &times));
    }

    // The word struct is needed in the return type because the function stat hides the type of the
    // same name. A failed call records a test failure and returns zeros.
    struct stat status(const std::string& relative)
    {
        struct stat result {};
        EXPECT_EQ(0, ::stat((m_home / relative).c_str(), &result));
        return result;
    }

    z2test::TempHome m_home;
};

TEST_F(FileOperations, ReadAllFileReadsWholeFiles)
{
    m_home.writeFile("empty", "");
    // Twice ms_maxReadLength plus 3 is more than a single File::read accepts, so the whole-file
    // read has to get past that cap and still deliver the odd 3 bytes at the end.
    m_home.writeFile("dir/two", std::string(2 * File::ms_maxReadLength + 3, 'q'));
    EXPECT_TRUE(File::readAllFile(m_home.at("empty")).empty());
    EXPECT_EQ(2 * File::ms_maxReadLength + 3, File::readAllFile(m_home.at("dir/two")).length());
    // The same file named with backslashes, which have to work as separators.
    const std::string backslashes = m_home.path() + "\\dir\\two";
    EXPECT_EQ(2 * File::ms_maxReadLength + 3, File::readAllFile(copy(backslashes.c_str())).length());
}

// Read from the descriptor of the file a caller judged: the bytes are that
// file's, whatever its path names by then.
TEST_F(FileOperations, ReadAllFileOfADescriptorReadsTheFileItIsOpenOn)
{
    m_home.writeFile("judged", "the judged bytes");
    // Opened before the rename: the descriptor stays with this file even when its name goes to
    // another.
    const int judged = ::open(m_home.at("judged").str(), O_RDONLY | O_CLOEXEC);
    ASSERT_LE(0, judged);
    m_home.writeFile("other", "another file's");
    // The rename replaces the name in one step. The judged file now has no name left and lives on
    // through the open descriptor, while the path passed below leads to the other file.
    ASSERT_EQ(0, ::rename(m_home.at("other").str(), m_home.at("judged").str()));
    EXPECT_EQ("the judged bytes", text(File::readAllFile(judged, m_home.at("judged"))));
    ::close(judged);
}

TEST_F(FileOperations, ReadAllFileOfAMissingFileLogsThePathAsGivenAndThrows)
{
    z2test::LogCapture capture;
    // The backslash is kept in the expected line: the log shows the path as the caller wrote it,
    // not the form used to open it.
    const std::string path = m_home.path() + "\\missing";
    EXPECT_THROW(File::readAllFile(copy(path.c_str())), EFile);
    ASSERT_EQ(1u, capture.lines().size());
    EXPECT_EQ(LOG_TRACE, capture.lines()[0].category);
    EXPECT_EQ(std::vector<std::string>{"cannot open " + path}, capture.texts("File", "readAllFile"));
}

// A file longer than a String holds (its length is 32 bits) is refused with
// the reason, never read cut to its size modulo 4 GiB. Sparse: the files
// take no room.
TEST_F(FileOperations, ReadAllFileRefusesAFileLongerThanAStringHolds)
{
    const std::string path = m_home / "sparse";
    // Cut to 32 bits, the first size would become 0 and the second 6, so both would pass for
    // short, valid files. EOVERFLOW shows that the full size was looked at.
    for (const off_t size : {off_t{1} << 32, (off_t{1} << 32) + 6}) {
        SCOPED_TRACE(size);
        m_home.writeFile("sparse", "");
        // truncate extends the file without writing data, so more than 4 GiB can be asked for on a
        // small disk.
        ASSERT_EQ(0, ::truncate(path.c_str(), size)) << std::strerror(errno);
        // A new capture for each size keeps the count below at one line per read.
        z2test::LogCapture capture;
        EXPECT_EQ(EOVERFLOW, readAllFileError(copy(path.c_str())));
        ASSERT_EQ(1u, capture.lines().size());
        EXPECT_EQ(LOG_TRACE, capture.lines()[0].category);
        EXPECT_EQ(std::vector<std::string>{"cannot read " + path + ": Value too large for defined data type"},
                  capture.texts("File", "readAllFile"));
    }
}

// A read that the system refuses (a failing disk, a stale NFS handle) fails
// the whole read with its reason: in a child whose reads fail.
TEST_F(FileOperations, ReadAllFileFailsWithTheReasonOfAReadThatFails)
{
    // The rest runs in a child of its own, so that refusing read there does not reach the other
    // tests of this process.
    if (z2test::ranInFreshChild("Z2_READ_ALL_FILE_FAILS_CHILD", "in the child whose reads fail")) {
        return;
    }
    // The file has to be in place before reads are refused.
    m_home.writeFile("data", std::string(100000, 'd'));
    z2test::refuseSystemCall(SYS_read, ESTALE);
    // A fatal failure or a skip inside a helper ends just the helper, so the test has to look for
    // it and stop; otherwise it would go on with reads that still work.
    if (HasFatalFailure() || IsSkipped()) {
        return;
    }
    z2test::LogCapture capture;
    EXPECT_EQ(ESTALE, readAllFileError(m_home.at("data")));
    EXPECT_EQ(std::vector<std::string>{"cannot read " + (m_home / "data") + ": Stale file handle"},
              capture.texts("File", "readAllFile"));
}

// A file that another program cuts while it is read (here at the entry of
// the read, in a traced child) is a failure, not the bytes that were left.
TEST_F(FileOperations, ReadAllFileFailsWhenTheFileShrinksAsItIsRead)
{
    const std::string path = m_home / "shrinking";
    m_home.writeFile("shrinking", std::string(100000, 's'));
    // The child's lines land in its copy of the capture.
    const z2test::LogCapture capture;
    const std::vector<std::string> expected{"cannot read " + path + ": Input/output error"};
    // Stays -1 until the child has opened the file, so reads of other files before that are not
    // mistaken for the one to disturb.
    long descriptor = -1;
    bool cut = false;
    // The first function runs in the child and its result becomes the exit status; the second runs
    // in this process at each stop of the child. The file can thus be changed at a known point of
    // the read, with no race.
    const z2test::TracedRun run = z2test::traceChild(
        [&] {
            // An exit status carries 8 bits. EIO is 5 on Linux, so it passes through unchanged and
            // cannot be confused with 254 or 255.
            const int code = readAllFileError(copy(path.c_str()));
            // 254: the error came without its line, 255: none came.
            return code < 0 ? 255 : capture.texts("File", "readAllFile") == expected ? code : 254;
        },
        [&](const z2test::SyscallStop& stop) {
            // The descriptor is known only when openat returns, so this looks at the exit stop and
            // at the path in the second argument.
            if (!stop.entry && stop.number == SYS_openat && stop.text(stop.args[1]) == path) {
                descriptor = stop.result;
            } else if (stop.entry && stop.number == SYS_read && descriptor >= 0 &&
                       static_cast<long>(stop.args[0]) == descriptor && !cut) {
                // At the entry of the first read the kernel has not delivered anything yet: the
                // file shrinks from 100000 to 1000 bytes between its opening and its reading. Once
                // cut is true, later reads go on undisturbed.
                cut = ::truncate(path.c_str(), 1000) == 0;
            }
            return z2test::AtStop::Go;
        });
    if (!run.traced) {
        GTEST_SKIP() << "this system refuses to trace a child";
    }
    EXPECT_TRUE(cut) << "the child read nothing of the file";
    ASSERT_TRUE(run.status.has_value()) << "the child did not end";
    // The exit status has a meaning only if the child exited by itself and was not killed by a
    // signal.
    ASSERT_TRUE(WIFEXITED(*run.status));
    EXPECT_EQ(EIO, WEXITSTATUS(*run.status));
}

// File's operations are spread over several source files; every EFile
// names the unit's file, whichever of them threw it.
TEST_F(FileOperations, EveryEFileOfTheUnitNamesFileCpp)
{
    m_home.writeFile("file", "x");
    const String dir = copy(m_home.path().c_str());
    // The misuses are plain function pointers, so the lambdas cannot capture anything and get the
    // folder as a parameter.
    const struct {
        const char* what;
        void (*misuse)(const String& dir);
    } cases[] = {
        {"reading past the cap", [](const String& dir) {
             // The file holds a single byte, but the request alone, one above ms_maxReadLength,
             // has to be refused, whatever the file could supply.
             File file;
             ASSERT_TRUE(file.open(dir + "/file", File::READ));
             Memory value;
             file.read(value, File::ms_maxReadLength + 1);
         }},
        {"readAllFile of a missing file", [](const String& dir) { File::readAllFile(dir + "/missing"); }},
        {"remove of a missing file", [](const String& dir) { File::remove(dir + "/missing"); }},
        {"removeDirectory of a missing directory",
         [](const String& dir) { File::removeDirectory(dir + "/missing"); }},
        {"eraseDirectory of a missing directory", [](const String& dir) { File::eraseDirectory(dir + "/missing"); }},
    };
    for (const auto& c : cases) {
        try {
            c.misuse(dir);
            ADD_FAILURE() << c.what << ": nothing thrown";
        } catch (const EFile& e) {
            // A find result of 0 means that the text begins with this prefix; finding it further
            // on would not do.
            EXPECT_EQ(0u, text(e.toString()).find("EFile:file.cpp:")) << c.what << ": " << text(e.toString());
        }
    }
}

TEST_F(FileOperations, WriteAllFileReplacesTheContent)
{
    // The old content is longer than the new one on purpose: without truncation "short" written
    // over "something longer" would leave "shorthing longer".
    m_home.writeFile("out", "something longer");
    File::writeAllFile(m_home.at("out"), String("short"));
    EXPECT_EQ("short", m_home.readFile("out"));
    z2test::LogCapture capture;
    // The parent folders do not exist and writeAllFile does not create them, so the open fails and
    // logs its line under writeAllFile.
    EXPECT_THROW(File::writeAllFile(m_home.at("no/such/dir/out"), String("x")), EFile);
    EXPECT_EQ(std::vector<std::string>{"cannot open " + (m_home / "no/such/dir/out")},
              capture.texts("File", "writeAllFile"));
}

TEST_F(FileOperations, ExistsAndSize)
{
    m_home.writeFile("five", "12345");
    EXPECT_TRUE(File::exists(m_home.at("five")));
    EXPECT_FALSE(File::exists(m_home.at("nothing")));
    EXPECT_EQ(5u, File::getFileSize(m_home.at("five")));
    // A missing file is a plain answer for exists but a failure for getFileSize, which has no size
    // to return.
    EXPECT_THROW(File::getFileSize(m_home.at("nothing")), EFile);
}

// A file exists for its callers when it opens for reading: a regular file
// the user may read, through a link too, never a folder (which an open for
// reading would take); a FIFO is told without waiting for its writer.
TEST_F(FileOperations, ExistsOnlyForARegularFileThatCanBeRead)
{
    // Keeps watch on the FIFO for the whole test; opening one for reading normally blocks until a
    // writer comes, and the last check asks whether that happened.
    z2test::FifoWatch fifo(m_home / "fifo");
    m_home.writeFile("file", "x");
    m_home.writeFile("locked", "x");
    ASSERT_EQ(0, ::chmod((m_home / "locked").c_str(), 0));
    ASSERT_EQ(0, ::mkdir((m_home / "folder").c_str(), 0700));
    ASSERT_EQ(0, ::symlink((m_home / "file").c_str(), (m_home / "link").c_str()));
    ASSERT_EQ(0, ::symlink((m_home / "nothing").c_str(), (m_home / "dangling").c_str()));
    // The result for locked depends on who runs the test: mode 0 shuts out an ordinary user but
    // not root, so the expectation follows the effective user.
    const struct {
        const char* name;
        bool exists;
    } cases[] = {
        {"file", true},   {"link", true},     {"folder", false},
        {"fifo", false},  {"dangling", false}, {"locked", ::geteuid() == 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.exists, File::exists(m_home.at(c.name))) << c.name;
    }
    // Read as slashes, the path goes into folder, back up and on to file. Taken literally, it
    // would be one long name that does not exist.
    EXPECT_TRUE(File::exists(copy((m_home / "folder").c_str()) + "\\..\\file")) << "backslashes read as slashes";
    EXPECT_FALSE(fifo.released()) << "exists waited for the FIFO's writer";
}

TEST_F(FileOperations, EmptyPathFailsOrGivesTheEmptyPath)
{
    // Operations that need a file throw, exists answers false, and the functions that merely split
    // a path return an empty text. For move and copy the target is usable, so the failure comes
    // from the source.
    const String empty;
    EXPECT_FALSE(File::exists(empty));
    EXPECT_THROW(File::readAllFile(empty), EFile);
    EXPECT_THROW(File::getFileSize(empty), EFile);
    EXPECT_THROW(File::move(empty, m_home.at("x")), EFile);
    EXPECT_THROW(File::copy(empty, m_home.at("x")), EFile);
    EXPECT_THROW(File::remove(empty), EFile);
    EXPECT_TRUE(File::getFileName(empty).empty());
    EXPECT_TRUE(File::getFolderName(empty).empty());
    EXPECT_TRUE(File::getPath(empty).empty());
    EXPECT_TRUE(File::getSubPath(empty).empty());
    EXPECT_TRUE(File::getFileExtension(empty).empty());
}

TEST_F(FileOperations, CopyCopiesBytesAndTimes)
{
    // The sizes run from nothing to 600 KiB and include 256 KiB exactly and one byte more, where a
    // copy made in blocks could lose or repeat its last piece. They grow, so from the second round
    // on the copy replaces a shorter one.
    for (size_t size : {0, 1, 1025, 2048, 256 * 1024, 256 * 1024 + 1, 600 * 1024}) {
        std::string content;
        for (size_t i = 0; i < size; ++i) {
            // Since 7 is odd, i * 7 runs through all 256 byte values before it repeats, zero
            // included. Text handling or a block written at the wrong place within such a cycle
            // would change the content.
            content.push_back(static_cast<char>(i * 7));
        }
        m_home.writeFile("source", content);
        // Set after the write, because writing would move the modification time to the present.
        setTimes("source", 1000000000L, 1100000000L);
        File::copy(m_home.at("source"), m_home.at("copy"));
        // Times first: reading the copy may change its access time.
        EXPECT_EQ(status("source").st_atime, status("copy").st_atime) << size;
        // The modification time is compared with the fixed value, since reading the source cannot
        // change it. The access time can change during the copy and is therefore compared with the
        // source's current one.
        EXPECT_EQ(1100000000L, status("copy").st_mtime) << size;
        EXPECT_EQ(content, m_home.readFile("copy")) << size;
    }
}

TEST_F(FileOperations, CopyOntoTheSameFileThrowsAndKeepsIt)
{
    m_home.writeFile("dir/data", "precious");
    // A hard link is the same file under a second, unrelated name.
    ASSERT_EQ(0, ::link((m_home / "dir/data").c_str(), (m_home / "hardlink").c_str()));
    // The same file is given as the same path, as another spelling through "..", and as a hard
    // link. Comparing the texts of the paths would catch the first one alone, and opening the
    // target with truncation would then empty the source.
    EXPECT_THROW(File::copy(m_home.at("dir/data"), m_home.at("dir/data")), EFile);
    EXPECT_THROW(File::copy(m_home.at("dir/data"), m_home.at("dir/../dir/data")), EFile);
    EXPECT_THROW(File::copy(m_home.at("hardlink"), m_home.at("dir/data")), EFile);
    EXPECT_EQ("precious", m_home.readFile("dir/data"));
}

TEST_F(FileOperations, CopyOfListsSkipsPairsThatFail)
{
    m_home.writeFile("a", "A");
    m_home.writeFile("c", "C");
    List<String> from;
    List<String> to;
    from.push_back(m_home.at("a"));
    from.push_back(m_home.at("missing"));
    from.push_back(m_home.at("c"));
    to.push_back(m_home.at("a2"));
    to.push_back(m_home.at("b2"));
    to.push_back(m_home.at("c2"));
    // The missing source in the middle neither throws nor stops the list: the third pair is still
    // copied, and no empty b2 is left for the second.
    File::copy(from, to);
    EXPECT_EQ("A", m_home.readFile("a2"));
    EXPECT_FALSE(std::filesystem::exists(m_home / "b2"));
    EXPECT_EQ("C", m_home.readFile("c2"));
}

class FileOperationsOnAFullDisk : public z2test::SmallDiskTest {
};

// On a small file system that fills, the whole-file writers fail with the
// system's reason and leave nothing half-written, whether the refusal
// meets a write or only the close that hands the last bytes over.
TEST_F(FileOperationsOnAFullDisk, WholeFileWritesFailWithTheReasonAndLeaveNothing)
{
    // The test goes on only in the child; in the calling process ranInChild returns true and
    // nothing more is to be done.
    if (ranInChild()) {
        return;
    }
    const z2test::TempHome home;
    // The capacity of each small file system, 16 KiB. Content of 4 * room, 65536 bytes, cannot fit
    // even when it is empty.
    const size_t room = 16 * 1024;
    struct Case {
        const char* name;
        void (*write)(const String& source, const String& target, const String& content);
        // Bytes of the file system taken before, and the bytes written.
        size_t taken;
        size_t bytes;
    };
    // Both wrappers take the same three arguments and ignore the one they do not need, so they fit
    // the function pointer in Case.
    const auto writeAll = [](const String&, const String& target, const String& content) {
        File::writeAllFile(target, content);
    };
    const auto copyFile = [](const String& source, const String& target, const String&) {
        File::copy(source, target);
    };
    // Each writer is tried twice: with 65536 bytes on an empty disk, and with 10 bytes after the
    // file taken has used up all 16384. In the second pair so little is written that the refusal
    // can come as late as the close.
    const Case cases[] = {
        {"writeAllFile, refused by a write", writeAll, 0, 4 * room},
        {"writeAllFile, refused by the close", writeAll, room, 10},
        {"copy, refused by a write", copyFile, 0, 4 * room},
        {"copy, refused by the close", copyFile, room, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The distance from the start of the table is the row's index, which gives the folders
        // small-0 to small-3 and each row a mount point of its own.
        const std::string folder = "small-" + std::to_string(&c - cases);
        const std::string small = home / folder;
        ASSERT_EQ(0, ::mkdir(small.c_str(), 0700));
        const z2test::SmallFileSystem disk(small, room);
        ASSERT_TRUE(disk.mounted());
        // Written after the mount, so that these bytes use up the small file system and not the
        // folder beneath it.
        home.writeFile(folder + "/taken", std::string(c.taken, 't'));
        const std::string content(c.bytes, 'c');
        // The source lies outside the small disk, so reading it is not affected by the lack of
        // room.
        home.writeFile("source", content);
        try {
            c.write(home.at("source"), copy((small + "/target").c_str()), copy(content.data(), c.bytes));
            ADD_FAILURE() << "nothing thrown";
        } catch (const EFile& e) {
            EXPECT_EQ(ENOSPC, e.getErrorCode());
        }
        // The target must be gone altogether, not left empty or cut short, and the file that was
        // there before keeps its full size.
        EXPECT_FALSE(std::filesystem::exists(small + "/target"));
        EXPECT_EQ(c.taken, std::filesystem::file_size(small + "/taken"));
    }
}

TEST_F(FileOperations, MoveAndRemove)
{
    m_home.writeFile("old", "x");
    File::move(m_home.at("old"), m_home.at("new"));
    EXPECT_FALSE(std::filesystem::exists(m_home / "old"));
    EXPECT_EQ("x", m_home.readFile("new"));
    // After the move the old name no longer exists, so moving it again throws; the same holds
    // below for removing a file twice.
    EXPECT_THROW(File::move(m_home.at("old"), m_home.at("other")), EFile);
    File::remove(m_home.at("new"));
    EXPECT_FALSE(std::filesystem::exists(m_home / "new"));
    EXPECT_THROW(File::remove(m_home.at("new")), EFile);
}

TEST_F(FileOperations, AttributeChangesAreRefused)
{
    m_home.writeFile("file", "x");
    const mode_t before = status("file").st_mode;
    // These three calls throw even for a file that exists and belongs to the user, and its mode
    // stays as it was.
    EXPECT_THROW(File::setReadOnly(m_home.at("file")), EFile);
    EXPECT_THROW(File::removeReadOnly(m_home.at("file")), EFile);
    EXPECT_THROW(File::setAttributeTemporary(m_home.at("file")), EFile);
    EXPECT_EQ(before, status("file").st_mode);
}

TEST_F(FileOperations, FileTimesComeFromStatAndSettersKeepTheOtherTime)
{
    m_home.writeFile("file", "x");
    setTimes("file", 1000000000L, 1100000000L);
    EXPECT_EQ(1000000000L, static_cast<long>(File::getFileLastAccess(m_home.at("file"))));
    EXPECT_EQ(1100000000L, static_cast<long>(File::getFileLastWrite(m_home.at("file"))));
    // What File reports as the creation time is st_ctime, the time of the last change to the
    // inode. A chmod or a rename can move it.
    EXPECT_EQ(status("file").st_ctime, static_cast<long>(File::getFileCreation(m_home.at("file"))));
    // A missing file gives time 0 and no exception, so a caller has to treat 0 as "unknown".
    EXPECT_EQ(0L, static_cast<long>(File::getFileLastWrite(m_home.at("missing"))));

    File file;
    // The file is opened and closed first, so the setters and getters below work without an open
    // descriptor, on the name the object keeps.
    ASSERT_TRUE(file.open(m_home.at("file"), File::READ));
    file.close();
    // utime-style calls set both times at once, so a setter for one has to carry the other over.
    // Here the access time of 1000000000 must survive.
    file.setLastWrite(DateTime(1200000000L));
    EXPECT_EQ(1000000000L, static_cast<long>(file.getLastAccess()));
    EXPECT_EQ(1200000000L, static_cast<long>(file.getLastWrite()));
    file.setLastAccess(DateTime(1300000000L));
    EXPECT_EQ(1300000000L, static_cast<long>(file.getLastAccess()));
    EXPECT_EQ(1200000000L, static_cast<long>(file.getLastWrite()));
    // The system offers no way to set the inode change time, and the value given as creation time
    // shows up as the last write time.
    file.setCreation(DateTime(1400000000L));
    EXPECT_EQ(1400000000L, static_cast<long>(file.getLastWrite()));
}

// One row of the path tables: the input and the text expected from the function under test.
struct PathCase {
    const char* path;
    const char* expected;
};

TEST(FilePaths, FileName)
{
    // The name is what follows the last separator, and a backslash counts as one: a\b gives b.
    const PathCase cases[] = {{"/a/b/", ""}, {"a", "a"}, {"/a/b/file.txt", "file.txt"}, {"a\\b", "b"}};
    for (const PathCase& c : cases) {
        EXPECT_EQ(c.expected, text(File::getFileName(c.path))) << c.path;
    }
}

TEST(FilePaths, FolderName)
{
    // A single trailing separator is dropped before the last part is taken, so /a/b/c/ and /a/b/c
    // both give c. The function does not ask whether c really is a folder.
    const PathCase cases[] = {{"/a/b/c/", "c"}, {"/a/b/c", "c"}, {"c/", "c"}, {"/", ""},
                              {"/a/b//", ""},   {"c", "c"},       {"\\a\\b\\", "b"}};
    for (const PathCase& c : cases) {
        EXPECT_EQ(c.expected, text(File::getFolderName(c.path))) << c.path;
    }
}

TEST(FilePaths, Extension)
{
    // The last dot of the whole path decides, even one in a folder's name: dir.d/file gives
    // d/file. Callers that want the extension of the name alone have to split off the name first.
    const PathCase cases[] = {{"archive.tar.gz", "gz"}, {"dir.d/file", "d/file"}, {"name.", ""}};
    for (const PathCase& c : cases) {
        EXPECT_EQ(c.expected, text(File::getFileExtension(c.path))) << c.path;
    }
    EXPECT_TRUE(File::getFileExtension("noDot").empty());
}

TEST(FilePaths, PathAndSubPath)
{
    // getPath keeps everything up to and including the last separator, drops surrounding quotes
    // and turns backslashes into slashes: a\b\c gives a/b/. Without a separator the text comes
    // back untouched, quotes included, as "q" shows.
    const PathCase paths[] = {{"file.txt", "file.txt"},     {"/a/b/file.txt", "/a/b/"}, {"/a/b/", "/a/b/"},
                              {"\"/a/b c/d\"", "/a/b c/"},  {"a\\b\\c", "a/b/"},        {"\"q\"", "\"q\""}};
    for (const PathCase& c : paths) {
        EXPECT_EQ(c.expected, text(File::getPath(c.path))) << c.path;
    }
    // A path that ends in a slash goes up one level, /a/b/ to /a/, while /a/b/c just loses its
    // last name. With no earlier separator to cut at, as in / or a/, the input is returned as it
    // is.
    const PathCase subPaths[] = {{"/a/b/", "/a/"}, {"/a/b/c", "/a/b/"}, {"/", "/"}, {"a/", "a/"}, {"abc", "abc"}};
    for (const PathCase& c : subPaths) {
        EXPECT_EQ(c.expected, text(File::getSubPath(c.path))) << c.path;
    }
    EXPECT_EQ("./", text(File::getCurrentDirectory()));
}

// HOME unset, empty or relative (a start by a service, a stripped
// environment, a mistaken setting): the home folder of the user database,
// never USER's guess nor a folder below the current one.
TEST(FileUserData, FollowsHomeElseTheUserDatabase)
{
    // getpwuid returns a pointer to storage that a later call may overwrite. The folder is
    // therefore copied into database before File, which consults the same user database, is
    // called.
    const passwd* entry = ::getpwuid(::geteuid());
    if (entry == nullptr || entry->pw_dir == nullptr || entry->pw_dir[0] == '\0') {
        GTEST_SKIP() << "the user database has no home folder for this user";
    }
    const std::string database = std::string(entry->pw_dir) + "/.Nuvora/";
    struct Case {
        const char* home;
        const char* user;
        std::string expected;
    };
    // Only an absolute HOME is followed. In the other rows the expected folder comes from the
    // database, and the user name bob must have no influence on it.
    const Case cases[] = {
        {"/somewhere/me", "bob", "/somewhere/me/.Nuvora/"},
        {nullptr, "bob", database},
        {"", "bob", database},
        {nullptr, nullptr, database},
        {"relative/me", "bob", database},
        {".", "bob", database},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.home == nullptr ? "HOME unset" : c.home);
        // A null pointer stands for a variable that is not set. Both variables are set anew for
        // each row, so no row depends on the one before.
        z2test::ScopedEnv home("HOME", c.home);
        z2test::ScopedEnv user("USER", c.user);
        z2test::LogCapture capture;
        EXPECT_EQ(c.expected, text(File::getUserApplicationDataDirectory()));
        // Falling back to the database is a normal case and must not log anything.
        EXPECT_TRUE(capture.lines().empty());
    }
}

// A user whom the database does not know (here one of a user namespace of
// the test's own), without HOME: no folder at all, rather than the current
// one, after the TRACE line.
TEST(FileUserData, WithoutHomeOrADatabaseEntryThereIsNone)
{
    const char* const marker = "Z2_UNKNOWN_USER";
    // Without the marker in the environment this run merely starts the test again under unshare,
    // mapped to user 54321, and returns. The checks below belong to that second run.
    if (std::getenv(marker) == nullptr) {
        z2test::rerunInChild({{"unshare", "--map-user=54321", "--map-group=54321"}, marker,
                              "as a user without an entry in the user database",
                              "this machine gives no user namespace"});
        return;
    }
    // Guards the premise: on a machine whose database does know this user, the test fails here
    // with the reason instead of further down.
    ASSERT_EQ(nullptr, ::getpwuid(::geteuid())) << "the user database knows user " << ::geteuid();
    z2test::ScopedEnv home("HOME", nullptr);
    z2test::LogCapture capture;
    try {
        File::getUserApplicationDataDirectory();
        ADD_FAILURE() << "a data directory without a home folder";
    } catch (const EFile& e) {
        EXPECT_EQ(ENOENT, e.getErrorCode());
    }
    EXPECT_EQ(std::vector<std::string>{"can not retrieve user application data folder"},
              capture.texts("File", "getUserApplicationDataDirectory"));
    // Stops before the first line is accessed if nothing was logged.
    ASSERT_FALSE(capture.lines().empty());
    EXPECT_EQ(LOG_TRACE, capture.lines()[0].category);
}

TEST(FileUserData, IsBelowTheTestHome)
{
    // With a TempHome in scope the data folder has to lie below it, so tests that use the fixture
    // do not touch the real home of whoever runs them.
    z2test::TempHome home;
    EXPECT_EQ(home.path() + "/.Nuvora/", text(File::getUserApplicationDataDirectory()));
}

}  // namespace
}  // namespace z2iveroded
