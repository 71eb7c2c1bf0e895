// What the test modules share: the journal of every call and the script
// that decides their answers, both named by environment variables so that
// each test gives its own.
//
//   Z2_TEST_MODULE_JOURNAL  file to which each call appends one line: the
//                           function's name, then each argument after a TAB
//   Z2_TEST_MODULE_SCRIPT   file read when the module starts its instance;
//                           each line one instruction:
//                             errors <text>   the next status batch
//                             steady <text>   the status batch once the
//                                             scripted ones are used up
//                             rules <text>    the rule result (the last one
//                                             given is kept)
//                             download <url> <destination>
//                                             fetched through the download
//                                             delegate, on a thread of the
//                                             module, at start and at launch
//                             background <url> <destination>
//                                             the same on a thread that the
//                                             start leaves running and the
//                                             stop joins
//                             hold <path>     status and rule calls wait
//                                             (30 s at most) until the file
//                                             exists, so a test can act while
//                                             the client is inside the call
//                             holdload <path> the same for the instance's
//                                             creation (plug-in) or the
//                                             initialisation (host checker)
//                             helper <path>   a forking module's helper lives
//                                             until the file exists
//                             start <command> a plug-in's instance's creation
//                                             starts /bin/sh -c <command>, as
//                                             a module starts a program of
//                                             its own, and waits for it
//                                             (30 s at most): it journals
//                                             "started" and its status
//                             throws <name>   the call of that name throws
//                                             (std::runtime_error) once it
//                                             is journalled, as a module
//                                             may let an exception out of
//                                             its C interface
#pragma once

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <set>
#include <signal.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#define Z2_EXPORT extern "C" __attribute__((visibility("default")))

namespace z2testmodule {

inline std::mutex& journalLock()
{
    static std::mutex lock;
    return lock;
}

inline void journal(const std::vector<std::string>& fields)
{
    const char* path = std::getenv("Z2_TEST_MODULE_JOURNAL");
    if (path == nullptr) {
        return;
    }
    std::string line;
    for (const std::string& field : fields) {
        line += (line.empty() ? "" : "\t") + field;
    }
    std::lock_guard<std::mutex> guard(journalLock());
    std::ofstream(path, std::ios::app) << line << '\n';
}

inline std::string text(const char* value)
{
    return value != nullptr ? std::string(value) : std::string("(null)");
}

using Downloads = std::vector<std::pair<std::string, std::string>>;

struct Script {
    std::deque<std::string> batches;
    std::string steady;
    std::string rules = "rules-ok";
    std::string hold;
    std::string holdLoad;
    std::string helper;
    std::string start;
    std::set<std::string> throwing;
    Downloads downloads;
    Downloads background;

    void load()
    {
        *this = Script();
        const char* path = std::getenv("Z2_TEST_MODULE_SCRIPT");
        if (path == nullptr) {
            return;
        }
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line)) {
            const std::string::size_type blank = line.find(' ');
            const std::string verb = line.substr(0, blank);
            const std::string rest = blank == std::string::npos ? "" : line.substr(blank + 1);
            if (verb == "errors") {
                batches.push_back(rest);
            } else if (verb == "steady") {
                steady = rest;
            } else if (verb == "rules") {
                rules = rest;
            } else if (verb == "hold") {
                hold = rest;
            } else if (verb == "holdload") {
                holdLoad = rest;
            } else if (verb == "helper") {
                helper = rest;
            } else if (verb == "start") {
                start = rest;
            } else if (verb == "throws") {
                throwing.insert(rest);
            } else if (verb == "download" || verb == "background") {
                const std::string::size_type split = rest.find(' ');
                (verb == "download" ? downloads : background)
                    .emplace_back(rest.substr(0, split), rest.substr(split + 1));
            }
        }
    }
};

// Throws when the script says that the call of this name throws.
inline void failIfScripted(const Script& script, const std::string& call)
{
    if (script.throwing.count(call) != 0) {
        throw std::runtime_error("scripted failure of " + call);
    }
}

// Returns once the file exists (at once for no path), 30 s at most.
inline void holdUntil(const std::string& path)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!path.empty() && ::access(path.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Starts /bin/sh -c command (nothing for no command), with what the client
// lets a started program inherit, and journals its status once it has ended
// (30 s at most, then it is killed: -1).
inline void startCommand(const std::string& command)
{
    if (command.empty()) {
        return;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (child > 0 && ::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
            status = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    journal({"started", std::to_string(status)});
}

// A text the client must give back with DllReleaseStr: heap memory, so that
// a read after the release or a second release shows under the sanitizers.
inline char* newText(const std::string& value)
{
    char* out = static_cast<char*>(std::malloc(value.size() + 1));
    std::memcpy(out, value.c_str(), value.size() + 1);
    return out;
}

// Each download through the delegate, journalled with its result.
template <class Delegate>
void fetchAll(const Downloads& downloads, Delegate delegate)
{
    for (const auto& download : downloads) {
        std::string url = download.first;
        std::string destination = download.second;
        const bool done = delegate != nullptr && delegate(&url[0], &destination[0]);
        journal({"download", url, destination, done ? "true" : "false"});
    }
}

// The downloads of the script through the delegate, on a thread of the
// module's own, waited for.
template <class Delegate>
void runDownloads(const Script& script, Delegate delegate)
{
    std::thread worker([&] { fetchAll(script.downloads, delegate); });
    worker.join();
}

}  // namespace z2testmodule
