// The module store's parts on their own: the names the gateway may not
// give, the kind of every lock (what /proc/locks shows of it), the sweep of
// what killed runs left, who removes a digest folder when, and who waits
// for whom (a client of the previous, whole-file layout too). Two clients
// are two objects here: open file description locks conflict between
// descriptions, in one process as in two.
#include "apps/darudazudadu/store/digestfolder.h"
#include "apps/darudazudadu/store/heldtemporary.h"
#include "apps/darudazudadu/store/modulefiles.h"

#include "apps/darudazudadu/clientlocalconfiguration.h"
#include "apps/darudazudadu/downloadManager.h"
#include "apps/darudazudadu/exceptions.h"
#include "libs/base/lockfile.h"
#include "tests/darudazudadu/sharedstore.h"
#include "tests/darudazudadu/subclienttest.h"
#include "tests/support/logcapture.h"
#include "tests/support/syscallstepper.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace z2iveroded;
using namespace z2iveroded::detail;

namespace {

using z2test::owned;
using z2test::text;

// The folder listing of the sub-client tests.
struct Listing : z2test::SubClientRun {
    using SubClientRun::namesIn;
};

std::vector<std::string> sortedNames(const std::string& folder)
{
    std::vector<std::string> names = Listing::namesIn(folder);
    std::sort(names.begin(), names.end());
    return names;
}

bool exists(const std::string& path)
{
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0;
}

ino_t inodeOf(const std::string& path)
{
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

const std::string digits32 = "0123456789abcdef0123456789abcdef";

TEST(ModuleStoreNames, DigestsAreHexadecimalOrNone)
{
    struct Case {
        const char* name;
        std::string md5;
        bool accepted;
    };
    const Case cases[] = {
        {"none", "", true},
        {"32 lower-case digits", digits32, true},
        {"32 upper-case digits", "0123456789ABCDEF0123456789ABCDEF", true},
        {"31 digits", digits32.substr(1), false},
        {"33 digits", digits32 + "0", false},
        {"32 characters, not all hexadecimal", "0123456789abcdefg123456789abcdef", false},
        {"a staging folder's name", "0.unpack.abc123", false},
        {"a lock file's name", "0.lock", false},
    };
    z2test::TempHome home;
    const ModuleFiles files("Cls", "Plugin", "PluginDll_", true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Dll entry;
        entry.m_md5 = owned(c.md5);
        entry.m_pattern = "module.so";
        z2test::LogCapture capture;
        if (c.accepted) {
            EXPECT_EQ(text(files.directory()) + "/PluginDll_" + c.md5, text(files.digestFolder(entry)));
            EXPECT_TRUE(capture.texts("Cls", "getDllPath").empty());
        } else {
            EXPECT_THROW(files.modulePath(entry), EClientConfiguration);
            EXPECT_EQ(std::vector<std::string>{"Refusing name 'PluginDll_" + c.md5 + "' from the gateway"},
                      capture.texts("Cls", "getDllPath"));
        }
    }
}

// A name the store makes for itself, given by the gateway as an archive,
// a certificate or a module: refused before anything is asked or made.
TEST(ModuleStoreNames, TheStoresOwnNamesAreRefused)
{
    struct Case {
        std::string name;
        bool refused;
    };
    const Case cases[] = {
        {"m.zip.part.abc123", true},
        {"PluginDll_.unpack.Zz9Zz9", true},
        {"PluginDll_" + digits32 + ".lock", true},
        {".lock", true},
        {"PKIs", true},
        {"pkis", true},
        {"PluginDll_" + digits32, true},
        {"PluginDllNoTunnel_" + digits32, true},
        {"Hostchecker_", true},
        {"hostchecker_module.zip", true},
        {"m.zip.part.abc12", false},
        {"PKIs.zip", false},
        {"PluginDll.zip", false},
        {"m.zip.part.abc1234", false},
        {"m.zip.part.abc-12", false},
        {"m.lock.zip", false},
    };
    z2test::TempHome home;
    ClientLocalConfiguration configuration;
    DownloadManager manager(configuration);
    // Nothing listens there: a request would fail with another line.
    manager.setGatewayAuthority("127.0.0.1:1");
    const ModuleFiles files("Cls", "Plugin", "PluginDll_", true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(!c.refused, DownloadManager::isPlainFileName(owned(c.name)));
        if (!c.refused) {
            continue;
        }
        z2test::LogCapture capture;
        DownloadManager::DownloadConfig archive;
        archive.m_filename = owned(c.name);
        archive.m_urlpath = "/files/";
        EXPECT_TRUE(manager.downloadFromConfig(archive, home.at("Plugin"), StopToken()).empty());
        Dll module;
        module.m_pattern = owned(c.name);
        EXPECT_THROW(files.modulePath(module), EClientConfiguration);
        EXPECT_EQ(std::vector<std::string>{"Refusing file name '" + c.name + "' from the gateway"},
                  capture.texts("DownloadManager", "downloadFromConfig"));
        EXPECT_EQ(std::vector<std::string>{"Refusing name '" + c.name + "' from the gateway"},
                  capture.texts("Cls", "getDllPath"));
        EXPECT_TRUE(capture.texts("DownloadManager", "downloadFileTo").empty());
    }
    EXPECT_FALSE(exists(home / "Plugin"));
}

// The file at path as /proc/locks names it: its device's major and minor
// numbers in hexadecimal, then its inode. The inode alone is not enough:
// the tests that run beside this one lock files of their own on other file
// systems (a tmpfs), whose inodes may carry the same number.
std::string lockedFileOf(const std::string& path)
{
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0) {
        return std::string();
    }
    char device[32];
    std::snprintf(device, sizeof device, "%02x:%02x:", major(status.st_dev), minor(status.st_dev));
    return device + std::to_string(status.st_ino);
}

// The kind and mode of the locks on the file at path, as /proc/locks shows
// them ("OFDLCK WRITE", say).
std::vector<std::string> locksOn(const std::string& path)
{
    std::vector<std::string> found;
    const std::string locked = lockedFileOf(path);
    std::ifstream in("/proc/locks");
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string id, kind, advisory, mode, pid, file;
        fields >> id >> kind >> advisory >> mode >> pid >> file;
        if (!locked.empty() && file == locked) {
            found.push_back(kind + " " + mode);
        }
    }
    return found;
}

