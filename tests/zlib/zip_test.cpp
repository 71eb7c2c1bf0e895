#include "libs/base/file.h"
#include "libs/base/stoptoken.h"
#include "libs/zlib/zip_wrapper.h"

#include "tests/support/childrerun.h"
#include "tests/support/logcapture.h"
#include "tests/support/tempdir.h"
#include "tests/zlib/zip_writer.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace z2iveroded {
namespace zlib {
namespace {

using z2test::deflatedEntry;
using z2test::folderEntry;
using z2test::storedEntry;
using z2test::ZipEntry;
using z2test::ZipWriter;

std::string str(const String& s)
{
    return std::string(s.array(), s.length());
}

bool exists(const std::string& path)
{
    struct stat status;
    return lstat(path.c_str(), &status) == 0;
}

// What lies below a folder, without following links: "name/" for a folder,
// "name" for a regular file, "name@" for a link, "name?" for anything else.
// With modes, each folder and file also shows its permission bits
// ("name/ 700").
std::vector<std::string> treeOf(const std::string& root, bool modes = false)
{
    std::vector<std::string> tree;
    if (!exists(root)) {
        return tree;
    }
    for (auto it = std::filesystem::recursive_directory_iterator(root); it != std::filesystem::end(it); ++it) {
        const std::string relative = it->path().lexically_relative(root).string();
        struct stat status {};
        lstat(it->path().c_str(), &status);
        std::string line = relative;
        if (S_ISDIR(status.st_mode)) {
            line += '/';
        } else if (S_ISLNK(status.st_mode)) {
            line += '@';
        } else if (!S_ISREG(status.st_mode)) {
            line += '?';
        }
        if (modes && (S_ISDIR(status.st_mode) || S_ISREG(status.st_mode))) {
            char octal[8];
            std::snprintf(octal, sizeof octal, " %o", static_cast<unsigned>(status.st_mode & 07777));
            line += octal;
        }
        tree.push_back(line);
    }
    std::sort(tree.begin(), tree.end());
    return tree;
}

// treeOf the folder, each regular file with its bytes ("name: bytes").
std::vector<std::string> contentsOf(const std::string& root)
{
    std::vector<std::string> tree = treeOf(root);
    for (std::string& line : tree) {
        if (line.back() != '/' && line.back() != '@' && line.back() != '?') {
            line += ": " + z2test::fileText(root + "/" + line);
        }
    }
    return tree;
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
        // env -C: zip stores the names relative to the folder it runs in.
        std::vector<std::string> arguments{"env", "-C", path("source/inner"), "zip", option, path(archive)};
        arguments.insert(arguments.end(), names.begin(), names.end());
        ASSERT_EQ(z2test::runProgram(arguments, "/dev/null", std::chrono::seconds(60)), 0);
    }

    void writeArchive(const std::string& relative, const std::string& bytes)
    {
        std::ofstream(path(relative), std::ios::binary) << bytes;
    }

    void SetUp() override { m_home.writeFile("source/inner/file.txt", "new"); }

    z2test::TempHome m_home;
};

TEST_F(ZipTest, PathsWithBlanksAndQuotesReachTheUnpackingIntactAndOverwrite)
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
    EXPECT_TRUE(Zip::unzip("-archive.zip", "-out/deeper/"));
    ASSERT_EQ(0, chdir(previous));
    EXPECT_EQ("new", m_home.readFile("-out/deeper/file.txt"));
}

TEST_F(ZipTest, MissingDamagedOrOtherKindsOfArchivesFail)
{
    m_home.writeFile("junk.zip", "not an archive");
    m_home.writeFile("empty.zip", "");
    ASSERT_EQ(0, mkfifo(path("fifo.zip").c_str(), 0600));
    const struct {
        const char* archive;
        std::string logged;
    } cases[] = {
        {"absent.zip", "cannot read archive " + path("absent.zip")},
        {"junk.zip", "cannot read archive " + path("junk.zip") + " (Not a zip archive)"},
        {"empty.zip", "cannot read archive " + path("empty.zip") + " (Not a zip archive)"},
        {"fifo.zip", "cannot read archive " + path("fifo.zip")},
        {"source", "cannot read archive " + path("source")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archive);
        z2test::LogCapture capture;
        EXPECT_FALSE(Zip::unzip(at(c.archive), at("out")));
        EXPECT_EQ(std::vector<std::string>{c.logged}, capture.texts("Zip", "unzip"));
        EXPECT_FALSE(exists(path("out")));
    }
}

