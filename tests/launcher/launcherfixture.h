// What the launcher's tests share: programs run without a shell and waited
// for within a bound, the records of the stand-in client
// (standin_client.cpp), and a fixture that gives each test its own folder,
// the stand-in's record folder and the environment that GTK needs under
// Xvfb.
#pragma once

#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <list>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <sys/types.h>

namespace z2launchertest {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

extern const char* const clientName;

// Milliseconds on the clock that the stand-in stamps its record with.
long long monotonicNow();
void sleepFor(milliseconds time);
// Copies an executable file, replacing the target.
void copyProgram(const std::string& from, const std::string& to);

// A program (looked up in PATH) run in a folder with its standard output and
// error in a file; killed by its own id if a test gives up on it.
class ProgramRun {
public:
    ProgramRun(const std::vector<std::string>& argv, const std::string& workDir, const std::string& logPath);
    ~ProgramRun();
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    pid_t pid() const { return m_pid; }
    bool running();
    // Waits, within the limit, for the program to end; true when it did.
    bool waitForEnd(milliseconds limit = milliseconds(30000));
    // The exit status, -1 unless it ended by exit.
    int exitCode() const;
    milliseconds lifetime() const;
    // When it was seen ended, in monotonicNow() terms.
    long long endedAt() const;

private:
    pid_t m_pid = -1;
    std::optional<int> m_status;
    Clock::time_point m_started;
    Clock::time_point m_ended;
};

// One stand-in client as its record tells it.
struct ClientRecord {
    pid_t pid = 0;
    std::vector<std::string> args;
    std::string cwd;
    pid_t ppid = 0;
    // Whether it was started to ignore SIGXFSZ.
    bool fileSizeSignalIgnored = false;
    bool lockedOut = false;
    long long end = -1;
    // The signals it was started with blocked, and ignored.
    std::set<int> blockedSignals;
    std::set<int> ignoredSignals;
};

class LauncherFixture : public ::testing::Test {
protected:
    void SetUp() override;

    std::string path(const std::string& relative) const { return *m_home / relative; }
    std::string records() const { return path("records"); }
    std::string workDir() const { return path("work"); }
    std::string logPath() const { return path("run.log"); }
    std::string log() const { return m_home->readFile("run.log"); }

    // Sets (or, with null, unsets) an environment variable until the test ends.
    void setEnv(const char* name, const char* value) { m_env.emplace_back(name, value); }

    std::unique_ptr<ProgramRun> run(const std::vector<std::string>& argv) const
    {
        return std::make_unique<ProgramRun>(argv, workDir(), logPath());
    }

    // The records that the stand-ins have finished.
    std::vector<ClientRecord> clientRecords() const;
    // Waits, within the limit, for that many finished records.
    std::vector<ClientRecord> waitForRecords(size_t count, milliseconds limit = milliseconds(20000)) const;

private:
    std::optional<z2test::TempHome> m_home;
    std::list<z2test::ScopedEnv> m_env;
};

}  // namespace z2launchertest
