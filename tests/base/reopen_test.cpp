// A second, read-only opening of a file that the process holds open: what
// it is however it was opened (through /proc, or by the name the file was
// made under where /proc is hidden), and which names it refuses.
#include "libs/base/arch/reopen.h"

#include "tests/support/fifowatch.h"
#include "tests/support/smallfilesystem.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

namespace z2iveroded {
namespace {

const std::string content = "checked bytes";

bool present(const std::string& path)
{
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

// A file as its maker holds it: "made" in a folder of the test, open for
// reading and writing, the folder open beside it.
struct MadeFile {
    explicit MadeFile(const z2test::TempHome& home)
        : folder(::open(home.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
          file(::openat(folder.get(), "made", O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600))
    {
        EXPECT_TRUE(file.valid()) << std::strerror(errno);
        EXPECT_EQ(0, writeAll(file.get(), content.data(), content.size()));
    }

    Descriptor reopen() const { return arch::reopenForReading(file.get(), folder.get(), "made"); }

    Descriptor folder;
    Descriptor file;
};

// A reopening reads the made file's bytes, from a description of its own:
// not writable, close-on-exec, blocking, and a lock on the maker's
// descriptor is another description's (a duplicate's would be its own).
void expectOwnReader(const MadeFile& made, const Descriptor& reading)
{
    ASSERT_TRUE(reading.valid()) << std::strerror(errno);
    const int flags = ::fcntl(reading.get(), F_GETFL);
    EXPECT_EQ(O_RDONLY, flags & O_ACCMODE);
    EXPECT_EQ(0, flags & O_NONBLOCK);
    EXPECT_EQ(FD_CLOEXEC, ::fcntl(reading.get(), F_GETFD) & FD_CLOEXEC);
    char got[64] = {};
    EXPECT_EQ(static_cast<ssize_t>(content.size()), ::pread(reading.get(), got, sizeof got, 0));
    EXPECT_EQ(content, std::string(got, content.size()));
    errno = 0;
    EXPECT_EQ(-1, ::write(reading.get(), "x", 1));
    EXPECT_EQ(EBADF, errno);

    struct flock exclusive = {};
    exclusive.l_type = F_WRLCK;
    exclusive.l_whence = SEEK_SET;
    ASSERT_EQ(0, ::fcntl(made.file.get(), F_OFD_SETLK, &exclusive)) << std::strerror(errno);
    struct flock shared = {};
    shared.l_type = F_RDLCK;
    shared.l_whence = SEEK_SET;
    errno = 0;
    EXPECT_EQ(-1, ::fcntl(reading.get(), F_OFD_SETLK, &shared));
    EXPECT_EQ(EAGAIN, errno);
}

// Where /proc is there, the reopening goes through it: the very file,
// whatever its name now leads to.
TEST(Reopen, ReachesTheVeryFileThroughProc)
{
    if (!present("/proc/self/fd")) {
        GTEST_SKIP() << "/proc is not mounted here";
    }
    z2test::TempHome home;
    const MadeFile made(home);
    home.writeFile("other", "another file");
    ASSERT_EQ(0, ::rename((home / "other").c_str(), (home / "made").c_str()));
    expectOwnReader(made, made.reopen());
}

// An empty file system over /proc, in a mount namespace of the test's own
// (the small disks' fixture).
class ReopenWithoutProc : public z2test::SmallDiskTest {
protected:
    void hideProc()
    {
        m_hidden.reset(new z2test::SmallFileSystem("/proc", 4096));
        ASSERT_TRUE(m_hidden->mounted());
        ASSERT_FALSE(present("/proc/self/fd"));
    }

    z2test::TempHome home;

private:
    std::unique_ptr<z2test::SmallFileSystem> m_hidden;
};

TEST_F(ReopenWithoutProc, OpensTheNameTheFileWasMadeUnder)
{
    if (ranInChild()) {
        return;
    }
    const MadeFile made(home);
    hideProc();
    expectOwnReader(made, made.reopen());
}

// Without /proc, a name that no longer leads to the made file gives
// nothing: not another file, not the file through a link, and an open that
// would wait (a FIFO) does not.
TEST_F(ReopenWithoutProc, RefusesANameThatNoLongerLeadsToTheFile)
{
    if (ranInChild()) {
        return;
    }
    std::unique_ptr<z2test::FifoWatch> fifo;
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> replace;
        int error;
    };
    const Case cases[] = {
        {"another file in its place",
         [&](const std::string& path) {
             home.writeFile("other", "another file");
             ASSERT_EQ(0, ::rename((home / "other").c_str(), path.c_str()));
         },
         ESTALE},
        {"removed", [](const std::string& path) { ASSERT_EQ(0, ::unlink(path.c_str())); }, ENOENT},
        {"a link to the file itself",
         [&](const std::string& path) {
             ASSERT_EQ(0, ::link(path.c_str(), (home / "kept").c_str()));
             ASSERT_EQ(0, ::unlink(path.c_str()));
             ASSERT_EQ(0, ::symlink((home / "kept").c_str(), path.c_str()));
         },
         ELOOP},
        {"a FIFO in its place",
         [&](const std::string& path) {
             ASSERT_EQ(0, ::unlink(path.c_str()));
             fifo.reset(new z2test::FifoWatch(path));
         },
         ESTALE},
    };
    hideProc();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* name : {"made", "other", "kept"}) {
            ::unlink((home / name).c_str());
        }
        const MadeFile made(home);
        c.replace(home / "made");
        errno = 0;
        const Descriptor reading = made.reopen();
        const int error = errno;
        EXPECT_FALSE(reading.valid());
        EXPECT_EQ(c.error, error) << std::strerror(error);
    }
    ASSERT_NE(nullptr, fifo);
    EXPECT_FALSE(fifo->released()) << "the reopening waited on the FIFO";
}

}  // namespace
}  // namespace z2iveroded
