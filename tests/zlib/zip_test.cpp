#include "libs/base/file.h"
#include "libs/zlib/zip_wrapper.h"

#include "tests/support/logcapture.h"
#include "tests/support/tempdir.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

extern char** environ;

namespace z2iveroded {
namespace zlib {
namespace {

std::string str(const String& s)
{
    return std::string(s.array(), s.length());
}

// Runs a program in a directory, without a shell; true on exit status 0.
bool runIn(const std::string& directory, const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    return spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool exists(const std::string& path)
{
    struct stat status;
    return lstat(path.c_str(), &status) == 0;
}

class ZipTest : public ::testing::Test {
protected:
    std::string path(const std::string& relative) const { return m_home / relative; }
    String at(const std::string& relative) const { return m_home.at(relative); }

    // Zips the files of the source folder, named as given (relative to it).
    void zip(const std::string& archive, const std::vector<std::string>& names, const char* option = "-q")
    {
        const std::string::size_type slash = archive.rfind('/');
        if (slash != std::string::npos) {
            File::createDirectory(at(archive.substr(0, slash)));
        }
        std::vector<std::string> arguments{"zip", option, path(archive)};
        arguments.insert(arguments.end(), names.begin(), names.end());
        ASSERT_TRUE(runIn(path("source/inner"), arguments));
    }

    void SetUp() override { m_home.writeFile("source/inner/file.txt", "new"); }

    z2test::TempHome m_home;
};

TEST_F(ZipTest, PathsWithBlanksAndQuotesReachUnzipIntactAndOverwrite)
{
    const std::string tricky = "it's a dir $(touch pwned)";
    m_home.writeFile("source/inner/a b'c.txt", "quoted");
    zip(tricky + "/ar'chive.zip", {"file.txt", "a b'c.txt"});
    m_home.writeFile("out " + tricky + "/file.txt", "old");

    EXPECT_TRUE(Zip::unzip(at(tricky + "/ar'chive.zip"), at("out " + tricky)));
    EXPECT_EQ("new", m_home.readFile("out " + tricky + "/file.txt"));
    EXPECT_EQ("quoted", m_home.readFile("out " + tricky + "/a b'c.txt"));
    EXPECT_FALSE(exists("pwned"));
    EXPECT_FALSE(exists(path("pwned")));
}

TEST_F(ZipTest, TheTargetDirectoryIsCreatedAndADashIsNoOption)
{
    zip("-archive.zip", {"file.txt"});
    ASSERT_TRUE(exists(path("-archive.zip")));
    char previous[4096];
    ASSERT_NE(nullptr, getcwd(previous, sizeof previous));
    ASSERT_EQ(0, chdir(m_home.path().c_str()));
    EXPECT_TRUE(Zip::unzip("-archive.zip", "-out"));
    ASSERT_EQ(0, chdir(previous));
    EXPECT_EQ("new", m_home.readFile("-out/file.txt"));
}

TEST_F(ZipTest, MissingOrDamagedArchivesFail)
{
    m_home.writeFile("junk.zip", "not an archive");
    EXPECT_FALSE(Zip::unzip(at("absent.zip"), at("out")));
    EXPECT_FALSE(Zip::unzip(at("junk.zip"), at("out")));
    EXPECT_FALSE(exists(path("out")));
}

TEST_F(ZipTest, EntriesThatWouldLandOutsideAreRefusedWhole)
{
    m_home.writeFile("source/outside.txt", "escaped");
    ASSERT_EQ(0, symlink(path("victim").c_str(), path("source/inner/link").c_str()));
    ASSERT_EQ(0, mkdir(path("victim").c_str(), 0700));
    zip("dotdot.zip", {"file.txt", "../outside.txt"});
    zip("symlink.zip", {"file.txt", "link"}, "-qy");
    const std::string absolute = path("absolute-evil");
    ASSERT_TRUE(runIn(path("source"), {"python3", "-c",
                                       "import sys, zipfile\n"
                                       "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                       "    z.writestr('file.txt', 'new')\n"
                                       "    z.writestr(sys.argv[2], 'x')\n",
                                       path("absolute.zip"), absolute}));
    const struct {
        const char* archive;
        std::string refused;
    } cases[] = {
        {"dotdot.zip", "../outside.txt"},
        {"symlink.zip", "link"},
        {"absolute.zip", absolute},
    };
    for (const auto& c : cases) {
        z2test::LogCapture capture;
        EXPECT_FALSE(Zip::unzip(at(c.archive), at("out"))) << c.archive;
        EXPECT_EQ(std::vector<std::string>{"refused entry " + c.refused}, capture.texts("Zip", "unzip"));
        EXPECT_FALSE(exists(path("out"))) << c.archive << ": nothing is extracted";
    }
    EXPECT_FALSE(exists(path("outside.txt")));
    EXPECT_FALSE(exists(absolute));
}

// Each archive lies beside a refused one and another good one: only the
// archive at the path is listed and unpacked, whatever its name holds.
TEST_F(ZipTest, UnpacksExactlyTheArchiveAtThePathWhateverItsNameHolds)
{
    ASSERT_EQ(0, symlink(path("victim").c_str(), path("source/inner/link").c_str()));
    m_home.writeFile("source/inner/other.txt", "other");
    zip("dir/evil.zip", {"link"}, "-qy");
    zip("dir/other.zip", {"other.txt"});
    const struct {
        const char* name;
        bool unsafe;
    } cases[] = {
        {"*.zip", false},
        {"a?.zip", false},
        {"[ev]il.zip", false},
        {"a b.zip", false},
        {"number of entries: 0.zip", true},
        {"[ab]*.zip", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string archive = std::string("dir/") + c.name;
        if (c.unsafe) {
            zip(archive, {"file.txt", "link"}, "-qy");
        } else {
            zip(archive, {"file.txt"});
        }
        z2test::LogCapture capture;
        EXPECT_EQ(!c.unsafe, Zip::unzip(at(archive), at("out")));
        EXPECT_EQ(c.unsafe ? std::vector<std::string>{"refused entry link"} : std::vector<std::string>{},
                  capture.texts("Zip", "unzip"));
        EXPECT_EQ(!c.unsafe, exists(path("out/file.txt")));
        EXPECT_FALSE(exists(path("out/link")));
        EXPECT_FALSE(exists(path("out/other.txt")));
        if (!c.unsafe) {
            File::eraseDirectory(at("out"));
        }
        ASSERT_EQ(0, unlink(path(archive).c_str()));
    }
}

// Archives made by python's zipfile: count entries, or one entry whose
// central record states the size given (the data stays one byte).
void writeArchive(const std::string& archive, int entries, unsigned long statedSize)
{
    ASSERT_TRUE(runIn("/", {"python3", "-c",
                            "import struct, sys, zipfile\n"
                            "path, count, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])\n"
                            "with zipfile.ZipFile(path, 'w') as z:\n"
                            "    for i in range(count):\n"
                            "        z.writestr('f%d' % i, 'x')\n"
                            "data = bytearray(open(path, 'rb').read())\n"
                            "if size:\n"
                            "    at = data.find(b'PK\\x01\\x02')\n"
                            "    data[at + 24:at + 28] = struct.pack('<I', size)\n"
                            "open(path, 'wb').write(bytes(data))\n",
                            archive, std::to_string(entries), std::to_string(statedSize)}));
}

TEST_F(ZipTest, ArchivesStatingTooMuchAreRefusedBeforeUnpacking)
{
    const struct {
        const char* name;
        int entries;
        unsigned long statedSize;
        std::string refused;
        bool unpacked;
    } cases[] = {
        {"limit.zip", 10000, 0, "", true},
        {"many.zip", 10001, 0, "refused entry (10001 entries)", false},
        {"large.zip", 1, 0xF0000000ul, "refused entry (more than 1073741824 bytes uncompressed)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeArchive(path(c.name), c.entries, c.statedSize);
        z2test::LogCapture capture;
        EXPECT_EQ(c.unpacked, Zip::unzip(at(c.name), at("out")));
        EXPECT_EQ(c.refused.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.refused},
                  capture.texts("Zip", "unzip"));
        EXPECT_EQ(c.unpacked, exists(path("out/f0")));
        if (c.unpacked) {
            File::eraseDirectory(at("out"));
        }
    }
}

TEST_F(ZipTest, DecompressPackageFindsTheFileNamedLikeThePackage)
{
    m_home.writeFile("source/inner/mod/mod", "module");
    zip("Plugin/mod.zip", {"mod/mod"});
    EXPECT_EQ(path("Plugin/mod/mod"), str(Zip::DecompressPackage(at("Plugin/mod.zip"))));

    zip("pkg\\mod.zip", {"mod/mod"});
    EXPECT_EQ(path("pkg/mod/mod"), str(Zip::DecompressPackage(at("pkg\\mod.zip"))))
        << "the archive path keeps its backslash; the target uses slashes";

    zip("Other/mod.zip", {"file.txt"});
    z2test::LogCapture capture;
    EXPECT_EQ("", str(Zip::DecompressPackage(at("Other/mod.zip"))));
    EXPECT_EQ(std::vector<std::string>{"cannot find " + path("Other/mod/mod")},
              capture.texts("Zip", "DecompressPackage"));
}

}  // namespace
}  // namespace zlib
}  // namespace z2iveroded
