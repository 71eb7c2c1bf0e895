/*
 * Starts programs with posix_spawnp, follows them by polling waitpid, and turns the text files
 * left in the records folder into ClientRecord values. A fixture's run() yields a ProgramRun,
 * whose status and end time exist only once running() has reaped the process, so exitCode(),
 * lifetime() and endedAt() are read after waitForEnd(). Both waits check the state again after
 * their deadline has passed, so a limit of zero still looks once.
 */
#include "tests/launcher/launcherfixture.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

extern char** environ;

namespace z2launchertest {
namespace {

namespace fs = std::filesystem;

// The process id comes from the file's name, the rest from its lines, in whatever order they
// stand; unknown keys are skipped. A number that cannot be parsed throws.
ClientRecord readRecord(const fs::path& file)
{
    ClientRecord record;
    record.pid = std::stoi(file.stem().string());
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        // Only the first blank separates, so "arg a b" gives the key "arg" and the value "a b". A
        // line without a blank is all key, with an empty value.
        const std::string::size_type space = line.find(' ');
        const std::string key = line.substr(0, space);
        const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
        if (key == "arg") {
            record.args.push_back(value);
        } else if (key == "cwd") {
            record.cwd = value;
        } else if (key == "ppid") {
            record.ppid = std::stoi(value);
        } else if (key == "sigxfsz") {
            record.fileSizeSignalIgnored = value == "ignored";
        } else if (key == "locked-out") {
            record.lockedOut = true;
        } else if (key == "end") {
            record.end = std::stoll(value);
        } else if (key == "blocked") {
            record.blockedSignals.insert(std::stoi(value));
        } else if (key == "ignored") {
            record.ignoredSignals.insert(std::stoi(value));
        }
    }
    return record;
}

}  // namespace

const char* const clientName = "DarudaZudaduExecutable";

long long monotonicNow()
{
    return std::chrono::duration_cast<milliseconds>(Clock::now().time_since_epoch()).count();
}

void sleepFor(milliseconds time)
{
    std::this_thread::sleep_for(time);
}

void copyProgram(const std::string& from, const std::string& to)
{
    fs::create_directories(fs::path(to).parent_path());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    fs::permissions(to, fs::perms::owner_all);
}

ProgramRun::ProgramRun(const std::vector<std::string>& argv, const std::string& workDir, const std::string& logPath)
{
    // posix_spawnp wants pointers to mutable characters, so they point into this copy, which has
    // to outlive the call.
    std::vector<std::string> copy = argv;
    std::vector<char*> args;
    for (std::string& arg : copy) {
        args.push_back(&arg[0]);
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in this order in the child: a relative log path would be resolved before the
    // change of folder. Appending lets successive runs share one log until a test removes it.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
    m_started = Clock::now();
    const int failed = ::posix_spawnp(&m_pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        // With no process, running() is false at once and waitForEnd() returns true; exitCode()
        // stays -1, which is how a caller can tell.
        m_pid = -1;
        ADD_FAILURE() << "cannot start " << argv[0];
    }
}

ProgramRun::~ProgramRun()
{
    // running() reaps a program that has already ended, so the signal goes only to a child still
    // unreaped, whose id cannot have passed to another process.
    if (running()) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
}

bool ProgramRun::running()
{
    int status;
    // Once a status is stored, waitpid is not called again, since the id may be reused after
    // reaping. The end time is when this call noticed the end, so it lags by up to the caller's
    // polling interval.
    if (m_pid > 0 && !m_status && ::waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_ended = Clock::now();
        m_status = status;
    }
    return m_pid > 0 && !m_status;
}

bool ProgramRun::waitForEnd(milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    while (running() && Clock::now() < deadline) {
        sleepFor(milliseconds(10));
    }
    return !running();
}

int ProgramRun::exitCode() const
{
    return m_status && WIFEXITED(*m_status) ? WEXITSTATUS(*m_status) : -1;
}

milliseconds ProgramRun::lifetime() const
{
    return std::chrono::duration_cast<milliseconds>(m_ended - m_started);
}

long long ProgramRun::endedAt() const
{
    return std::chrono::duration_cast<milliseconds>(m_ended.time_since_epoch()).count();
}

void LauncherFixture::SetUp()
{
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "the launcher needs an X display: run under xvfb-run -a";
    }
    // The folder comes first, because path() and all that builds on it dereference m_home.
    m_home.emplace();
    fs::create_directories(records());
    fs::create_directories(workDir());
    setEnv("Z2_STANDIN_DIR", records().c_str());
    // Without the accessibility bridge GTK opens no D-Bus connection, whose
    // process-lifetime allocations would read as leaks.
    setEnv("NO_AT_BRIDGE", "1");
    // An X session: the launcher, which chooses no backend of its own, on
    // the X server of DISPLAY, and no Wayland display of the machine's for
    // the clients it starts.
    setEnv("GDK_BACKEND", "x11");
    setEnv("WAYLAND_DISPLAY", nullptr);
}

// Directory order is unspecified, so callers must not read start order into the result.
std::vector<ClientRecord> LauncherFixture::clientRecords() const
{
    std::vector<ClientRecord> found;
    for (const fs::directory_entry& entry : fs::directory_iterator(records())) {
        if (entry.path().extension() == ".txt") {
            found.push_back(readRecord(entry.path()));
        }
    }
    return found;
}

std::vector<ClientRecord> LauncherFixture::waitForRecords(size_t count, milliseconds limit) const
{
    const auto deadline = Clock::now() + limit;
    std::vector<ClientRecord> found = clientRecords();
    while (found.size() < count && Clock::now() < deadline) {
        sleepFor(milliseconds(20));
        found = clientRecords();
    }
    // After a timeout this holds fewer records than asked for, so callers check the size before
    // indexing.
    return found;
}

}  // namespace z2launchertest