// Each archive lies beside a refused one and another good one: only the
// archive at the path is unpacked, whatever its name holds.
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
        EXPECT_EQ(c.unsafe ? std::vector<std::string>{} : std::vector<std::string>{"file.txt"}, treeOf(path("out")));
        if (!c.unsafe) {
            File::eraseDirectory(at("out"));
        }
        ASSERT_EQ(0, unlink(path(archive).c_str()));
    }
}

// A hostile archive and what unpacking it into the folder "target" must
// give. The home holds the archive, the target and an empty folder
// "outside" that links in the archives point to.
struct Hostile {
    std::string what;
    std::function<std::string(const std::string& home)> archive;
    bool unpacked;
    // "%archive%" and "%home%" stand for the paths.
    std::vector<std::string> logged;
    // treeOf the target afterwards, modes included.
    std::vector<std::string> tree;
    // What the test puts in place before unpacking.
    std::function<void(const z2test::TempHome&)> prepare = nullptr;
};

void PrintTo(const Hostile& c, std::ostream* out)
{
    *out << c.what;
}

std::string archiveOf(const std::vector<ZipEntry>& entries)
{
    ZipWriter writer;
    for (const ZipEntry& entry : entries) {
        writer.add(entry);
    }
    return writer.finish();
}

// The archive of the entries, ignoring the home.
std::function<std::string(const std::string&)> of(const std::vector<ZipEntry>& entries)
{
    const std::string bytes = archiveOf(entries);
    return [bytes](const std::string&) { return bytes; };
}

ZipEntry withAttributes(ZipEntry entry, std::uint8_t host, std::uint32_t mode)
{
    entry.host = host;
    entry.attributes = mode << 16;
    return entry;
}

const ZipEntry plainFile = storedEntry("file.txt", "new");

// A link to the outside folder on each "made by" host, and the other kinds
// of special files a Unix mode can state: refused, nothing created.
std::vector<Hostile> specialFiles()
{
    std::vector<Hostile> cases;
    for (std::uint8_t host = 0; host <= 30; ++host) {
        cases.push_back({"link made on host " + std::to_string(host),
                         of({plainFile, withAttributes(storedEntry("link", "../outside"), host, 0120777)}),
                         false,
                         {"refused entry link"},
                         {}});
    }
    const struct {
        const char* what;
        std::uint32_t mode;
    } kinds[] = {{"FIFO", 0010644}, {"character device", 0020644}, {"block device", 0060644}, {"socket", 0140644}};
    for (const auto& kind : kinds) {
        cases.push_back({kind.what,
                         of({plainFile, withAttributes(storedEntry("special", ""), 3, kind.mode)}),
                         false,
                         {"refused entry special"},
                         {}});
    }
    return cases;
}

// Entries whose names could reach outside the target.
std::vector<Hostile> hostileNames()
{
    const struct {
        std::string name;
        std::string logged;
    } names[] = {
        {"../outside/evil", "../outside/evil"},
        {"a/../../outside/evil", "a/../../outside/evil"},
        {"..", ".."},
        {"a/..", "a/.."},
        {"./a", "./a"},
        {"a/./b", "a/./b"},
        {"..\\outside\\evil", "..\\outside\\evil"},
        {"a\\b", "a\\b"},
        {"a//b", "a//b"},
        {"a//", "a//"},
        {"/", "/"},
        {"", ""},
        {"a\x01" "b", "a\x01" "b"},
        {"a\nb", "a\nb"},
        {"evil\x1b[2J", "evil\x1b[2J"},
        {"a\x7f", "a\x7f"},
    };
    std::vector<Hostile> cases;
    for (const auto& n : names) {
        cases.push_back(
            {"name " + n.logged, of({plainFile, storedEntry(n.name, "x")}), false, {"refused entry " + n.logged}, {}});
    }
    cases.push_back({"absolute name",
                     [](const std::string& home) {
                         return archiveOf({plainFile, storedEntry(home + "/outside/evil", "x")});
                     },
                     false,
                     {"refused entry %home%/outside/evil"},
                     {}});
    return cases;
}

ZipEntry statingSize(ZipEntry entry, std::uint32_t size)
{
    entry.size = size;
    return entry;
}

