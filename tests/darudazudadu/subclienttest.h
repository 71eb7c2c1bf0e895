// What the sub-client runs share: the test gateway in the test's own HOME,
// a signed module archive it serves, the journalling test modules with their
// script, the controller with the program's sub-clients, started and
// awaited with bounded waits, the module calls as the run ended, and a look
// at what the run left on disk.
#pragma once

#include "apps/darudazudadu/client.h"
#include "tests/darudazudadu/controllertest.h"
#include "tests/darudazudadu/fixture/modulekit.h"
#include "tests/darudazudadu/gateway/testgateway.h"
#include "tests/support/logcapture.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace z2test {

inline std::string text(const z2iveroded::String& s)
{
    return std::string(s.array(), s.length());
}

inline z2iveroded::String owned(const std::string& s)
{
    return z2iveroded::copy(s.data(), static_cast<unsigned int>(s.size()));
}

// The MD5 of a file, as the client computes it.
inline std::string md5Of(const std::string& file)
{
    return text(z2iveroded::DownloadManager::computeFileMd5(owned(file)));
}

// The test name of a case of a table: its name, each character that a test
// name cannot hold made "_".
template <class Case>
std::string caseName(const ::testing::TestParamInfo<Case>& info)
{
    std::string name;
    for (char c : std::string(info.param.name)) {
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    }
    return name;
}

