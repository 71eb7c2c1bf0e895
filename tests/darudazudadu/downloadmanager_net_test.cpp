#include "apps/darudazudadu/downloadManager.h"

#include "apps/darudazudadu/clientlocalconfiguration.h"
#include "apps/darudazudadu/store/storelock.h"
#include "libs/base/console.h"
#include "libs/base/file.h"
#include "libs/base/lockfile.h"
#include "libs/openssl/md5_wrapper.h"
#include "tests/darudazudadu/downloadtest.h"
#include "tests/darudazudadu/gateway/testgateway.h"
#include "tests/support/childrerun.h"
#include "tests/support/fifowatch.h"
#include "tests/support/logcapture.h"
#include "tests/support/smallfilesystem.h"
#include "tests/support/syscallfilter.h"
#include "tests/support/syscallstepper.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace z2iveroded;
using namespace std::chrono_literals;

namespace {

std::string text(const String& s)
{
    return std::string(s.array(), s.length());
}

String owned(const std::string& s)
{
    return copy(s.data(), static_cast<unsigned int>(s.size()));
}

std::string md5Of(const std::string& content)
{
    return text(tls::md5(owned(content)).toHex());
}

std::vector<std::string> entries(const std::string& directory)
{
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(directory.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        ::closedir(dir);
    }
    return names;
}

class Downloads : public z2test::DownloadTest {
protected:
    std::vector<std::string> targets() const
    {
        std::vector<std::string> found;
        for (const z2test::GatewayRequest& request : gateway->journal()) {
            found.push_back(request.method + " " + request.target);
        }
        return found;
    }
};

TEST_F(Downloads, FetchesOrReusesTheConfiguredFile)
{
    struct Case {
        const char* name;
        std::string urlpath;
        std::string md5;
        const char* onDisk;  // null: no file yet
        std::vector<std::string> requests;
        std::string content;
    };
    const std::string absolute = gateway->url("/other/");
    const Case cases[] = {
        {"no file yet", "/files/", "", nullptr, {"GET /files/m.zip"}, "fresh"},
        {"without md5 always downloads", "/files/", "", "old", {"GET /files/m.zip"}, "fresh"},
        {"matching md5 reuses the file", "/files/", md5Of("kept"), "kept", {}, "kept"},
        {"upper-case md5 never matches", "/files/", text(owned(md5Of("fresh")).upper()), "fresh",
         {"GET /files/m.zip"}, "fresh"},
        {"another md5 downloads", "/files/", md5Of("fresh"), "kept", {"GET /files/m.zip"}, "fresh"},
        {"urlpath without a slash is glued to the name", "/files", "", nullptr, {"GET /filesm.zip"}, "fresh"},
        {"urlpath with its own authority", absolute, "", nullptr, {"GET /other/m.zip"}, "fresh"},
    };
    for (const char* path : {"/files/m.zip", "/filesm.zip", "/other/m.zip"}) {
        gateway->route(path, z2test::reply(200, "fresh"));
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string directory = "plugin-" + std::to_string(&c - cases);
        if (c.onDisk != nullptr) {
            home.writeFile(directory + "/m.zip", c.onDisk);
        }
        const size_t before = gateway->journal().size();
        DownloadManager::DownloadConfig config;
        config.m_filename = "m.zip";
        config.m_md5 = owned(c.md5);
        config.m_urlpath = owned(c.urlpath);
        EXPECT_EQ(home / (directory + "/m.zip"), text(manager->downloadFromConfig(config, home.at(directory), StopToken())));
        std::vector<std::string> requests = targets();
        requests.erase(requests.begin(), requests.begin() + static_cast<long>(before));
        EXPECT_EQ(c.requests, requests);
        EXPECT_EQ(c.content, home.readFile(directory + "/m.zip"));
        EXPECT_EQ(std::vector<std::string>{"m.zip"}, entries(home / directory));
    }
}

// What a configured file is, is the bytes its digest names: downloaded
// bytes of another digest fail the download with one ERROR line, and
// nothing takes the place of what was there.
TEST_F(Downloads, BytesOfAnotherDigestFailTheDownload)
{
    gateway->route("/files/m.zip", z2test::reply(200, "served"));
    for (const char* onDisk : {"", "earlier"}) {
        SCOPED_TRACE(onDisk);
        const std::string directory = std::string("plugin-") + (*onDisk == '\0' ? "empty" : onDisk);
        if (*onDisk != '\0') {
            home.writeFile(directory + "/m.zip", onDisk);
        }
        DownloadManager::DownloadConfig config;
        config.m_filename = "m.zip";
        config.m_md5 = owned(md5Of("expected"));
        config.m_urlpath = "/files/";
        z2test::LogCapture capture;
        EXPECT_FALSE(manager->fetchFromConfig(config, home.at(directory), StopToken()).fetched());
        EXPECT_EQ(std::vector<std::string>{"Bad MD5 for '" + (home / directory) + "/m.zip': expected " +
                                           md5Of("expected") + ", found " + md5Of("served")},
                  capture.errorTexts("DownloadManager"));
        EXPECT_EQ(*onDisk == '\0' ? std::vector<std::string>{} : std::vector<std::string>{"m.zip"},
                  entries(home / directory));
        if (*onDisk != '\0') {
            EXPECT_EQ(onDisk, home.readFile(directory + "/m.zip"));
        }
    }
}

// What lies at the file's path and is no regular file of the user's (a
// FIFO, a folder, a link, even to a file with the configured digest) is
// neither waited on, nor reused, nor replaced: one ERROR line naming the
// path, no request, and it stays as it was.
TEST_F(Downloads, WhatIsNoFileOfTheUsersIsNeitherReusedNorReplaced)
{
    gateway->route("/files/m.zip", z2test::reply(200, "fresh"));
    home.writeFile("elsewhere", "kept");
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> make;
        mode_t type;
    };
    std::vector<std::unique_ptr<z2test::FifoWatch>> fifos;
    const Case cases[] = {
        {"FIFO", [&](const std::string& path) { fifos.emplace_back(new z2test::FifoWatch(path)); }, S_IFIFO},
        {"folder", [](const std::string& path) { ASSERT_EQ(0, ::mkdir(path.c_str(), 0700)); }, S_IFDIR},
        {"link", [&](const std::string& path) { ASSERT_EQ(0, ::symlink((home / "elsewhere").c_str(), path.c_str())); },
         S_IFLNK},
    };
    for (const Case& c : cases) {
        for (const std::string& md5 : {md5Of("kept"), std::string()}) {
            SCOPED_TRACE(std::string(c.name) + (md5.empty() ? " without md5" : " with md5"));
            const std::string directory = "plugin-" + std::to_string(&c - cases) + (md5.empty() ? "" : "-md5");
            ASSERT_EQ(0, ::mkdir((home / directory).c_str(), 0700));
            const std::string path = home / (directory + "/m.zip");
            c.make(path);
            DownloadManager::DownloadConfig config;
            config.m_filename = "m.zip";
            config.m_md5 = owned(md5);
            config.m_urlpath = "/files/";
            z2test::LogCapture capture;
            EXPECT_FALSE(manager->fetchFromConfig(config, home.at(directory), StopToken()).fetched());
            EXPECT_EQ(std::vector<std::string>{path + " is not a regular file"}, capture.errorTexts("DownloadManager"));
            struct stat status {};
            ASSERT_EQ(0, ::lstat(path.c_str(), &status));
            EXPECT_EQ(c.type, status.st_mode & S_IFMT);
            EXPECT_EQ(std::vector<std::string>{"m.zip"}, entries(home / directory));
        }
    }
    EXPECT_TRUE(gateway->journal().empty());
    EXPECT_EQ("kept", home.readFile("elsewhere"));
    for (const auto& fifo : fifos) {
        EXPECT_FALSE(fifo->released()) << "the fetch waited on the FIFO";
    }
}