ZipEntry encrypted(ZipEntry entry)
{
    entry.flags |= 1;
    return entry;
}

// The entry as AES encryption marks it: method 99 and an extra field that
// names the real method.
ZipEntry aesEncrypted(ZipEntry entry)
{
    entry.flags |= 1;
    entry.extra = std::string("\x01\x99\x07\x00\x02\x00" "AE\x03", 9) + std::string(1, '\x08') + '\0';
    entry.method = 99;
    return entry;
}

ZipEntry withCrc(ZipEntry entry, std::uint32_t crc)
{
    entry.crc = crc;
    return entry;
}

// A deflated entry whose stream was cut to half its bytes.
ZipEntry cutShort(ZipEntry entry)
{
    entry.data.resize(entry.data.size() / 2);
    return entry;
}

// Stated sizes and real data that disagree, encryption, damage, and
// archives that must unpack.
std::vector<Hostile> sizesAndDamage()
{
    const std::string zeros(100000, '\0');
    const std::uint32_t half = 600u << 20;
    return {
        {"entry inflating past its stated size",
         of({plainFile, statingSize(deflatedEntry("big", zeros), 1000)}),
         false,
         {"refused entry big"},
         {}},
        {"stored entry longer than its stated size",
         of({plainFile, statingSize(storedEntry("big", std::string(5000, 'x')), 1000)}),
         false,
         {"refused entry big"},
         {}},
        {"entry shorter than its stated size",
         of({plainFile, statingSize(deflatedEntry("short", zeros), 200000)}),
         false,
         {"damaged entry short"},
         {}},
        {"one entry stating more than 1 GiB",
         of({plainFile, statingSize(storedEntry("huge", "x"), 0xF0000000u)}),
         false,
         {"refused entry (more than 1073741824 bytes uncompressed)"},
         {}},
        {"entries stating more than 1 GiB in all",
         of({statingSize(storedEntry("a", "x"), half), statingSize(storedEntry("b", "x"), half)}),
         false,
         {"refused entry (more than 1073741824 bytes uncompressed)"},
         {}},
        {"encrypted entry", of({plainFile, encrypted(storedEntry("secret", "x"))}), false, {"refused entry secret"}, {}},
        {"AES-encrypted entry",
         of({plainFile, aesEncrypted(storedEntry("secret", "x"))}),
         false,
         {"refused entry secret"},
         {}},
        {"CRC mismatch", of({plainFile, withCrc(deflatedEntry("bad", "data"), 1234)}), false, {"damaged entry bad"}, {}},
        {"CRC mismatch of a stored entry",
         of({plainFile, withCrc(storedEntry("bad", "data"), 1234)}),
         false,
         {"damaged entry bad"},
         {}},
        {"deflate stream cut short",
         of({plainFile, cutShort(deflatedEntry("cut", zeros))}),
         false,
         {"damaged entry cut"},
         {}},
        {"truncated archive",
         [](const std::string&) {
             const std::string whole = archiveOf({plainFile, storedEntry("second", "x")});
             return whole.substr(0, whole.size() - 10);
         },
         false,
         {"cannot read archive %archive% (Not a zip archive)"},
         {}},
        {"zip64 archive",
         [](const std::string&) {
             return ZipWriter(true).add(deflatedEntry("dir/f", "zip64")).add(folderEntry("dir/e/")).finish();
         },
         true,
         {},
         {"dir/ 700", "dir/e/ 700", "dir/f 600"}},
        {"empty archive", [](const std::string&) { return ZipWriter().finish(); }, true, {}, {}},
        {"end record understating the entry count",
         [](const std::string&) {
             return ZipWriter()
                 .add(plainFile)
                 .add(withAttributes(storedEntry("link", "../outside"), 3, 0120777))
                 .finish(1);
         },
         false,
         {"cannot read archive %archive% (Zip archive inconsistent)"},
         {}},
        {"read-only folder entry",
         of({folderEntry("ro/", 0500), storedEntry("ro/f", "x"), folderEntry("ro/sub/", 0)}),
         true,
         {},
         {"ro/ 700", "ro/f 600", "ro/sub/ 700"}},
        {"folder mode on a name without a slash",
         of({withAttributes(storedEntry("plain", "x"), 3, 040755)}),
         true,
         {},
         {"plain 600"}},
        // The archive reader reads a NUL byte in a name as a blank.
        {"name with a NUL byte",
         of({plainFile, storedEntry(std::string("evil\0/../../outside/x", 21), "x")}),
         false,
         {"refused entry evil /../../outside/x"},
         {}},
        {"name with bytes of no encoding", of({storedEntry("caf\x82", "x")}), true, {}, {"caf\x82 600"}},
    };
}

