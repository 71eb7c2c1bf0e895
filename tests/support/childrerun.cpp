/*
 * Runs the current test again in a child process and turns the child's end into this test's pass,
 * failure or skip. rerunInChild first tries the wrapper's command on `true`, then starts the test
 * program itself through it, with a filter naming just this test and the marker variable set. Both
 * runs go through runProgram, which collects output in a file and enforces the time limit. The
 * verdict comes from the exit status and then from the child's JSON report. ranInFreshChild and
 * ChildRerunTest are two ways in, and both take a set marker to mean that the body should run
 * here.
 */
#include "tests/support/childrerun.h"

#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

extern char** environ;

namespace z2test {
namespace {

const std::chrono::seconds trialTime(30);
const std::chrono::seconds childTime(120);

std::string selfPath()
{
    char self[PATH_MAX];
    // readlink adds no terminating zero, so the string is built from the returned length; a
    // failure gives an empty path.
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    return std::string(self, length < 0 ? 0 : static_cast<size_t>(length));
}

std::vector<std::string> joined(std::vector<std::string> command, const std::vector<std::string>& arguments)
{
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

std::string commandLine(const std::vector<std::string>& command)
{
    std::string line;
    for (const std::string& word : command) {
        line += (line.empty() ? "" : " ") + word;
    }
    return line;
}

}  // namespace

int runProgram(const std::vector<std::string>& argv, const std::string& outputPath, std::chrono::seconds within)
{
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // O_TRUNC lets two runs share one output path: the second replaces the text of the first.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // Duplicating the descriptor, rather than opening the file again, gives both streams one file
    // offset, so neither overwrites the other.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return 127;
    }
    const auto deadline = std::chrono::steady_clock::now() + within;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A child ended by SIGABRT (6), for example, gives 134.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string fileText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void rerunInChild(const ChildWrapper& wrapper)
{
    // This has to come before temp_directory_path(), which reads TMPDIR, and it lives to the end
    // of the function so that the child's run is covered too.
    std::optional<ScopedEnv> temporaryFolders;
    if (wrapper.temporaryFoldersInTmp) {
        temporaryFolders.emplace("TMPDIR", nullptr);
    }
    std::string folder = (std::filesystem::temp_directory_path() / "z2child-XXXXXX").string();
    ASSERT_NE(nullptr, ::mkdtemp(&folder[0])) << folder;
    const std::string output = folder + "/output";
    // The child's own report: its standard output also carries the log
    // console's lines, which may land inside Google Test's summary.
    const std::string report = folder + "/report.json";

    const int tried = wrapper.command.empty() ? 0 : runProgram(joined(wrapper.command, {"true"}), output, trialTime);
    std::string text = fileText(output);
    int status = 0;
    if (tried == 0) {
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
        // runProgram passes on environ, so the marker has to be set in this process before the
        // child is started.
        const ScopedEnv marker(wrapper.marker, "1");
        status = runProgram(joined(wrapper.command, {selfPath(), filter, "--gtest_output=json:" + report}), output,
                            childTime);
        text = fileText(output);
    }
    // The report is read before the folder goes, and the folder goes before the checks below,
    // since each of them may return from the function.
    const std::string result = fileText(report);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);

    if (tried != 0) {
        GTEST_SKIP() << wrapper.unavailable << " (" << commandLine(wrapper.command) << "): "
                     << (text.empty() ? "exit status " + std::to_string(tried) : text);
    }
    const std::string late = status == -1 ? ", not ended within " + std::to_string(childTime.count()) + " s" : "";
    ASSERT_EQ(0, status) << wrapper.where << late << ":\n" << text;
    // A skipped test also ends with status 0, so only the report tells it from a passed one.
    if (result.find("\"result\": \"SKIPPED\"") != std::string::npos) {
        GTEST_SKIP() << "skipped " << wrapper.where << ":\n" << text;
    }
    // Status 0 alone doesn't prove that the test ran: a filter that matches nothing can end that
    // way too. The report must count exactly one test and no failures.
    ASSERT_TRUE(result.find("\"tests\": 1,") != std::string::npos &&
                result.find("\"failures\": 0,") != std::string::npos)
        << "the test did not run " << wrapper.where << ":\n"
        << text << "\nreport:\n"
        << result;
}

bool ranInFreshChild(const char* marker, const char* where)
{
    if (std::getenv(marker) != nullptr) {
        return false;
    }
    ChildWrapper child;
    child.marker = marker;
    child.where = where;
    rerunInChild(child);
    return true;
}

void ChildRerunTest::SetUp()
{
    if (inPlace()) {
        return;
    }
    // After a failure or skip in SetUp, Google Test leaves out the test body. It is after a pass
    // in the child that the body starts here and needs this flag to return at once.
    m_ranInChild = true;
    rerunInChild(m_wrapper);
}

bool ChildRerunTest::inPlace() const
{
    return std::getenv(m_wrapper.marker) != nullptr;
}

}  // namespace z2test