// An install that never meets another's: it fails at once if it does.
const DigestFolder::Wait noWait{0, nullptr};

void placeModule(const std::string& folder)
{
    ::mkdir(folder.c_str(), 0700);
    std::ofstream(folder + "/m.so") << "module";
    std::ofstream(folder + "/m.so.sig") << "signature";
}

// Locks that hold on NFS as locally: open file description locks, on
// regular files, never on a folder.
TEST(ModuleStoreLocks, EachIsAnOpenFileDescriptionLockOnARegularFile)
{
    z2test::TempHome home;
    const HeldTemporary part(home.at("m.zip"), downloadPurpose, HeldTemporary::Kind::File);
    const HeldTemporary staging(home.at("D"), stagingPurpose, HeldTemporary::Kind::Folder);
    placeModule(home / "P");
    DigestFolder present(home.at("P"), home.at("P/m.so"));
    ASSERT_TRUE(present.holdPresent());
    DigestFolder installed(home.at("I"), home.at("I/m.so"));
    placeModule(home / "staged");
    ASSERT_EQ(DigestFolder::Install::Ours, installed.install(home.at("staged"), StopToken(), noWait));

    const std::vector<std::string> write{"OFDLCK WRITE"};
    const std::vector<std::string> read{"OFDLCK READ"};
    EXPECT_EQ(write, locksOn(text(part.path())));
    EXPECT_EQ(write, locksOn(text(staging.path()) + "/lock"));
    EXPECT_TRUE(locksOn(text(staging.path())).empty());
    EXPECT_EQ(read, locksOn(home / "P.lock"));
    EXPECT_TRUE(locksOn(home / "P").empty());
    // Shared for the run's life once it is in place.
    EXPECT_EQ(read, locksOn(home / "I.lock"));
}