// True once the condition holds; false after two minutes, a hang limit
// only: a run's download and unpacking of a large archive may take half a
// minute on a machine loaded twenty times over.
inline bool eventually(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The program's sub-clients, with a hook on each one as it is created (on
// the client thread, between the dispatch and its run).
class HookedSubClients : public z2iveroded::SubClientFactory {
public:
    std::function<void(z2iveroded::ISubClient&)> created;

    z2iveroded::ISubClient* create(z2iveroded::DarudaZudadu& client, z2iveroded::IDarudaZudaduNotify& notify,
                                   z2iveroded::ClientHostcheckerDllConfiguration& configuration,
                                   z2iveroded::DownloadManager& downloads, bool download) override
    {
        return hooked(builtIn().create(client, notify, configuration, downloads, download));
    }
    z2iveroded::ISubClient* create(z2iveroded::DarudaZudadu& client, z2iveroded::IDarudaZudaduNotify& notify,
                                   z2iveroded::ClientPluginDllConfiguration& configuration,
                                   z2iveroded::DownloadManager& downloads, bool download) override
    {
        return hooked(builtIn().create(client, notify, configuration, downloads, download));
    }
    z2iveroded::ISubClient* create(z2iveroded::DarudaZudadu& client, z2iveroded::IDarudaZudaduNotify& notify,
                                   z2iveroded::NoTunnelClientPluginDllConfiguration& configuration,
                                   z2iveroded::DownloadManager& downloads, bool download) override
    {
        return hooked(builtIn().create(client, notify, configuration, downloads, download));
    }

private:
    z2iveroded::ISubClient* hooked(z2iveroded::ISubClient* subClient)
    {
        if (created) {
            created(*subClient);
        }
        return subClient;
    }
};

class SubClientRun : public ::testing::Test {
protected:
    SubClientRun()
        : journalPath(scope.home() / "modules.journal"),
          moduleJournal("Z2_TEST_MODULE_JOURNAL", journalPath.c_str()),
          moduleScript("Z2_TEST_MODULE_SCRIPT", (scope.home() / "modules.script").c_str())
    {
        ::mkdir((scope.home() / "gateway").c_str(), 0700);
        gateway.reset(new TestGateway(scope.home() / "gateway"));
    }

    // Serves the variant signed and zipped as "/files/module.zip"; the
    // archive's MD5.
    std::string serveModule(const std::string& variant)
    {
        GatewayReply archive;
        archive.file = stageModuleArchive(variant, scope.home() / "stage");
        gateway->route("/files/module.zip", archive);
        return md5Of(archive.file);
    }

    // Places the variant, signed, at a path below the data directory.
    void placeSignedModule(const std::string& variant, const std::string& relative)
    {
        placeModule(variant, scope.data(relative));
        signModule(scope.data(relative), "1.0", "module");
    }

    void script(const std::string& lines) { std::ofstream(scope.home() / "modules.script") << lines; }

    // The gateway answers the mediation request with this reply; the
    // controller starts on it with the factory's sub-clients.
    void start(const std::string& mediation, z2iveroded::SubClientFactory& factory = z2iveroded::SubClientFactory::builtIn())
    {
        start(reply(200, mediation), factory);
    }
    void start(const GatewayReply& mediation, z2iveroded::SubClientFactory& factory)
    {
        gateway->route("/mediation", mediation);
        client.reset(new z2iveroded::DarudaZudadu(notify, factory));
        z2iveroded::List<z2iveroded::String> exemptions;
        exemptions.push_back(owned(gateway->authority()));
        client->m_localConfiguration.setSslCertIgnoreDomains(exemptions);
        configure(*client);
        client->run(owned("nuvora://alice@" + gateway->authority() + "/mediation"));
    }
    // Settings of the local configuration beyond the exemption.
    virtual void configure(z2iveroded::DarudaZudadu&) {}

    // Waits for the end of the run; the notifications.
    std::vector<std::string> finish()
    {
        EXPECT_TRUE(waitForEnd(*client, std::chrono::seconds(60)));
        return notify.calls();
    }

    // The module calls, each as its fields (name first).
    std::vector<std::vector<std::string>> moduleCalls() const
    {
        std::vector<std::vector<std::string>> calls;
        std::ifstream in(journalPath);
        for (std::string line; std::getline(in, line);) {
            std::vector<std::string> fields;
            std::istringstream split(line);
            for (std::string field; std::getline(split, field, '\t');) {
                fields.push_back(field);
            }
            if (!line.empty() && line.back() == '\t') {
                fields.push_back("");
            }
            calls.push_back(fields);
        }
        return calls;
    }

    // The names of the module calls, in order.
    std::vector<std::string> moduleCallNames() const
    {
        std::vector<std::string> names;
        for (const auto& call : moduleCalls()) {
            names.push_back(call.front());
        }
        return names;
    }

    size_t countCalls(const std::string& name) const
    {
        size_t count = 0;
        for (const std::string& call : moduleCallNames()) {
            count += call == name ? 1 : 0;
        }
        return count;
    }

    std::vector<GatewayRequest> requestsTo(const std::string& path) const
    {
        std::vector<GatewayRequest> found;
        for (const GatewayRequest& request : gateway->journal()) {
            if (request.target == path) {
                found.push_back(request);
            }
        }
        return found;
    }

    // "Class.method: text" of every line of that category.
    std::vector<std::string> lines(z2iveroded::LogCategory category) const
    {
        std::vector<std::string> found;
        if (!capture) {
            return found;
        }
        for (const LogLine& line : capture->lines()) {
            if (line.category == category) {
                found.push_back(line.className + "." + line.method + ": " + line.text);
            }
        }
        return found;
    }

    // From now on the log calls reach the console, and so the files that
    // the controller routes them to, rather than the capture (lines() is
    // then empty).
    void logToFiles() { capture.reset(); }

    // Nothing unverified of a module stays below the data directory: in
    // the module folders ("Plugin", "hostchecker") each folder but the
    // certificates' ("PKIs") is a digest folder whose module passes its
    // signature check, nothing is a link or a part of a download, and an
    // archive stays only when archivesKept. Paths in planted (relative to
    // the data directory) are the test's own and are let be.
    void expectNothingUnverified(bool archivesKept, const std::set<std::string>& planted = {}) const
    {
        for (const std::string top : {"Plugin", "hostchecker"}) {
            for (const std::string& name : namesIn(scope.data(top))) {
                const std::string relative = top + "/" + name;
                const std::string path = scope.data(relative);
                struct stat status;
                if (planted.count(relative) != 0 || name == "PKIs" || ::lstat(path.c_str(), &status) != 0) {
                    continue;
                }
                EXPECT_FALSE(S_ISLNK(status.st_mode)) << relative;
                EXPECT_EQ(std::string::npos, name.find(".part")) << relative;
                if (S_ISDIR(status.st_mode)) {
                    EXPECT_TRUE(holdsVerifiedModule(path)) << relative << " holds no verified module";
                } else if (!archivesKept) {
                    EXPECT_EQ(std::string::npos, name.find(".zip")) << relative;
                }
            }
        }
    }

    // The names in a directory (none when it is not there).
    static std::vector<std::string> namesIn(const std::string& directory)
    {
        std::vector<std::string> names;
        if (DIR* dir = ::opendir(directory.c_str())) {
            while (const dirent* entry = ::readdir(dir)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..") {
                    names.push_back(name);
                }
            }
            ::closedir(dir);
        }
        return names;
    }

    // Before start: the module calls are kept as they stand when the run
    // reports its end ("status 4" or "fatal error"), and the handler of the
    // notification failing, when one is named, throws, as a failing user
    // interface would.
    void watchRunEnd(const std::string& failing = "")
    {
        notify.recorded = [this, failing](const std::string& call) {
            if (call == "status 4" || call == "fatal error") {
                std::lock_guard<std::mutex> guard(m_runEndLock);
                m_callsAtRunEnd = moduleCallNames();
            }
            if (call == failing) {
                throw std::runtime_error("failing handler of " + call);
            }
        };
    }

    // After finish, with watchRunEnd: the names of the module calls as the
    // run ended, once the controller and its sub-client are gone and no
    // call is seen to have followed them.
    std::vector<std::string> callsOfTheEndedRun()
    {
        client.reset();
        std::lock_guard<std::mutex> guard(m_runEndLock);
        EXPECT_EQ(m_callsAtRunEnd, moduleCallNames()) << "module calls after the run's end";
        return m_callsAtRunEnd;
    }

    bool logged(z2iveroded::LogCategory category, const std::string& line) const
    {
        for (const std::string& found : lines(category)) {
            if (found == line) {
                return true;
            }
        }
        return false;
    }

    ControllerScope scope;
    std::string journalPath;
    ScopedEnv moduleJournal;
    ScopedEnv moduleScript;
    std::unique_ptr<TestGateway> gateway;
    RecordingNotify notify;
    std::optional<LogCapture> capture{std::in_place};
    std::unique_ptr<z2iveroded::DarudaZudadu> client;

private:
    std::mutex m_runEndLock;
    std::vector<std::string> m_callsAtRunEnd;

    // A file of the folder with its ".sig" beside it passes the check.
    static bool holdsVerifiedModule(const std::string& folder)
    {
        for (const std::string& name : namesIn(folder)) {
            const z2iveroded::String module = owned(folder + "/" + name);
            struct stat signature;
            if (::lstat((folder + "/" + name + ".sig").c_str(), &signature) != 0) {
                continue;
            }
            try {
                z2iveroded::DarudaZudadu::verifyDllSignature(module, module + ".sig");
                return true;
            } catch (const z2iveroded::EBadSignature&) {
            }
        }
        return false;
    }
};

}  // namespace z2test