// The fetched file is held open on the descriptor its digest was taken on:
// what the holder reads is those bytes, whatever takes the path's place
// afterwards. Only a download is the caller's own.
TEST_F(Downloads, TheFetchedFileIsTheOneWhoseDigestWasTaken)
{
    gateway->route("/files/m.zip", z2test::reply(200, "fresh"));
    const struct {
        const char* name;
        std::string md5;
        std::string content;
        bool downloaded;
    } cases[] = {
        {"reused", md5Of("kept"), "kept", false},
        {"downloaded", md5Of("fresh"), "fresh", true},
        {"downloaded without md5", "", "fresh", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string directory = "plugin-" + std::to_string(&c - cases);
        home.writeFile(directory + "/m.zip", "kept");
        DownloadManager::DownloadConfig config;
        config.m_filename = "m.zip";
        config.m_md5 = owned(c.md5);
        config.m_urlpath = "/files/";
        const DownloadManager::FetchedFile fetched = manager->fetchFromConfig(config, home.at(directory), StopToken());
        ASSERT_TRUE(fetched.fetched());
        EXPECT_EQ(home / (directory + "/m.zip"), text(fetched.path));
        EXPECT_EQ(md5Of(c.content), text(fetched.md5));
        EXPECT_EQ(c.downloaded, fetched.downloaded);
        home.writeFile(directory + "/other", "another client's");
        ASSERT_EQ(0, ::rename((home / (directory + "/other")).c_str(), (home / (directory + "/m.zip")).c_str()));
        char got[16] = {};
        EXPECT_EQ(static_cast<ssize_t>(c.content.size()), ::pread(fetched.file.get(), got, sizeof got, 0));
        EXPECT_EQ(c.content, std::string(got, c.content.size()));
    }
}

// The forms without a token: work that belongs to no run.
TEST_F(Downloads, TheFormsWithoutATokenDownload)
{
    gateway->route("/files/m.zip", z2test::reply(200, "fresh"));
    DownloadManager::DownloadConfig config;
    config.m_filename = "m.zip";
    config.m_urlpath = "/files/";
    EXPECT_EQ(home / "plugin/m.zip", text(manager->downloadFromConfig(config, home.at("plugin"))));
    EXPECT_TRUE(manager->downloadFileTo("/files/m.zip", home.at("other/m.zip")));
    EXPECT_EQ("fresh", home.readFile("plugin/m.zip"));
    EXPECT_EQ("fresh", home.readFile("other/m.zip"));
}

TEST_F(Downloads, AFailedDownloadKeepsTheGoodCopy)
{
    home.writeFile("original.bin", std::string(3000, 'g'));
    z2test::GatewayReply cut;
    cut.file = home / "original.bin";
    cut.cut = 1000;
    gateway->route("/files/cut.bin", cut);
    gateway->route("/files/broken.bin", z2test::reply(500, "internal error page"));
    struct Case {
        const char* name;
        const char* file;
    };
    for (const Case& c : {Case{"not found", "missing.bin"}, Case{"server error", "broken.bin"},
                          Case{"body cut short", "cut.bin"}}) {
        SCOPED_TRACE(c.name);
        home.writeFile(std::string("plugin/") + c.file, "good copy");
        DownloadManager::DownloadConfig config;
        config.m_filename = c.file;
        config.m_urlpath = "/files/";
        z2test::LogCapture capture;
        EXPECT_TRUE(manager->downloadFromConfig(config, home.at("plugin"), StopToken()).empty());
        EXPECT_EQ(std::vector<std::string>{"Error while downloding '" + (home / "plugin/") + c.file + "' from '" +
                                           gateway->url("/files/") + c.file + "'"},
                  capture.errorTexts("DownloadManager"));
        EXPECT_EQ("good copy", home.readFile(std::string("plugin/") + c.file));
    }
    // Nothing of the failed attempts stays behind.
    EXPECT_EQ(3u, entries(home / "plugin").size());
}

// On a small file system that fills, a download that cannot be written
// whole fails on the system's reason, whether the refusal meets a write of
// the transfer or the hand-over of its last bytes, and leaves the folder as
// it was: no part file, an earlier file whole.
TEST_F(Downloads, ADownloadThatFillsTheDiskFailsAndKeepsTheDestination)
{
    const size_t page = 4096;
    struct Case {
        const char* name;
        const char* file;
        size_t size;
        // The bytes of the file system beside the earlier file (empty: none).
        size_t room;
        std::string earlier;
    };
    const Case cases[] = {
        {"a module archive half-way", "module.zip", 64 * page, 16 * page, ""},
        {"no room for its last page", "module.zip", 64 * page + 100, 64 * page, ""},
        {"a certificate over an earlier one", "user.p12", 16 * page, 4 * page, "earlier certificate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = "small-" + std::to_string(&c - cases);
        const std::string served = "/files/" + folder + "/" + c.file;
        home.writeFile("served/" + folder, std::string(c.size, 'd'));
        z2test::GatewayReply body;
        body.file = home / ("served/" + folder);
        gateway->route(served, body);
        ASSERT_EQ(0, ::mkdir((home / folder).c_str(), 0700));
        const z2test::SmallFileSystem disk(home / folder, c.room + (c.earlier.empty() ? 0 : page));
        ASSERT_TRUE(disk.mounted());
        const std::string destination = folder + "/" + c.file;
        if (!c.earlier.empty()) {
            home.writeFile(destination, c.earlier);
        }
        z2test::LogCapture capture;
        EXPECT_FALSE(manager->downloadFileTo(owned(served), home.at(destination), StopToken()));
        EXPECT_EQ(std::vector<std::string>{"Cannot write file \"" + (home / destination) +
                                           "\": No space left on device"},
                  capture.errorTexts("DownloadManager"));
        EXPECT_EQ(c.earlier, home.readFile(destination));
        EXPECT_EQ(c.earlier.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.file},
                  entries(home / folder));
    }
}

// A part file that no download holds (a killed one's) goes from the
// client's own folder whenever a configured file is fetched or reused
// there; the folder of a module's download is the module's choice and may
// hold another program's file of that shape: it stays.
TEST_F(Downloads, OnlyTheClientsOwnFoldersAreSweptOfKilledDownloads)
{
    gateway->route("/files/m.zip", z2test::reply(200, "fresh"));
    const std::string leftover = "m.zip.part.aB3dE9";
    home.writeFile("plugin/" + leftover, "cut");
    home.writeFile("plugin/m.zip", "kept");
    home.writeFile("documents/" + leftover, "another program's");
    DownloadManager::DownloadConfig config;
    config.m_filename = "m.zip";
    config.m_md5 = owned(md5Of("kept"));
    config.m_urlpath = "/files/";
    EXPECT_EQ(home / "plugin/m.zip", text(manager->downloadFromConfig(config, home.at("plugin"), StopToken())));
    EXPECT_EQ(std::vector<std::string>{"m.zip"}, entries(home / "plugin"));

    EXPECT_TRUE(manager->downloadFileTo("/files/m.zip", home.at("documents/m.zip"), StopToken()));
    EXPECT_EQ("another program's", home.readFile("documents/" + leftover));
    EXPECT_EQ("fresh", home.readFile("documents/m.zip"));
}

TEST_F(Downloads, CreatesTheDestinationDirectories)
{
    gateway->route("/certs/ca.pem", z2test::reply(200, "PEM"));
    EXPECT_TRUE(manager->downloadFileTo("/certs/ca.pem", home.at("Plugin/PKIs/org/ca.pem"), StopToken()));
    EXPECT_EQ("PEM", home.readFile("Plugin/PKIs/org/ca.pem"));
}

TEST_F(Downloads, RefusesTheGatewayCertificateUnlessExempted)
{
    gateway->route("/files/m.zip", z2test::reply(200, "fresh"));
    configuration.setSslCertIgnoreDomains(List<String>());
    z2test::LogCapture capture;
    EXPECT_FALSE(manager->downloadFileTo("/files/m.zip", home.at("m.zip"), StopToken()));
    EXPECT_EQ(std::vector<std::string>{"Error while downloding '" + (home / "m.zip") + "' from '" +
                                       gateway->url("/files/m.zip") + "'"},
              capture.errorTexts("DownloadManager"));
    EXPECT_TRUE(gateway->journal().empty());
}

TEST_F(Downloads, TheDelegateDownloadsWithinTheRunThatHoldsIt)
{
    gateway->route("/files/extra.dat", z2test::reply(200, "extra"));
    std::string url = "/files/extra.dat";
    std::string destination = home / "Plugin/extra.dat";
    using RunScope = DownloadManager::StaticDownloadWrapper::RunScope;
    {
        StopSource stopped;
        stopped.stop();
        const RunScope run(*manager, stopped.token());
        // A module thread of a stopped run gets nothing sent.
        EXPECT_FALSE(DownloadManager::StaticDownloadWrapper::downloadFileTo(&url[0], &destination[0]));
    }
    EXPECT_TRUE(gateway->journal().empty());
    EXPECT_TRUE(entries(home / "Plugin").empty());
    {
        const RunScope run(*manager, StopSource().token());
        EXPECT_TRUE(DownloadManager::StaticDownloadWrapper::downloadFileTo(&url[0], &destination[0]));
    }
    EXPECT_EQ("extra", home.readFile("Plugin/extra.dat"));
    // Once the run is over, the delegate has no manager.
    EXPECT_FALSE(DownloadManager::StaticDownloadWrapper::downloadFileTo(&url[0], &destination[0]));
    EXPECT_EQ(1u, gateway->journal().size());
}

// Whether anything lies at the path (a link as itself).
bool present(const std::string& path)
{
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

// The bytes a descriptor reads from its start.
std::string bytesOf(int descriptor)
{
    std::string bytes;
    char block[65536];
    for (ssize_t got; (got = ::pread(descriptor, block, sizeof block, static_cast<off_t>(bytes.size()))) > 0;) {
        bytes.append(block, static_cast<size_t>(got));
    }
    return bytes;
}

// The digest a fetch hands on, taken as the bytes arrived, is that of the
// bytes its descriptor reads: for a transfer in many pieces, and for a
// server that announces fewer bytes than it sends (the file holds those
// announced). A transfer that fails part-way (a cut, more announced than
// sent) installs nothing and leaves no part file. The descriptor is open
// for reading only and holds no lock on the file.
TEST_F(Downloads, TheDigestTakenInFlightIsThatOfTheBytesOnTheDescriptor)
{
    std::string large(3 * 1024 * 1024 + 123, '\0');
    std::mt19937 noise(11);
    for (char& c : large) {
        c = static_cast<char>(noise());
    }
    home.writeFile("served/large.bin", large);
    struct Case {
        const char* name;
        long cut;
        long announce;
        // What the file holds once fetched; empty: the fetch fails.
        std::string held;
    };
    const long size = static_cast<long>(large.size());
    const Case cases[] = {
        {"many pieces", -1, -1, large},
        {"fewer bytes announced than sent", -1, 100000, large.substr(0, 100000)},
        {"cut part-way", 200000, -1, ""},
        {"more bytes announced than sent", -1, size + 1000, ""},
    };
    for (const Case& c : cases) {
        for (const bool configured : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (configured ? ", md5 configured" : ""));
            const std::string which = std::to_string(&c - cases) + (configured ? "-md5" : "");
            z2test::GatewayReply reply;
            reply.file = home / "served/large.bin";
            reply.cut = c.cut;
            reply.announce = c.announce;
            gateway->route("/files/" + which + "/large.bin", reply);
            DownloadManager::DownloadConfig config;
            config.m_filename = "large.bin";
            config.m_urlpath = owned("/files/" + which + "/");
            config.m_md5 = configured ? owned(md5Of(c.held.empty() ? large : c.held)) : String();
            const std::string directory = "plugin-" + which;
            z2test::LogCapture capture;
            const DownloadManager::FetchedFile fetched =
                manager->fetchFromConfig(config, home.at(directory), StopToken());
            if (c.held.empty()) {
                EXPECT_FALSE(fetched.fetched());
                EXPECT_EQ(1u, capture.errorTexts("DownloadManager").size());
                EXPECT_TRUE(entries(home / directory).empty());
                continue;
            }
            ASSERT_TRUE(fetched.fetched());
            EXPECT_TRUE(capture.errorTexts().empty());
            EXPECT_EQ(md5Of(c.held), text(fetched.md5));
            const std::string read = bytesOf(fetched.file.get());
            EXPECT_EQ(c.held.size(), read.size());
            EXPECT_TRUE(c.held == read);
            EXPECT_EQ(O_RDONLY, ::fcntl(fetched.file.get(), F_GETFL) & O_ACCMODE);
            const std::string path = home / (directory + "/large.bin");
            LockFile lock(AT_FDCWD, path, owned(path));
            EXPECT_EQ(LockFile::Outcome::Locked, lock.lock(LockFile::Mode::Exclusive));
        }
    }
}

// A file found in place whose bytes cannot be read: the fetch fails on the
// system's reason, never on the digest of what was read (in a child whose
// reads at an offset fail, as a failing disk's do).
TEST_F(Downloads, ADigestThatCannotBeTakenFailsTheFetch)
{
    if (z2test::ranInFreshChild("Z2_DOWNLOADS_NO_PREAD_CHILD", "in the child whose reads fail")) {
        return;
    }
    gateway->route("/files/m.zip", z2test::reply(200, "fresh"));
    home.writeFile("plugin/m.zip", "kept");
    z2test::refuseSystemCall(SYS_pread64, EIO);
    if (HasFatalFailure() || IsSkipped()) {
        return;
    }
    DownloadManager::DownloadConfig config;
    config.m_filename = "m.zip";
    config.m_md5 = owned(md5Of("kept"));
    config.m_urlpath = "/files/";
    z2test::LogCapture capture;
    EXPECT_FALSE(manager->fetchFromConfig(config, home.at("plugin"), StopToken()).fetched());
    EXPECT_EQ(std::vector<std::string>{"Cannot take the MD5 of '" + (home / "plugin/m.zip") +
                                       "': Input/output error"},
              capture.errorTexts("DownloadManager"));
    EXPECT_TRUE(gateway->journal().empty());
    EXPECT_EQ("kept", home.readFile("plugin/m.zip"));
}

// A failed download leaves none of the folders it made for its destination
// and says why; a bare name is a file of the working folder; a destination
// deeper than the system takes makes no folder at all.
TEST_F(Downloads, AFailedDownloadLeavesNoFolderItMade)
{
    gateway->route("/files/m.zip", z2test::reply(200, "fresh"));
    z2test::LogCapture capture;
    EXPECT_FALSE(manager->downloadFileTo("/files/missing.zip", home.at("new/sub/m.zip"), StopToken()));
    EXPECT_EQ(std::vector<std::string>{"Error while downloding '" + (home / "new/sub/m.zip") + "' from '" +
                                       gateway->url("/files/missing.zip") + "'"},
              capture.errorTexts("DownloadManager"));
    EXPECT_FALSE(present(home / "new"));

    std::string deep;
    while (deep.size() < 64 * 1024) {
        deep += "deep/";
    }
    EXPECT_THROW(manager->downloadFileTo("/files/m.zip", home.at(deep + "m.zip"), StopToken()), EFile);
    const std::vector<std::string> lines = capture.errorTexts("DownloadManager");
    ASSERT_EQ(2u, lines.size());
    const std::string end = "\": File name too long";
    EXPECT_EQ(0u, lines[1].find("Cannot create folder \"" + (home / "deep/")));
    EXPECT_EQ(lines[1].size() - end.size(), lines[1].rfind(end));
    EXPECT_FALSE(present(home / "deep"));

    char* const working = ::getcwd(nullptr, 0);
    ASSERT_NE(nullptr, working);
    ASSERT_EQ(0, ::mkdir((home / "working").c_str(), 0700));
    ASSERT_EQ(0, ::chdir((home / "working").c_str()));
    const bool bare = manager->downloadFileTo("/files/m.zip", "relative.dat", StopToken());
    // A "\\" is a letter of the name: no folder "sub" either.
    const bool backslashed = manager->downloadFileTo("/files/m.zip", "sub\\named.dat", StopToken());
    EXPECT_EQ(0, ::chdir(working));
    std::free(working);
    EXPECT_TRUE(bare);
    EXPECT_TRUE(backslashed);
    std::vector<std::string> made = entries(home / "working");
    std::sort(made.begin(), made.end());
    EXPECT_EQ((std::vector<std::string>{"relative.dat", "sub\\named.dat"}), made);
    EXPECT_EQ("fresh", home.readFile("working/relative.dat"));
}

// Where /proc is not mounted (a container, a chroot, a sandbox: here a
// child in a mount namespace of its own, with an empty file system over
// /proc), a module's archive and a certificate are fetched all the same,
// and each is read through the descriptor that the fetch kept.
TEST_F(Downloads, AFetchNeedsNoProc)
{
    const char* const marker = "Z2_DOWNLOADS_NO_PROC_CHILD";
    if (std::getenv(marker) == nullptr) {
        z2test::rerunInChild({{"unshare", "-r", "-m"}, marker, "in a mount namespace of its own without /proc",
                              "this machine gives no user and mount namespace"});
        return;
    }
    gateway->route("/files/module.zip", z2test::reply(200, "archive"));
    gateway->route("/certs/user.p12", z2test::reply(200, "certificate"));
    const z2test::SmallFileSystem noProc("/proc", 4096);
    ASSERT_TRUE(noProc.mounted());
    ASSERT_FALSE(present("/proc/self/fd"));
    struct Case {
        const char* name;
        const char* file;
        const char* urlpath;
        std::string md5;
        DownloadManager::Durability durability;
        std::string content;
    };
    const Case cases[] = {
        {"a module's archive", "module.zip", "/files/", md5Of("archive"), DownloadManager::Durability::Refetchable,
         "archive"},
        {"a certificate", "user.p12", "/certs/", "", DownloadManager::Durability::Synced, "certificate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DownloadManager::DownloadConfig config;
        config.m_filename = c.file;
        config.m_md5 = owned(c.md5);
        config.m_urlpath = c.urlpath;
        z2test::LogCapture capture;
        const DownloadManager::FetchedFile fetched =
            manager->fetchFromConfig(config, home.at("plugin"), StopToken(), c.durability);
        EXPECT_EQ(std::vector<std::string>{}, capture.errorTexts());
        ASSERT_TRUE(fetched.fetched());
        EXPECT_TRUE(fetched.downloaded);
        EXPECT_EQ(md5Of(c.content), text(fetched.md5));
        EXPECT_EQ(O_RDONLY, ::fcntl(fetched.file.get(), F_GETFL) & O_ACCMODE);
        EXPECT_EQ(c.content, bytesOf(fetched.file.get()));
        EXPECT_EQ(c.content, home.readFile(std::string("plugin/") + c.file));
    }
}

// The order of two downloads into one new folder, forced at two points.
// The first, which made the folder, stops once its part file is removed
// (the store's step), the folder still there and empty, until the second
// has found the folder there and stopped at its trace line (through the
// console's receiver, which hands every other line on), until the first
// has ended, removing the folder it made.
class TwoDownloadsInOrder : public ILogSink {
public:
    explicit TwoDownloadsInOrder(const std::string& secondLine)
        : m_secondLine(secondLine), m_next(console->getReceiver())
    {
        ms_current = this;
        detail::storeStepDoneForTests = atStoreStep;
        console->setReceiver(this);
    }
    ~TwoDownloadsInOrder() override
    {
        console->setReceiver(m_next);
        detail::storeStepDoneForTests = nullptr;
        ms_current = nullptr;
    }

    // Waits until the first download has removed its part file.
    bool waitForFirstPartRemoved() { return m_firstPartRemoved.get_future().wait_for(30s) == std::future_status::ready; }
    // Called once the first download has ended.
    void firstEnded() { m_firstEnded.set_value(); }
    // The first waited until the second had found the folder, and the
    // second until the first had ended.
    bool kept() const { return m_firstWaited && m_secondWaited; }

    void log(LogCategory category, const String& className, const String& method, const String& line) override
    {
        if (line == m_secondLine.c_str()) {
            m_secondFoundTheFolder.set_value();
            m_secondWaited = m_firstEndedSeen.wait_for(30s) == std::future_status::ready;
            return;
        }
        m_next->log(category, className, method, line);
    }
    void log(LogCategory category, const String& thread, const String& className, const String& method,
             const String& line) override
    {
        m_next->log(category, thread, className, method, line);
    }
    const char* getClassName() const override { return "TwoDownloadsInOrder"; }

private:
    static void atStoreStep(const char* step)
    {
        TwoDownloadsInOrder& order = *ms_current;
        if (std::string(step) == "temporary removed" && !order.m_firstStopped.exchange(true)) {
            order.m_firstPartRemoved.set_value();
            order.m_firstWaited =
                order.m_secondFoundTheFolder.get_future().wait_for(30s) == std::future_status::ready;
        }
    }

    static TwoDownloadsInOrder* ms_current;

    const std::string m_secondLine;
    ILogSink* const m_next;
    std::atomic<bool> m_firstStopped{false};
    std::promise<void> m_firstPartRemoved;
    std::promise<void> m_secondFoundTheFolder;
    std::promise<void> m_firstEnded;
    std::shared_future<void> m_firstEndedSeen = m_firstEnded.get_future().share();
    bool m_firstWaited = false;
    bool m_secondWaited = false;
};

TwoDownloadsInOrder* TwoDownloadsInOrder::ms_current = nullptr;

// Two downloads into one new folder: the first, which made it, fails and
// removes it after the second found it there but before the second made
// its part file in it. The second makes the folder again and succeeds.
TEST_F(Downloads, ADownloadWhoseFolderAnotherRemovedMakesItAgain)
{
    gateway->route("/files/m.zip", z2test::reply(200, "fresh"));
    const std::string first = home / "new/sub/first.zip";
    const std::string second = home / "new/sub/second.zip";
    z2test::LogCapture capture;
    bool firstDone = true;
    bool secondDone = false;
    {
        TwoDownloadsInOrder order("/files/m.zip -> " + second);
        std::thread failing([&] {
            firstDone = manager->downloadFileTo("/files/missing.zip", owned(first), StopToken());
            order.firstEnded();
        });
        const bool removed = order.waitForFirstPartRemoved();
        if (removed) {
            secondDone = manager->downloadFileTo("/files/m.zip", owned(second), StopToken());
        }
        failing.join();
        ASSERT_TRUE(removed) << "the first download never removed its part file";
        EXPECT_TRUE(order.kept()) << "the downloads did not keep their order";
    }
    EXPECT_FALSE(firstDone);
    EXPECT_TRUE(secondDone);
    EXPECT_EQ(std::vector<std::string>{"Error while downloding '" + first + "' from '" +
                                       gateway->url("/files/missing.zip") + "'"},
              capture.errorTexts("DownloadManager"));
    EXPECT_EQ(std::vector<std::string>{"second.zip"}, entries(home / "new/sub"));
    EXPECT_EQ("fresh", home.readFile("new/sub/second.zip"));
}

// A download's calls on a folder of its destination.
enum class FolderCall { Make, LookAt, Open };

// The path that the call at this stop names, when it is of the kind; empty
// otherwise. A folder is looked at with fstatat here, and opened with
// openat.
std::string pathOfCall(const z2test::SyscallStop& stop, FolderCall call)
{
    switch (call) {
    case FolderCall::Make:
#ifdef SYS_mkdir
        if (stop.number == SYS_mkdir) {
            return stop.text(stop.args[0]);
        }
#endif
        return stop.number == SYS_mkdirat ? stop.text(stop.args[1]) : std::string();
    case FolderCall::LookAt:
        return stop.number == SYS_newfstatat ? stop.text(stop.args[1]) : std::string();
    case FolderCall::Open:
        return stop.number == SYS_openat ? stop.text(stop.args[1]) : std::string();
    }
    return std::string();
}

// The folders that a download found there may go after any of its steps on
// them, up to the one that puts its part file in them (another download
// that made them failed and removed them). A download stopped there (in a
// traced child), the folders removed, makes them again and succeeds.
TEST_F(Downloads, FoldersRemovedBeforeThePartFileIsInThemAreMadeAgain)
{
    gateway->route("/files/m.zip", z2test::reply(200, "fresh"));
    struct Case {
        const char* name;
        FolderCall call;
        // The folder it is made on: the top one or its own.
        bool top;
    };
    const Case cases[] = {
        {"found the top folder there", FolderCall::Make, true},
        {"looked at the top folder", FolderCall::LookAt, true},
        {"found its folder there", FolderCall::Make, false},
        {"looked at its folder", FolderCall::LookAt, false},
        {"opened its folder for the part file", FolderCall::Open, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string relative = "new-" + std::to_string(&c - cases);
        const std::string top = home / relative;
        const std::string folder = top + "/sub";
        ASSERT_EQ(0, ::mkdir(top.c_str(), 0700));
        ASSERT_EQ(0, ::mkdir(folder.c_str(), 0700));
        bool removed = false;
        const z2test::TracedRun run = z2test::traceChild(
            // Nothing leaves the child but its status: 0 done, 1 failed, 2
            // thrown.
            [&] {
                try {
                    return manager->downloadFileTo("/files/m.zip", owned(folder + "/m.zip"), StopToken()) ? 0 : 1;
                } catch (...) {
                    return 2;
                }
            },
            [&](const z2test::SyscallStop& stop) {
                if (!stop.entry && !removed && pathOfCall(stop, c.call) == (c.top ? top : folder)) {
                    removed = ::rmdir(folder.c_str()) == 0 && ::rmdir(top.c_str()) == 0;
                }
                return z2test::AtStop::Go;
            });
        if (!run.traced) {
            GTEST_SKIP() << "this machine refuses to trace a child";
        }
        EXPECT_TRUE(removed) << "the download made no such call";
        ASSERT_TRUE(run.status.has_value()) << "the download did not end";
        EXPECT_TRUE(WIFEXITED(*run.status) && WEXITSTATUS(*run.status) == 0) << "wait status " << *run.status;
        EXPECT_EQ(std::vector<std::string>{"m.zip"}, entries(folder));
        EXPECT_EQ("fresh", home.readFile(relative + "/sub/m.zip"));
    }
}

}  // namespace