// The download writes its part file through a descriptor of its own: its
// close must not let the part file go as a killed run's.
TEST(ModuleStoreLocks, AnotherDescriptorsCloseKeepsTheLock)
{
    z2test::TempHome home;
    const HeldTemporary part(home.at("m.zip"), downloadPurpose, HeldTemporary::Kind::File);
    ASSERT_TRUE(part.made());
    ::close(::open(part.path().str(), O_RDWR | O_CLOEXEC));
    EXPECT_EQ(0u, removeUnheld(home.at(""), {downloadPurpose}));
    EXPECT_TRUE(exists(text(part.path())));
}

TEST(ModuleStoreSweep, RemovesWhatNoRunHoldsAndNothingElse)
{
    z2test::TempHome home;
    home.writeFile("outside/kept", "kept");
    const std::string folder = home / "Plugin";
    ::mkdir(folder.c_str(), 0700);
    const HeldTemporary heldPart(owned(folder + "/m.zip"), downloadPurpose, HeldTemporary::Kind::File);
    const HeldTemporary heldStaging(owned(folder + "/D"), stagingPurpose, HeldTemporary::Kind::Folder);
    // What killed runs left: a part file, a staging folder with its lock
    // file, one killed before it made its lock file.
    home.writeFile("Plugin/m.zip.part.aaaaaa", "part");
    home.writeFile("Plugin/D.unpack.bbbbbb/lock", "");
    home.writeFile("Plugin/D.unpack.bbbbbb/archive/module.so", "module");
    ::mkdir((folder + "/D.unpack.cccccc").c_str(), 0700);
    // Made without a lock (its lock failed): only its owner removes it.
    home.writeFile("Plugin/D.unpack.dddddd/archive/module.so", "module");
    ASSERT_EQ(0, ::symlink((home / "outside").c_str(), (folder + "/D.unpack.eeeeee").c_str()));
    for (const char* other : {"m.zip", "D.lock", "m.zip.part.abc12"}) {
        home.writeFile(std::string("Plugin/") + other, "other");
    }

    EXPECT_EQ(3u, removeUnheld(owned(folder), {downloadPurpose, stagingPurpose}));
    std::vector<std::string> left{"D.lock",
                                  "D.unpack.dddddd",
                                  "D.unpack.eeeeee",
                                  "m.zip",
                                  "m.zip.part.abc12",
                                  text(heldPart.path()).substr(folder.size() + 1),
                                  text(heldStaging.path()).substr(folder.size() + 1)};
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, sortedNames(folder));
    EXPECT_EQ(std::vector<std::string>{"lock"}, sortedNames(text(heldStaging.path())));
    EXPECT_EQ(std::vector<std::string>{"kept"}, sortedNames(home / "outside"));
}

// Another client's hold, as a second description of the lock file: of
// the whole file, or of the bytes given.
class OtherClient {
public:
    OtherClient(const std::string& lockFile, LockFile::Mode mode, LockFile::Range range = LockFile::wholeFile)
        : m_lock(AT_FDCWD, lockFile, owned(lockFile), range)
    {
        EXPECT_EQ(LockFile::Outcome::Locked, m_lock.lock(mode, LockFile::Missing::Make));
    }

private:
    LockFile m_lock;
};

// Whether a client could take the lock file (or the bytes given) in that
// mode now: a missing file it would make.
bool takable(const std::string& lockFile, LockFile::Mode mode, LockFile::Range range = LockFile::wholeFile)
{
    LockFile probe(AT_FDCWD, lockFile, owned(lockFile), range);
    const LockFile::Outcome outcome = probe.lock(mode);
    return outcome == LockFile::Outcome::Locked || outcome == LockFile::Outcome::Gone;
}

// The two locks of a digest folder's lock file.
constexpr LockFile::Range installLock = LockFile::byte(0);
constexpr LockFile::Range useLock = LockFile::byte(1);

// What a run that ended its install holds, once no other client holds
// anything: the use lock, never the install lock, or nothing.
void expectHeldAlone(const std::string& lockFile, bool held)
{
    EXPECT_TRUE(takable(lockFile, LockFile::Mode::Exclusive, installLock)) << "the install lock is still held";
    EXPECT_EQ(!held, takable(lockFile, LockFile::Mode::Exclusive, useLock))
        << (held ? "the folder is held without its use lock" : "a lock stayed held");
}

// Another client that uses the module in the folder, as a run does.
class OtherUser {
public:
    explicit OtherUser(const std::string& folder) : m_folder(owned(folder), owned(folder + "/m.so"))
    {
        EXPECT_TRUE(m_folder.holdPresent());
    }

private:
    DigestFolder m_folder;
};

