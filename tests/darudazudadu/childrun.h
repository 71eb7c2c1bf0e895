// Runs a test again in a child process, for what a test cannot do inside
// the test program: the child has a /tmp of its own (a tmpfs in a private
// mount namespace), so the client's fixed log file /tmp/darudazudadu.log is
// the child's and nothing the run leaves in /tmp outlives it; and, when the
// test asks for it, the child runs as an ordinary user (nobody), for whom
// file permissions hold as they do not for root.
//
//     TEST(Suite, Name)
//     {
//         if (!z2test::runsHere(z2test::ChildUser::Ordinary)) {
//             z2test::runInChild(z2test::ChildUser::Ordinary);
//             return;
//         }
//         ... the body ...
//     }
//
// runInChild reports the child's end as this test's own: a failure there
// fails it, a skip there skips it, and a machine that gives no such child
// (no mount namespace; root without setpriv or an ordinary user) skips it
// with the reason.
#pragma once

#include "tests/base/privatenetwork.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace z2test {

enum class ChildUser {
    // The test program's own user (root in a user namespace of its own when
    // that is not root).
    Same,
    // nobody when the test program runs as root; the test program's own
    // user otherwise (then the body runs in the test program itself).
    Ordinary,
};

namespace detail {

const char* const childRunVariable = "Z2_CHILD_RUN";

inline std::string selfPath()
{
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    self[length < 0 ? 0 : length] = '\0';
    return self;
}

}  // namespace detail

// True when the body runs in this process: in the child, or when this
// process already is what the child would be (an ordinary user).
inline bool runsHere(ChildUser user)
{
    return std::getenv(detail::childRunVariable) != nullptr || (user == ChildUser::Ordinary && ::geteuid() != 0);
}

// Runs the current test in the child (at most 120 s) and reports its end.
inline void runInChild(ChildUser user)
{
    std::string prefix = "mount -t tmpfs -o mode=1777 tmpfs /tmp && exec ";
    std::vector<std::string> argv = {"unshare"};
    if (::geteuid() != 0) {
        argv.insert(argv.end(), {"--user", "--map-root-user"});
    } else if (user == ChildUser::Ordinary) {
        const passwd* nobody = ::getpwnam("nobody");
        if (nobody == nullptr || nobody->pw_uid == 0 || std::system("setpriv --help >/dev/null 2>&1") != 0) {
            GTEST_SKIP() << "running as root without setpriv or the user nobody: no ordinary user to run as";
        }
        prefix += "setpriv --reuid=" + std::to_string(nobody->pw_uid) + " --regid=" +
                  std::to_string(nobody->pw_gid) + " --clear-groups ";
    }
    argv.insert(argv.end(), {"--mount", "sh", "-c"});

    std::string folder = (std::filesystem::temp_directory_path() / "z2child-XXXXXX").string();
    ASSERT_NE(nullptr, ::mkdtemp(&folder[0]));
    const std::string output = folder + "/output";
    std::vector<std::string> probe = argv;
    probe.insert(probe.end(), {prefix + "true"});
    const int probed = detail::runProgram(probe, output, std::chrono::seconds(30));
    std::string text = detail::fileText(output);
    int status = 0;
    if (probed == 0) {
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        argv.insert(argv.end(), {prefix + "\"$@\"", "sh", detail::selfPath(),
                                 std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()});
        const ScopedEnv child(detail::childRunVariable, "1");
        // The child's temporary folders go to its own /tmp.
        const ScopedEnv ownTmp("TMPDIR", nullptr);
        status = detail::runProgram(argv, output, std::chrono::seconds(120));
        text = detail::fileText(output);
    }
    std::filesystem::remove_all(folder);
    if (probed != 0) {
        GTEST_SKIP() << "this machine gives no private mount namespace here: " << text;
    }
    ASSERT_EQ(0, status) << "in the child:\n" << text;
    if (text.find("[  SKIPPED ] 1 test") != std::string::npos) {
        GTEST_SKIP() << "skipped in the child:\n" << text;
    }
    ASSERT_NE(std::string::npos, text.find("[  PASSED  ] 1 test.")) << "the test did not run in the child:\n"
                                                                    << text;
}

}  // namespace z2test