// What an earlier run (or anybody) left in the target folder.
std::vector<Hostile> plantedLinks()
{
    return {
        {"link planted where a folder is named",
         of({plainFile, storedEntry("d/planted.txt", "x")}),
         false,
         {"cannot create d/planted.txt"},
         {"d@"},
         [](const z2test::TempHome& home) {
             std::filesystem::create_directories(home / "target");
             std::filesystem::create_symlink(home / "outside", home / "target/d");
         }},
        {"link planted where a file is named",
         of({storedEntry("victim", "new")}),
         true,
         {},
         {"victim 600"},
         [](const z2test::TempHome& home) {
             std::filesystem::create_directories(home / "target");
             home.writeFile("outside/victim", "keep");
             std::filesystem::create_symlink(home / "outside/victim", home / "target/victim");
         }},
        {"target folder is a link",
         of({plainFile}),
         false,
         {"cannot create %home%/target"},
         {},
         [](const z2test::TempHome& home) { std::filesystem::create_symlink(home / "outside", home / "target"); }},
        {"file named where a folder is",
         of({plainFile, storedEntry("d", "x")}),
         false,
         {"cannot create d"},
         {"d/ 700"},
         [](const z2test::TempHome& home) {
             std::filesystem::create_directories(home / "target");
             mkdir((home / "target/d").c_str(), 0700);
         }},
    };
}

std::string repeated(const std::string& piece, std::size_t count)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += piece;
    }
    return text;
}

// The file "f" below levels - 1 folders "a", and the tree it makes.
std::string fileAtLevel(std::size_t levels)
{
    return repeated("a/", levels - 1) + "f";
}

std::vector<std::string> treeOfFileAtLevel(std::size_t levels)
{
    std::vector<std::string> tree;
    for (std::size_t depth = 1; depth < levels; ++depth) {
        tree.push_back(repeated("a/", depth) + " 700");
    }
    tree.push_back(fileAtLevel(levels) + " 600");
    return tree;
}

// Names that pass the bounds of a name's bytes, its parts' bytes and its
// levels, beside a file: refused whole before anything is made. The deepest
// is the most folders a name can hold (its length is stated in 16 bits).
std::vector<Hostile> nameBounds()
{
    const std::string part255(255, 'p');
    const struct {
        std::string what;
        std::string name;
        std::string logged;
    } refused[] = {
        {"file at level 65", fileAtLevel(65), "(name of more than 64 levels)"},
        {"folder at level 65", repeated("a/", 65), "(name of more than 64 levels)"},
        {"file at level 1000", fileAtLevel(1000), "(name of more than 64 levels)"},
        {"file at level 4000", fileAtLevel(4000), "(name of more than 4096 bytes)"},
        {"32767 folders in a 64 KiB name", repeated("a/", 32767), "(name of more than 4096 bytes)"},
        {"part of 256 bytes", "a/" + part255 + "q/f", "(name part of more than 255 bytes)"},
        {"name of 4097 bytes", repeated(part255 + "/", 16) + "c", "(name of more than 4096 bytes)"},
    };
    std::vector<Hostile> cases;
    for (const auto& r : refused) {
        cases.push_back({r.what, of({plainFile, storedEntry(r.name, "x")}), false, {"refused entry " + r.logged}, {}});
    }
    cases.push_back({"file at level 64", of({storedEntry(fileAtLevel(64), "x")}), true, {}, treeOfFileAtLevel(64)});
    cases.push_back(
        {"part of 255 bytes", of({storedEntry("a/" + part255, "x")}), true, {}, {"a/ 700", "a/" + part255 + " 600"}});
    return cases;
}

std::string identifier(const std::string& text)
{
    std::string name;
    for (const char c : text) {
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    }
    return name;
}

class HostileArchive : public ::testing::TestWithParam<Hostile> {
protected:
    // With no mask, the modes seen are the ones the unpacking asked for.
    void SetUp() override { m_mask = umask(0); }
    void TearDown() override { umask(m_mask); }