// A folder goes when its module failed the check, whoever else uses it (a
// loaded module survives its removal), and when the run put it in place and
// did not load it, while nobody else uses it; the lock file goes with the
// last user of a folder that is gone.
TEST(ModuleStoreDigestFolder, ARunRemovesWhatFailsAndWhatItInstalledForNobody)
{
    struct Case {
        const char* name;
        // The run installs its own module, else finds one present.
        bool installs;
        bool loaded;
        bool failedCheck;
        // Another client uses the folder as the run lets go.
        bool otherUses;
        // The folder is replaced behind the run's back (a client without
        // locks) before it lets go.
        bool replaced;
        bool stays;
    };
    const Case cases[] = {
        {"installed, not loaded", true, false, false, false, false, false},
        {"installed, not loaded, another client uses it", true, false, false, true, false, true},
        {"installed and loaded", true, true, false, false, false, true},
        {"present, not loaded", false, false, false, false, false, true},
        {"present, failing its check", false, false, true, false, false, false},
        {"present, failing its check, another client uses it", false, false, true, true, false, false},
        {"present, failing its check, replaced since", false, false, true, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        z2test::TempHome home;
        const std::string folder = home / "D";
        std::optional<OtherUser> other;
        ino_t module = 0;
        {
            DigestFolder digest(owned(folder), owned(folder + "/m.so"));
            if (c.installs) {
                placeModule(home / "staged");
                ASSERT_EQ(DigestFolder::Install::Ours, digest.install(home.at("staged"), StopToken(), noWait));
            } else {
                placeModule(folder);
                ASSERT_TRUE(digest.holdPresent());
            }
            if (c.loaded) {
                digest.loaded();
            }
            if (c.failedCheck) {
                digest.failedCheck();
            }
            if (c.otherUses) {
                other.emplace(folder);
            }
            if (c.replaced) {
                placeModule(home / "other");
                std::filesystem::remove_all(folder);
                std::filesystem::rename(home / "other", folder);
            }
            module = inodeOf(folder + "/m.so");
        }
        EXPECT_EQ(c.stays, exists(folder + "/m.so"));
        if (c.stays) {
            EXPECT_EQ(module, inodeOf(folder + "/m.so")) << "the folder changed in place";
        }
        other.reset();
        // The lock file goes with the folder, and stays beside it.
        EXPECT_EQ(c.stays, exists(folder + ".lock"));
        // Nothing else is left: a folder moved away is gone.
        const std::vector<std::string> left = c.stays ? std::vector<std::string>{"D", "D.lock"} : std::vector<std::string>{};
        EXPECT_EQ(left, home.names());
    }
}

// A folder without the module (put there by a client of another archive
// layout, say) is replaced whole while another client runs from it: that
// client keeps the files it opened, and the folder in place is the new one.
TEST(ModuleStoreDigestFolder, AFolderWithoutTheModuleIsReplacedWhileAnotherUsesIt)
{
    z2test::TempHome home;
    const std::string folder = home / "D";
    placeModule(folder);
    DigestFolder user(owned(folder), owned(folder + "/m.so"));
    ASSERT_TRUE(user.holdPresent());
    const int opened = ::open((folder + "/m.so").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(opened, 0);
    placeModule(home / "staged");
    std::ofstream(home / "staged/n.so") << "other module";
    std::ofstream(home / "staged/n.so.sig") << "its signature";
    {
        DigestFolder installer(owned(folder), owned(folder + "/n.so"));
        EXPECT_EQ(DigestFolder::Install::Ours, installer.install(home.at("staged"), StopToken(), noWait));
        installer.loaded();
    }
    EXPECT_EQ((std::vector<std::string>{"m.so", "m.so.sig", "n.so", "n.so.sig"}), sortedNames(folder));
    char byte = 0;
    EXPECT_EQ(1, ::pread(opened, &byte, 1, 0));
    EXPECT_EQ('m', byte);
    ::close(opened);
    // Nothing of the old folder is left beside the new one.
    EXPECT_EQ((std::vector<std::string>{"D", "D.lock"}), home.names());
}

TEST(ModuleStoreDigestFolder, AModulePutInPlaceMeanwhileIsUsedAsItStands)
{
    z2test::TempHome home;
    const std::string folder = home / "D";
    placeModule(home / "theirs");
    placeModule(home / "ours");
    DigestFolder theirs(owned(folder), owned(folder + "/m.so"));
    ASSERT_EQ(DigestFolder::Install::Ours, theirs.install(home.at("theirs"), StopToken(), noWait));
    theirs.loaded();
    const ino_t module = inodeOf(folder + "/m.so");
    {
        DigestFolder ours(owned(folder), owned(folder + "/m.so"));
        EXPECT_EQ(DigestFolder::Install::Present, ours.install(home.at("ours"), StopToken(), noWait));
    }
    EXPECT_EQ(module, inodeOf(folder + "/m.so"));
    EXPECT_TRUE(exists(home / "ours/m.so"));
}

std::atomic<int> lockTries{0};

int countTry()
{
    ++lockTries;
    return 0;
}

// While another client installs, a run waits: one TRACE line, the wait's
// beginning told once, and the wait ends at once on the stop, or after its
// limit with an ERROR line. Nothing else waits: a run that finds the
// folder held only looks again at the next step.
TEST(ModuleStoreDigestFolder, ARunWaitsForAnothersInstallBoundedAndUntilTheStop)
{
    z2test::TempHome home;
    const std::string folder = home / "D";
    placeModule(home / "staged");
    const OtherClient installer(folder + ".lock", LockFile::Mode::Exclusive);
    {
        DigestFolder digest(owned(folder), owned(folder + "/m.so"));
        EXPECT_FALSE(digest.holdPresent());
    }
    for (const bool stopped : {true, false}) {
        SCOPED_TRACE(stopped ? "stopped" : "timed out");
        StopSource stop;
        DigestFolder digest(owned(folder), owned(folder + "/m.so"));
        lockTries = 0;
        LockFile::failForTests = countTry;
        std::thread stopper([&] {
            // Stopped once it has tried twice: it waits.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (stopped && lockTries < 2 && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::yield();
            }
            if (stopped) {
                stop.stop();
            }
        });
        int begun = 0;
        z2test::LogCapture capture;
        const DigestFolder::Wait wait{stopped ? 30000u : 20u, [&begun] { ++begun; }};
        EXPECT_EQ(stopped ? DigestFolder::Install::Stopped : DigestFolder::Install::Failed,
                  digest.install(home.at("staged"), stop.token(), wait));
        stopper.join();
        LockFile::failForTests = nullptr;
        EXPECT_EQ(1, begun);
        std::vector<std::string> lines{"Waiting for another client's install of " + folder};
        if (!stopped) {
            lines.push_back("Another client's install of " + folder + " has not ended within 20 ms");
        }
        EXPECT_EQ(lines, capture.texts("DigestFolder", "install"));
        EXPECT_EQ(stopped ? 0u : 1u, capture.errors().size());
    }
    EXPECT_TRUE(exists(home / "staged/m.so"));
    EXPECT_FALSE(exists(folder));
}

// Another client's lock holds a run up only where it forbids what the run
// needs. A client of the previous layout locks the lock file whole: shared
// for its run's life, exclusive while it changes the folder; a remover of
// this layout holds the use lock exclusive. Beside a shared whole-file
// lock, a run uses a module in place at once, under the use lock alone.
// Where the run must install, or the other changes the folder, the run
// neither uses the module in place nor puts its own there without the use
// lock: it waits (its TRACE line, the wait's beginning told) until the
// other lets go or the stop comes, which ends the wait at once.
TEST(ModuleStoreDigestFolder, AnotherClientsLockHoldsUpOnlyWhatItForbids)
{
    using Install = DigestFolder::Install;
    using Mode = LockFile::Mode;
    struct Case {
        const char* name;
        // The other client's lock.
        Mode mode;
        LockFile::Range range;
        bool inPlace;
        // What comes once the run waits: the stop, else the other's release.
        bool stopped;
        Install outcome;
        bool waits;
    };
    const LockFile::Range whole = LockFile::wholeFile;
    const Case cases[] = {
        {"whole file shared, the module in place", Mode::Shared, whole, true, false, Install::Present, false},
        {"whole file shared, the module missing, stopped", Mode::Shared, whole, false, true, Install::Stopped, true},
        {"whole file shared, the module missing, it ends", Mode::Shared, whole, false, false, Install::Ours, true},
        {"whole file exclusive, the module in place, stopped", Mode::Exclusive, whole, true, true, Install::Stopped,
         true},
        {"whole file exclusive, the module in place, it ends", Mode::Exclusive, whole, true, false, Install::Present,
         true},
        {"whole file exclusive, the module missing, it ends", Mode::Exclusive, whole, false, false, Install::Ours,
         true},
        {"use lock exclusive, the module in place, it ends", Mode::Exclusive, useLock, true, false, Install::Present,
         true},
        {"use lock exclusive, the module in place, stopped", Mode::Exclusive, useLock, true, true, Install::Stopped,
         true},
        {"use lock exclusive, the module missing, it ends", Mode::Exclusive, useLock, false, false, Install::Ours,
         true},
        {"use lock exclusive, the module missing, stopped", Mode::Exclusive, useLock, false, true, Install::Stopped,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        z2test::TempHome home;
        const std::string folder = home / "D";
        const std::string lockFile = folder + ".lock";
        if (c.inPlace) {
            placeModule(folder);
        }
        placeModule(home / "staged");
        const ino_t before = inodeOf(folder);
        std::optional<OtherClient> other;
        other.emplace(lockFile, c.mode, c.range);
        {
            DigestFolder look(owned(folder), owned(folder + "/m.so"));
            EXPECT_EQ(c.inPlace && c.mode == Mode::Shared, look.holdPresent());
        }
        StopSource stop;
        int begun = 0;
        const DigestFolder::Wait wait{30000, [&] {
                                          ++begun;
                                          if (c.stopped) {
                                              stop.stop();
                                          } else {
                                              other.reset();
                                          }
                                      }};
        z2test::LogCapture capture;
        DigestFolder digest(owned(folder), owned(folder + "/m.so"));
        EXPECT_EQ(c.outcome, digest.install(home.at("staged"), stop.token(), wait));
        EXPECT_EQ(c.waits ? 1 : 0, begun);
        const std::vector<std::string> lines{"Waiting for another client's install of " + folder};
        EXPECT_EQ(c.waits ? lines : std::vector<std::string>{}, capture.texts("DigestFolder", "install"));
        EXPECT_TRUE(capture.errors().empty());
        EXPECT_EQ(c.outcome != Install::Ours, exists(home / "staged/m.so"));
        EXPECT_EQ(c.inPlace || c.outcome == Install::Ours, exists(folder + "/m.so"));
        if (c.inPlace) {
            EXPECT_EQ(before, inodeOf(folder)) << "the folder in place was replaced";
        }
        other.reset();
        expectHeldAlone(lockFile, c.outcome != Install::Stopped);
    }
}

// A run lets go of its folder while another installs the module: traced in
// a child of its own and stopped at each of its lock calls as it lets go,
// the other run, meanwhile, either waits or ends up holding the folder under
// its use lock, the module in place as it takes it.
TEST(ModuleStoreDigestFolder, ARunThatInstallsWhileAnotherLetsGoHoldsTheUseLockOrWaits)
{
    struct Case {
        const char* name;
        // How the run that lets go came to hold the folder; false when that
        // failed.
        std::function<bool(DigestFolder&, const z2test::TempHome&)> take;
    };
    const auto installs = [](DigestFolder& digest, const z2test::TempHome& home) {
        placeModule(home / "staged");
        return digest.install(home.at("staged"), StopToken(), noWait) == DigestFolder::Install::Ours;
    };
    const auto findsInPlace = [](DigestFolder& digest, const z2test::TempHome& home) {
        placeModule(home / "D");
        return digest.holdPresent();
    };
    const Case cases[] = {
        {"it installed the module and did not load it", installs},
        {"it installed the module and did not load it, the folder replaced since",
         [&](DigestFolder& digest, const z2test::TempHome& home) {
             if (!installs(digest, home)) {
                 return false;
             }
             placeModule(home / "replacement");
             std::filesystem::remove_all(home / "D");
             std::filesystem::rename(home / "replacement", home / "D");
             return true;
         }},
        {"it found the module failing its check",
         [&](DigestFolder& digest, const z2test::TempHome& home) {
             const bool held = findsInPlace(digest, home);
             digest.failedCheck();
             return held;
         }},
        {"it used the module",
         [&](DigestFolder& digest, const z2test::TempHome& home) {
             const bool held = findsInPlace(digest, home);
             digest.loaded();
             return held;
         }},
    };
    for (const Case& c : cases) {
        for (int stopAt = 1;; ++stopAt) {
            SCOPED_TRACE(std::string(c.name) + ", stopped at its lock call " + std::to_string(stopAt));
            z2test::TempHome home;
            const std::string folder = home / "D";
            placeModule(home / "theirs");
            bool lettingGo = false;
            int lockCalls = 0;
            std::optional<DigestFolder> other;
            std::optional<DigestFolder::Install> outcome;
            bool whole = false;
            const z2test::TracedRun traced = z2test::traceChild(
                [&] {
                    DigestFolder digest(owned(folder), owned(folder + "/m.so"));
                    if (!c.take(digest, home)) {
                        return 1;
                    }
                    // Marks where the letting go begins.
                    ::getppid();
                    return 0;
                },
                [&](const z2test::SyscallStop& call) {
                    lettingGo = lettingGo || (call.entry && call.number == SYS_getppid);
                    if (lettingGo && call.entry && call.number == SYS_fcntl && call.args[1] == F_OFD_SETLK &&
                        ++lockCalls == stopAt) {
                        StopSource stop;
                        other.emplace(owned(folder), owned(folder + "/m.so"));
                        outcome = other->install(home.at("theirs"), stop.token(), {30000, [&stop] { stop.stop(); }});
                        whole = exists(folder + "/m.so") && exists(folder + "/m.so.sig");
                    }
                    return z2test::AtStop::Go;
                });
            if (!traced.traced) {
                GTEST_SKIP() << "the system refuses tracing";
            }
            ASSERT_TRUE(traced.status && WIFEXITED(*traced.status) && WEXITSTATUS(*traced.status) == 0);
            if (!outcome) {
                EXPECT_GT(stopAt, 1) << "no lock call as it let go";
                break;
            }
            EXPECT_NE(DigestFolder::Install::Failed, *outcome);
            const bool holds = *outcome != DigestFolder::Install::Stopped;
            EXPECT_TRUE(whole || !holds) << "it holds a folder without the module";
            // Once the run that let go has ended.
            expectHeldAlone(folder + ".lock", holds);
        }
    }
}

// The lock tries of this process, counted from 1, and what the test does
// at one of them: a change (another client's step), then the error that the
// try fails with.
struct TryScript {
    int count = 0;
    int at = 0;
    std::function<void()> meanwhile;
    int error = 0;
};

TryScript lockTry;

int scriptedTry()
{
    if (++lockTry.count != lockTry.at) {
        return 0;
    }
    if (lockTry.meanwhile) {
        lockTry.meanwhile();
    }
    return lockTry.error;
}

// Fails the try of that number, after the change, while it lives.
class FailingTry {
public:
    FailingTry(int at, std::function<void()> meanwhile = nullptr)
    {
        lockTry = TryScript{0, at, std::move(meanwhile), ENOLCK};
        LockFile::failForTests = scriptedTry;
    }
    ~FailingTry()
    {
        LockFile::failForTests = nullptr;
        lockTry = TryScript{};
    }
    FailingTry(const FailingTry&) = delete;
    FailingTry& operator=(const FailingTry&) = delete;
};

// Client A's first try fails after it made the lock file and client B has
// locked that file shared meanwhile: A goes on without a lock and removes
// nothing, B's file least of all, so that client C, which finds the module
// failing its check, cannot take the install lock from under B either.
TEST(ModuleStoreDigestFolder, ALockThatFailsLeavesOtherClientsTheirLocks)
{
    struct Case {
        const char* name;
        // What lies at the folder's path: a whole module, else a folder
        // without it.
        bool whole;
        // A's step, and what it returns: holdPresent's result, or
        // install's.
        std::function<int(DigestFolder& a, const z2test::TempHome& home)> step;
        int result;
    };
    const Case cases[] = {
        {"A uses the module", true,
         [](DigestFolder& a, const z2test::TempHome&) { return int(a.holdPresent()); }, 1},
        {"A finds it failing its check", true,
         [](DigestFolder& a, const z2test::TempHome&) {
             const bool held = a.holdPresent();
             a.failedCheck();
             return int(held);
         },
         1},
        {"A installs over a folder that lies there", false,
         [](DigestFolder& a, const z2test::TempHome& home) {
             placeModule(home / "staged");
             return int(a.install(home.at("staged"), StopToken(), noWait));
         },
         int(DigestFolder::Install::Failed)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        z2test::TempHome home;
        const std::string folder = home / "D";
        const std::string lockFile = folder + ".lock";
        if (c.whole) {
            placeModule(folder);
        } else {
            ::mkdir(folder.c_str(), 0700);
            std::ofstream(folder + "/left") << "left";
        }
        std::optional<OtherClient> b;
        z2test::LogCapture capture;
        {
            const FailingTry failing(1, [&] { b.emplace(lockFile, LockFile::Mode::Shared); });
            DigestFolder a(owned(folder), owned(folder + "/m.so"));
            EXPECT_EQ(c.result, c.step(a, home));
        }
        EXPECT_EQ(std::vector<std::string>{"Cannot lock " + lockFile + ": No locks available"},
                  capture.texts("LockFile", "lock"));
        ASSERT_TRUE(b.has_value());
        EXPECT_FALSE(takable(lockFile, LockFile::Mode::Exclusive)) << "B's lock file was taken away";
        {
            DigestFolder client(owned(folder), owned(folder + "/m.so"));
            EXPECT_EQ(c.whole, client.holdPresent());
            client.failedCheck();
        }
        const std::vector<std::string> kept =
            c.whole ? std::vector<std::string>{"m.so", "m.so.sig"} : std::vector<std::string>{"left"};
        EXPECT_EQ(kept, sortedNames(folder));
    }
}

// A's use lock fails as it is about to put its module in place: it lets
// the install lock go rather than keep the folder from B for the run's
// life, puts the module in place all the same and, without a lock, never
// removes the folder.
TEST(ModuleStoreDigestFolder, AFailedChangeToSharedLetsTheLockGo)
{
    z2test::TempHome home;
    const std::string folder = home / "D";
    placeModule(home / "staged");
    {
        const FailingTry failing(2);
        DigestFolder a(owned(folder), owned(folder + "/m.so"));
        ASSERT_EQ(DigestFolder::Install::Ours, a.install(home.at("staged"), StopToken(), noWait));
        EXPECT_EQ(2, lockTry.count);
        DigestFolder b(owned(folder), owned(folder + "/m.so"));
        EXPECT_TRUE(b.holdPresent()) << "A still holds the folder exclusive";
    }
    EXPECT_EQ((std::vector<std::string>{"m.so", "m.so.sig"}), sortedNames(folder));
}

// A temporary whose lock fails is made all the same, without a lock: its
// owner removes what it put in it and never the lock file, which the next
// sweep takes as a killed run's.
TEST(ModuleStoreSweep, ATemporaryWhoseLockFailedIsLeftToTheNextSweep)
{
    for (const HeldTemporary::Kind kind : {HeldTemporary::Kind::File, HeldTemporary::Kind::Folder}) {
        const bool folder = kind == HeldTemporary::Kind::Folder;
        SCOPED_TRACE(folder ? "a folder" : "a file");
        z2test::TempHome home;
        std::string made;
        {
            const FailingTry failing(1);
            HeldTemporary temporary(home.at("D"), stagingPurpose, kind);
            ASSERT_TRUE(temporary.made());
            made = text(temporary.path());
            if (folder) {
                home.writeFile(made.substr(home.path().size() + 1) + "/archive/m.so", "module");
            }
            EXPECT_TRUE(temporary.remove());
            EXPECT_TRUE(exists(made));
            if (folder) {
                EXPECT_EQ(std::vector<std::string>{"lock"}, sortedNames(made));
            }
        }
        EXPECT_EQ(1u, removeUnheld(home.at(""), {stagingPurpose}));
        EXPECT_FALSE(exists(made));
    }
}

}  // namespace
