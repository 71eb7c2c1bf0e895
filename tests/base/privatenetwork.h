// Runs a test again in a private user and network namespace (`unshare -r
// -n`), where it may open raw sockets and change the network's settings
// without touching the machine's: loopback is brought up and the kernel's
// own echo replies are switched off there, so the test's peers are the only
// ones to answer. A test of the PrivateNetworkTest fixture starts with
//
//     if (ranInChild()) return;
//
// Outside the namespace the fixture's SetUp runs the same test in a child
// there and reports its result (skipping with the reason when the machine
// allows no such namespace); inside, it prepares the namespace and lets the
// body go on.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <net/if.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace z2test {

namespace detail {

const char* const privateNetworkVariable = "Z2_PRIVATE_NETWORK";

// The program with its arguments, its output into outputPath; the exit
// status, or -1 when it did not end within the time (it is then killed).
inline int runProgram(const std::vector<std::string>& argv, const std::string& outputPath,
                      std::chrono::seconds within)
{
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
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
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

inline std::string fileText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline bool bringLoopbackUp()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP;
    ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    ::close(fd);
    return ok;
}

inline bool ignoreEchoRequests()
{
    std::ofstream out("/proc/sys/net/ipv4/icmp_echo_ignore_all");
    out << "1\n";
    out.close();
    return fileText("/proc/sys/net/ipv4/icmp_echo_ignore_all") == "1\n";
}

}  // namespace detail

class PrivateNetworkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::getenv(detail::privateNetworkVariable) != nullptr) {
            ASSERT_TRUE(detail::bringLoopbackUp() && detail::ignoreEchoRequests())
                << "the private network namespace could not be prepared";
            return;
        }
        m_ranInChild = true;
        char directory[] = "/tmp/z2netns.XXXXXX";
        ASSERT_NE(nullptr, ::mkdtemp(directory));
        const std::string output = std::string(directory) + "/output";
        // The child's own report: its standard output also carries the log
        // console's lines, which may land inside Google Test's summary.
        const std::string report = std::string(directory) + "/report.json";
        const int probe = detail::runProgram({"unshare", "-r", "-n", "true"}, output, std::chrono::seconds(30));
        std::string text = detail::fileText(output);
        int status = 0;
        if (probe == 0) {
            const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
            const std::string filter =
                std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
            ::setenv(detail::privateNetworkVariable, "1", 1);
            status = detail::runProgram({"unshare", "-r", "-n", selfPath(), filter, "--gtest_output=json:" + report},
                                        output, std::chrono::seconds(120));
            ::unsetenv(detail::privateNetworkVariable);
            text = detail::fileText(output);
        }
        const std::string result = detail::fileText(report);
        ::unlink(output.c_str());
        ::unlink(report.c_str());
        ::rmdir(directory);
        if (probe != 0) {
            GTEST_SKIP() << "this machine gives no private network namespace (unshare -r -n): " << text;
        }
        ASSERT_EQ(0, status) << "in the private network namespace:\n" << text;
        if (result.find("\"result\": \"SKIPPED\"") != std::string::npos) {
            GTEST_SKIP() << "skipped in the private network namespace:\n" << text;
        }
        ASSERT_TRUE(result.find("\"tests\": 1,") != std::string::npos &&
                    result.find("\"failures\": 0,") != std::string::npos)
            << "the test did not run in the private network namespace:\n"
            << text << "\nreport:\n"
            << result;
    }

    // True in the parent, whose SetUp has run the test in the namespace.
    bool ranInChild() const { return m_ranInChild; }

private:
    static std::string selfPath()
    {
        char self[4096];
        const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
        self[length < 0 ? 0 : length] = '\0';
        return self;
    }

    bool m_ranInChild = false;
};

}  // namespace z2test