    std::string fill(std::string text) const
    {
        for (const auto& [placeholder, value] :
             std::map<std::string, std::string>{{"%archive%", m_home / "archive.zip"}, {"%home%", m_home.path()}}) {
            for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder)) {
                text.replace(at, placeholder.size(), value);
            }
        }
        return text;
    }

    // Everything in the home but the target, each file with its content.
    std::vector<std::string> outsideTheTarget() const
    {
        std::vector<std::string> tree;
        for (const std::string& line : contentsOf(m_home.path())) {
            if (line.rfind("target", 0) != 0) {
                tree.push_back(line);
            }
        }
        return tree;
    }

    z2test::TempHome m_home;
    mode_t m_mask = 0;
};

TEST_P(HostileArchive, UnpacksOnlyFoldersAndFilesBelowTheTarget)
{
    const Hostile& c = GetParam();
    std::filesystem::create_directories(m_home / "outside");
    if (c.prepare) {
        c.prepare(m_home);
    }
    std::ofstream(m_home / "archive.zip", std::ios::binary) << c.archive(m_home.path());
    // Z2_ZIP_CORPUS names a folder that receives the archives of the table:
    // the seeds of the fuzz target.
    if (const char* corpus = std::getenv("Z2_ZIP_CORPUS")) {
        const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::copy_file(m_home / "archive.zip",
                                   std::filesystem::path(corpus) / (test.substr(test.find('/') + 1) + ".zip"),
                                   std::filesystem::copy_options::overwrite_existing);
    }
    const std::vector<std::string> before = outsideTheTarget();

    z2test::LogCapture capture;
    EXPECT_EQ(c.unpacked, Zip::unzip(m_home.at("archive.zip"), m_home.at("target")));

    std::vector<std::string> logged;
    for (const std::string& line : c.logged) {
        logged.push_back(fill(line));
    }
    EXPECT_EQ(logged, capture.texts("Zip", "unzip"));
    EXPECT_EQ(c.tree, treeOf(m_home / "target", true));
    EXPECT_EQ(before, outsideTheTarget()) << "nothing appears or changes outside the target";
    if (c.tree.empty() && !c.prepare) {
        EXPECT_FALSE(exists(m_home / "target")) << "the target is not even created";
    }
}

std::vector<Hostile> allHostile()
{
    std::vector<Hostile> all;
    for (auto group : {specialFiles(), hostileNames(), sizesAndDamage(), plantedLinks(), nameBounds()}) {
        all.insert(all.end(), group.begin(), group.end());
    }
    return all;
}

std::string caseName(const ::testing::TestParamInfo<Hostile>& info)
{
    return identifier(info.param.what) + "_" + std::to_string(info.index);
}

INSTANTIATE_TEST_SUITE_P(Table, HostileArchive, ::testing::ValuesIn(allHostile()), caseName);

// The end record states 1 entry while the central directory holds 65,537
// (the count wraps at 16 bits); the last one is a link.
TEST_F(ZipTest, AnEntryCountThatWrapsIsCountedInFull)
{
    ZipWriter writer;
    for (int i = 0; i < 65536; ++i) {
        writer.add(storedEntry("f" + std::to_string(i), ""));
    }
    writer.add(withAttributes(storedEntry("link", "../outside"), 3, 0120777));
    writeArchive("wrapped.zip", writer.finish(1));
    z2test::LogCapture capture;
    EXPECT_FALSE(Zip::unzip(at("wrapped.zip"), at("out")));
    EXPECT_EQ(std::vector<std::string>{"refused entry (65537 entries)"}, capture.texts("Zip", "unzip"));
    EXPECT_FALSE(exists(path("out")));
}

