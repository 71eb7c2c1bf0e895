// A stand-in for the client program in the launcher's tests: it records how
// it was started and behaves as its URL says, without any window.
//
// Record: $Z2_STANDIN_DIR/<pid>.txt, one "key value" line each: "arg <text>"
// per argument, "argc", "cwd", "ppid", "sigxfsz" ("ignored" or "default":
// how it was started to take SIGXFSZ), one "blocked <number>" per signal
// it was started with blocked and one "ignored <number>" per signal
// ignored, "start" and, last, "end" (monotonic milliseconds), or
// "locked-out" when it ended at once.
// URL: "stay=<ms>" keeps it alive that long; "lock" makes it hold a lock
// named after the URL, as the client's single-instance check does, and end
// at once when another stand-in holds it.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <thread>

namespace {

long long monotonicMilliseconds()
{
    timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

long stayOf(const std::string& url)
{
    const std::string::size_type at = url.find("stay=");
    return at == std::string::npos ? 0 : std::strtol(url.c_str() + at + 5, nullptr, 10);
}

// Held until the process ends; false when another process holds it.
bool takeLock(const std::string& directory, const std::string& url)
{
    const std::string path = directory + "/" + std::to_string(std::hash<std::string>()(url)) + ".lock";
    const int fd = ::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
}

bool fileSizeSignalIgnored()
{
    struct sigaction action {};
    return ::sigaction(SIGXFSZ, nullptr, &action) == 0 && action.sa_handler == SIG_IGN;
}

void recordSignalState(std::ostream& record)
{
    sigset_t blocked;
    ::sigprocmask(SIG_SETMASK, nullptr, &blocked);
    for (int number = 1; number < NSIG; ++number) {
        struct sigaction action {};
        if (sigismember(&blocked, number) == 1) {
            record << "blocked " << number << "\n";
        }
        if (::sigaction(number, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) {
            record << "ignored " << number << "\n";
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const char* directory = std::getenv("Z2_STANDIN_DIR");
    if (directory == nullptr) {
        return 2;
    }
    const std::string base = std::string(directory) + "/" + std::to_string(::getpid());
    std::ofstream record(base + ".part");
    for (int i = 0; i < argc; ++i) {
        record << "arg " << argv[i] << "\n";
    }
    char cwd[4096];
    record << "argc " << argc << "\n"
           << "cwd " << (::getcwd(cwd, sizeof cwd) != nullptr ? cwd : "?") << "\n"
           << "ppid " << ::getppid() << "\n"
           << "sigxfsz " << (fileSizeSignalIgnored() ? "ignored" : "default") << "\n";
    recordSignalState(record);
    record << "start " << monotonicMilliseconds() << "\n";
    // The URL: the last argument (the launcher puts "--" before it).
    const std::string url = argc > 1 ? argv[argc - 1] : "";
    if (url.find("lock") != std::string::npos && !takeLock(directory, url)) {
        record << "locked-out\n";
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(stayOf(url)));
        record << "end " << monotonicMilliseconds() << "\n";
    }
    record.close();
    // Published whole, so a reader never sees half a record.
    return std::rename((base + ".part").c_str(), (base + ".txt").c_str()) == 0 ? 0 : 1;
}
