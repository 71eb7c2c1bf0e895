// Steps that meet a limit of the machine fail, and say why: the step's own
// report stays as it is, and an ERROR line before it names the path and the
// system's reason. A download past the file-size limit fails as on a full
// disk. Each test runs in a child process of its own, since the limits it
// sets hold for the whole process.
#include "apps/darudazudadu/client.h"
#include "apps/darudazudadu/downloadManager.h"
#include "apps/darudazudadu/exceptions.h"
#include "apps/darudazudadu/signeddll.h"
#include "libs/base/file.h"
#include "tests/darudazudadu/childrun.h"
#include "tests/darudazudadu/controllertest.h"
#include "tests/darudazudadu/downloadtest.h"
#include "tests/support/logcapture.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace z2iveroded;

namespace {

using Lines = std::vector<std::string>;

String owned(const std::string& s)
{
    return copy(s.data(), static_cast<unsigned int>(s.size()));
}

// A path below folder of short names, at least length bytes long.
std::string pathOfLength(const std::string& folder, std::size_t length)
{
    std::string path = folder;
    while (path.size() < length) {
        path += "/deep";
    }
    return path;
}

// The soft limit of a resource for a scope.
class ScopedLimit {
public:
    ScopedLimit(int resource, rlim_t soft) : m_resource(resource)
    {
        EXPECT_EQ(0, ::getrlimit(resource, &m_old));
        rlimit limit = m_old;
        limit.rlim_cur = soft;
        EXPECT_EQ(0, ::setrlimit(resource, &limit));
    }
    ~ScopedLimit() { ::setrlimit(m_resource, &m_old); }
    ScopedLimit(const ScopedLimit&) = delete;
    ScopedLimit& operator=(const ScopedLimit&) = delete;

private:
    int m_resource;
    rlimit m_old{};
};

// Every descriptor the process may open, taken for a scope: a few above
// those open now under a lowered limit, so that taking them is quick.
class NoDescriptorLeft {
public:
    NoDescriptorLeft() : m_limit(RLIMIT_NOFILE, static_cast<rlim_t>(highestOpen() + 8))
    {
        for (int fd = ::dup(STDERR_FILENO); fd >= 0; fd = ::dup(STDERR_FILENO)) {
            m_taken.push_back(fd);
        }
        EXPECT_EQ(EMFILE, errno);
    }
    ~NoDescriptorLeft()
    {
        for (int fd : m_taken) {
            ::close(fd);
        }
    }
    NoDescriptorLeft(const NoDescriptorLeft&) = delete;
    NoDescriptorLeft& operator=(const NoDescriptorLeft&) = delete;

private:
    static int highestOpen()
    {
        int highest = STDERR_FILENO;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            highest = std::max(highest, std::stoi(entry.path().filename().string()));
        }
        return highest;
    }

    ScopedLimit m_limit;
    std::vector<int> m_taken;
};

// The download tests' gateway and manager. Its tests run in a child of
// their own.
class MachineLimits : public z2test::DownloadTest {
protected:
    // Serves content at the path.
    void serve(const std::string& path, const std::string& content)
    {
        home.writeFile("served" + path, content);
        z2test::GatewayReply body;
        body.file = home / ("served" + path);
        gateway->route(path, body);
    }
};

// Past the file-size limit a write fails (EFBIG) once the process ignores
// SIGXFSZ, as both programs do: the download then fails as on a full disk,
// its part file gone and the destination as it was, and the process goes
// on. A certificate is synced before it takes the old one's place.
TEST_F(MachineLimits, ADownloadPastTheFileSizeLimitFailsAndKeepsTheDestination)
{
    if (!z2test::runsHere(z2test::ChildUser::Same)) {
        z2test::runInChild(z2test::ChildUser::Same);
        return;
    }
    ASSERT_NE(SIG_ERR, ::signal(SIGXFSZ, SIG_IGN));
    const size_t page = 4096;
    struct Case {
        const char* name;
        const char* file;
        size_t size;
        size_t limit;
        std::string earlier;
        DownloadManager::Durability durability;
    };
    const Case cases[] = {
        {"a module archive half-way", "module.zip", 64 * page, 16 * page, "", DownloadManager::Durability::Refetchable},
        {"a certificate over an earlier one", "user.p12", 16 * page, 4 * page, "earlier certificate",
         DownloadManager::Durability::Synced},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = "limited-" + std::to_string(&c - cases);
        const std::string served = "/files/" + folder + "/" + c.file;
        serve(served, std::string(c.size, 'd'));
        const std::string destination = folder + "/" + c.file;
        home.writeFile(destination, c.earlier);
        if (c.earlier.empty()) {
            ASSERT_EQ(0, ::unlink((home / destination).c_str()));
        }
        z2test::LogCapture capture;
        {
            const ScopedLimit fileSize(RLIMIT_FSIZE, c.limit);
            EXPECT_FALSE(manager->downloadFileTo(owned(served), home.at(destination), StopToken(), c.durability));
        }
        EXPECT_EQ(Lines{"DownloadManager.downloadFileTo: Cannot write file \"" + (home / destination) +
                        "\": File too large"},
                  capture.errors("DownloadManager"));
        EXPECT_EQ(c.earlier, home.readFile(destination));
        EXPECT_EQ(c.earlier.empty() ? Lines{} : Lines{c.file}, home.names(folder));
    }
}