TEST_F(ZipTest, TenThousandEntriesUnpackAndOneMoreIsRefused)
{
    const struct {
        int entries;
        bool unpacked;
        std::vector<std::string> logged;
    } cases[] = {
        {10000, true, {}},
        {10001, false, {"refused entry (10001 entries)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entries);
        ZipWriter writer;
        for (int i = 0; i < c.entries; ++i) {
            writer.add(storedEntry("d" + std::to_string(i % 10) + "/f" + std::to_string(i), "x"));
        }
        writeArchive("many.zip", writer.finish());
        z2test::LogCapture capture;
        EXPECT_EQ(c.unpacked, Zip::unzip(at("many.zip"), at("out")));
        EXPECT_EQ(c.logged, capture.texts("Zip", "unzip"));
        EXPECT_EQ(c.unpacked ? c.entries + 10 : 0, static_cast<int>(treeOf(path("out")).size()));
        std::filesystem::remove_all(path("out"));
    }
}

TEST_F(ZipTest, AFailureRemovesWhatTheCallCreatedAndKeepsWhatWasThere)
{
    m_home.writeFile("out/kept/old.txt", "old");
    writeArchive("bad.zip", archiveOf({storedEntry("kept/new.txt", "new"), folderEntry("made/"),
                                       storedEntry("made/deeper/f", "f"), withCrc(storedEntry("bad", "x"), 1)}));
    z2test::LogCapture capture;
    EXPECT_FALSE(Zip::unzip(at("bad.zip"), at("out")));
    EXPECT_EQ(std::vector<std::string>{"damaged entry bad"}, capture.texts("Zip", "unzip"));
    EXPECT_EQ((std::vector<std::string>{"kept/", "kept/old.txt"}), treeOf(path("out")));

    EXPECT_FALSE(Zip::unzip(at("bad.zip"), at("new/parents/out")));
    EXPECT_FALSE(exists(path("new"))) << "the parents the call made are gone too";
}

// Entries that go down, up, sideways and back into folders made before, in
// every order: each order makes the same tree, and a bad entry after them
// removes what they made and nothing that was there before.
TEST_F(ZipTest, EntriesInAnyOrderLandWhereTheirNamesSayAndAreRemovedAgain)
{
    const std::vector<ZipEntry> entries = {storedEntry("a/b/c/f1", "1"), storedEntry("a/f2", "2"),
                                           folderEntry("a/b/g/"), storedEntry("x/f3", "3"),
                                           storedEntry("a/b/c/d/f4", "4")};
    const std::vector<std::string> before = {"a/", "a/b/", "a/b/old: old"};
    const std::vector<std::string> unpacked = {"a/",     "a/b/",         "a/b/c/",  "a/b/c/d/", "a/b/c/d/f4: 4", "a/b/c/f1: 1",
                                               "a/b/g/", "a/b/old: old", "a/f2: 2", "x/",       "x/f3: 3"};
    std::vector<std::size_t> order(entries.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    do {
        std::vector<ZipEntry> ordered;
        std::string names;
        for (const std::size_t i : order) {
            ordered.push_back(entries[i]);
            names += entries[i].name + " ";
        }
        SCOPED_TRACE(names);
        writeArchive("good.zip", archiveOf(ordered));
        ordered.push_back(withCrc(storedEntry("a/b/bad", "x"), 1));
        writeArchive("bad.zip", archiveOf(ordered));
        m_home.writeFile("out/a/b/old", "old");
        z2test::LogCapture capture;
        EXPECT_TRUE(Zip::unzip(at("good.zip"), at("out")));
        EXPECT_EQ(unpacked, contentsOf(path("out")));
        std::filesystem::remove_all(path("out"));
        m_home.writeFile("out/a/b/old", "old");
        EXPECT_FALSE(Zip::unzip(at("bad.zip"), at("out")));
        EXPECT_EQ(before, contentsOf(path("out")));
        EXPECT_EQ(std::vector<std::string>{"damaged entry a/b/bad"}, capture.texts("Zip", "unzip"));
        std::filesystem::remove_all(path("out"));
    } while (std::next_permutation(order.begin(), order.end()));
}

// A folder that turns into a link while the unpacking is elsewhere: the
// entry that comes back to it fails rather than follow the link, and the
// removal does not follow it either.
TEST_F(ZipTest, AFolderSwappedForALinkIsNotFollowedWhenAnEntryComesBack)
{
    m_home.writeFile("outside/f1", "kept");
    writeArchive("swap.zip",
                 archiveOf({storedEntry("d/e/f1", "1"), storedEntry("x/g", "2"), storedEntry("d/e/f2", "3")}));
    int writes = 0;
    z2test::LogCapture capture;
    const bool unpacked = detail::unzip(at("swap.zip"), at("out"), StopToken(), [&] {
        if (++writes == 1) {
            EXPECT_EQ(0, rename(path("out/d/e").c_str(), path("out/moved").c_str()));
            EXPECT_EQ(0, symlink(path("outside").c_str(), path("out/d/e").c_str()));
        }
    });
    EXPECT_FALSE(unpacked);
    EXPECT_EQ(std::vector<std::string>{"cannot create d/e/f2"}, capture.texts("Zip", "unzip"));
    EXPECT_EQ((std::vector<std::string>{"d/", "d/e@", "moved/", "moved/f1: 1"}), contentsOf(path("out")));
    EXPECT_EQ(std::vector<std::string>{"f1: kept"}, contentsOf(path("outside")));
}

// From a descriptor, the archive unpacked is the file it holds, whatever
// its path names by then and wherever its offset stands; the descriptor
// stays the caller's. Only a regular file is read.
TEST_F(ZipTest, FromADescriptorTheFileItHoldsIsUnpacked)
{
    writeArchive("held.zip", archiveOf({storedEntry("file.txt", "held")}));
    const int held = ::open(path("held.zip").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(7, ::lseek(held, 7, SEEK_SET));
    writeArchive("other.zip", archiveOf({storedEntry("file.txt", "replaced")}));
    ASSERT_EQ(0, ::rename(path("other.zip").c_str(), path("held.zip").c_str()));
    EXPECT_TRUE(detail::unzip(held, at("held.zip"), at("out"), StopToken(), nullptr));
    EXPECT_EQ(std::vector<std::string>{"file.txt: held"}, contentsOf(path("out")));
    EXPECT_NE(-1, ::fcntl(held, F_GETFD)) << "the caller's descriptor was closed";
    ::close(held);

    ASSERT_EQ(0, ::mkdir(path("folder").c_str(), 0700));
    const int folder = ::open(path("folder").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (const int fd : {folder, -1}) {
        z2test::LogCapture capture;
        EXPECT_FALSE(detail::unzip(fd, at("named.zip"), at("nothing"), StopToken(), nullptr));
        EXPECT_EQ(std::vector<std::string>{"cannot read archive " + path("named.zip")}, capture.texts("Zip", "unzip"));
    }
    ::close(folder);
    EXPECT_FALSE(exists(path("nothing")));
}

TEST_F(ZipTest, AStoppedTokenUnpacksNothing)
{
    zip("good.zip", {"file.txt"});
    StopSource source;
    source.stop();
    z2test::LogCapture capture;
    EXPECT_FALSE(Zip::unzip(at("good.zip"), at("out"), source.token()));
    EXPECT_TRUE(capture.texts("Zip", "unzip").empty());
    EXPECT_FALSE(exists(path("out")));
}

// A stop that comes once the first read of a large entry is in its file,
// long before the entry is whole.
TEST_F(ZipTest, AStopDuringTheUnpackingEndsItAndRemovesWhatItCreated)
{
    writeArchive("large.zip", archiveOf({plainFile, deflatedEntry("large", std::string(1 << 20, '\0'), 16)}));
    StopSource source;
    int writes = 0;
    const bool unpacked = detail::unzip(at("large.zip"), at("out"), source.token(), [&] {
        // The first write is file.txt's.
        if (++writes == 2) {
            EXPECT_TRUE(exists(path("out/large")));
            source.stop();
        }
    });
    EXPECT_FALSE(unpacked);
    EXPECT_EQ(2, writes) << "the unpacking ends at the stop";
    EXPECT_FALSE(exists(path("out")));
}

// The name of the last entry of z2test::deepestArchive(), in either order.
const std::string lastOfDeepestArchive = "c9/" + repeated("a/", 62) + "f999";

// Caps the process's data memory (its heap and private mappings) at what it
// holds now and the bytes given, for a scope.
class DataCap {
public:
    explicit DataCap(rlim_t bytes)
    {
        EXPECT_EQ(0, getrlimit(RLIMIT_DATA, &m_previous));
        rlimit cap = m_previous;
        cap.rlim_cur = held() + bytes;
        EXPECT_EQ(0, setrlimit(RLIMIT_DATA, &cap));
    }
    ~DataCap() { setrlimit(RLIMIT_DATA, &m_previous); }
    DataCap(const DataCap&) = delete;
    DataCap& operator=(const DataCap&) = delete;

    // The data memory the process holds, in bytes.
    static rlim_t held()
    {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("VmData:", 0) == 0) {
                return std::stoull(line.substr(7)) * 1024;
            }
        }
        ADD_FAILURE() << "no VmData in /proc/self/status";
        return 0;
    }

private:
    rlimit m_previous{};
};

// In a child, whose data memory is capped while it unpacks: the archives'
// own records (libzip's) take most of the cap. The sanitizer's allocator
// there reuses freed memory at once: its quarantine would count every byte
// ever allocated against the cap. A small archive of the same shape goes
// first, so that what the allocator sets up once is not counted. The same
// entries in turn from each branch cost what they cost in one branch: each
// folder is recorded once, however often the entries come back to it.
TEST_F(ZipTest, TheDeepestArchiveInAnyOrderUnpacksInAFewMebibytesAndABadLastEntryRemovesAll)
{
    const char* const marker = "Z2_ZIP_MEMORY_CHILD";
    if (std::getenv(marker) == nullptr) {
        const char* const options = std::getenv("ASAN_OPTIONS");
        const z2test::ScopedEnv reuse(
            "ASAN_OPTIONS", (std::string(options != nullptr ? options : "") + ":quarantine_size_mb=0").c_str());
        z2test::ChildWrapper child;
        child.marker = marker;
        child.where = "in the child";
        z2test::rerunInChild(child);
        return;
    }
    writeArchive("small.zip", z2test::deepestArchive(false, 1, 10));
    EXPECT_TRUE(Zip::unzip(at("small.zip"), at("small")));
    const struct {
        const char* what;
        z2test::DeepOrder order;
    } cases[] = {
        {"one branch", z2test::DeepOrder::OneBranch},
        {"alternating branches", z2test::DeepOrder::Alternating},
    };
    std::vector<std::vector<std::string>> trees;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = identifier(c.what);
        writeArchive(name + "-good.zip", z2test::deepestArchive(false, 10, 1000, c.order));
        writeArchive(name + "-bad.zip", z2test::deepestArchive(true, 10, 1000, c.order));
        z2test::LogCapture capture;
        bool good = false;
        bool bad = true;
        {
            const DataCap cap(12 << 20);
            good = Zip::unzip(at(name + "-good.zip"), at(name + "-good"));
            bad = Zip::unzip(at(name + "-bad.zip"), at(name + "-bad"));
        }
        EXPECT_TRUE(good);
        trees.push_back(treeOf(path(name + "-good")));
        EXPECT_EQ(10630u, trees.back().size()) << "10 chains of 63 folders, 10,000 files";
        EXPECT_FALSE(bad);
        EXPECT_EQ(std::vector<std::string>{"damaged entry " + lastOfDeepestArchive}, capture.texts("Zip", "unzip"));
        EXPECT_FALSE(exists(path(name + "-bad")));
    }
    EXPECT_EQ(trees.front(), trees.back()) << "the same tree in either order";
}

TEST_F(ZipTest, AStopDuringTheDeepestArchiveLeavesNothing)
{
    writeArchive("large.zip", z2test::deepestArchive(false));
    StopSource source;
    int writes = 0;
    const bool unpacked = detail::unzip(at("large.zip"), at("out"), source.token(), [&] {
        if (++writes == 5000) {
            source.stop();
        }
    });
    EXPECT_FALSE(unpacked);
    EXPECT_EQ(5000, writes);
    EXPECT_FALSE(exists(path("out")));
}

// The descriptors 1 and 2 go to files while archives are unpacked, refused
// and found damaged: both stay empty.
TEST_F(ZipTest, UnpackingPrintsNothing)
{
    zip("good.zip", {"file.txt"});
    writeArchive("refused.zip", archiveOf({storedEntry("../x", "x")}));
    writeArchive("damaged.zip", archiveOf({withCrc(storedEntry("x", "x"), 1)}));
    z2test::LogCapture capture;
    const int savedOut = dup(STDOUT_FILENO);
    const int savedErr = dup(STDERR_FILENO);
    const int out = open(path("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(path("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    const bool good = Zip::unzip(at("good.zip"), at("out"));
    const bool refused = Zip::unzip(at("refused.zip"), at("out"));
    const bool damaged = Zip::unzip(at("damaged.zip"), at("out"));
    fflush(stdout);
    fflush(stderr);
    dup2(savedOut, STDOUT_FILENO);
    dup2(savedErr, STDERR_FILENO);
    for (const int fd : {savedOut, savedErr, out, err}) {
        close(fd);
    }
    EXPECT_TRUE(good);
    EXPECT_FALSE(refused);
    EXPECT_FALSE(damaged);
    EXPECT_EQ("", m_home.readFile("stdout"));
    EXPECT_EQ("", m_home.readFile("stderr"));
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