// The ERROR lines without libcurl's detail ("[Failed to connect to ...
// after 0 ms: ...]"), which holds a time.
Lines withoutTransferDetail(Lines lines)
{
    for (std::string& line : lines) {
        if (line.compare(0, 24, "CurlEasyWrapper.request:") == 0) {
            line = line.substr(0, line.find(" ["));
        }
    }
    return lines;
}

// A step that meets a limit of the machine: what it leaves is checked by
// the step itself, which returns the ERROR lines it must have logged.
struct Failure {
    const char* name;
    std::function<Lines()> step;
};

TEST_F(MachineLimits, AStepThatMeetsALimitOfTheMachineNamesTheReason)
{
    if (!z2test::runsHere(z2test::ChildUser::Same)) {
        z2test::runInChild(z2test::ChildUser::Same);
        return;
    }
    serve("/files/m.zip", "fresh");
    const Failure failures[] = {
        {"a folder at the destination",
         [this] {
             home.writeFile("plugin/m.zip/inside", "another program's");
             const std::string destination = home / "plugin/m.zip";
             EXPECT_FALSE(manager->downloadFileTo("/files/m.zip", owned(destination), StopToken()));
             EXPECT_EQ(Lines{"m.zip"}, home.names("plugin"));
             EXPECT_EQ("another program's", home.readFile("plugin/m.zip/inside"));
             return Lines{"DownloadManager.downloadFileTo: Cannot put the download in place of \"" + destination +
                              "\": Is a directory",
                          "DownloadManager.downloadFileTo: Error while downloding '" + destination + "' from '" +
                              gateway->url("/files/m.zip") + "'"};
         }},
        {"no descriptor left for the connection",
         [this] {
             const std::string url = gateway->url("/files/m.zip");
             Memory reply;
             {
                 const NoDescriptorLeft full;
                 EXPECT_FALSE(manager->getSession().request(owned(url), reply));
             }
             return Lines{"CurlEasyWrapper.request: Cannot open a socket for " + url + ": Too many open files",
                          "CurlEasyWrapper.request: Couldn't connect to server (#7)"};
         }},
        {"a signature file's path over PATH_MAX",
         [this] {
             const std::string path = pathOfLength(home.path(), PATH_MAX + 1) + "/module.so.sig";
             EXPECT_THROW(SignedDll().loadFromFile(owned(path)), EBadSignature);
             return Lines{"SignedDll.loadFromFile: Cannot open \"" + path + "\": File name too long",
                          "SignedDll.loadFromFile: Missing signature file: " + path};
         }},
        {"a data folder that leaves no room for the client's files",
         [this] {
             // Short names: every folder on the way could be made.
             const std::string longHome = pathOfLength(home.path(), PATH_MAX - 600);
             const z2test::ScopedEnv longHomeVariable("HOME", longHome.c_str());
             z2test::RecordingNotify notify;
             EXPECT_THROW(DarudaZudadu client(notify), EDataDirectory);
             return Lines{"File.getUserApplicationDataDirectory: No room below the data folder \"" + longHome +
                              "/.Nuvora/\": File name too long",
                          "DarudaZudadu.DarudaZudadu: Can not create the Nuvora directory $HOME: File name too long"};
         }},
    };
    for (const Failure& failure : failures) {
        SCOPED_TRACE(failure.name);
        const z2test::LogCapture capture;
        const Lines expected = failure.step();
        EXPECT_EQ(expected, withoutTransferDetail(capture.errors()));
    }
}

}  // namespace
