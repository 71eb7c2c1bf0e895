// Runs the current test again in a child process started through a wrapper
// command (a namespace of its own, another user), for what a test cannot do
// in the test program itself, and reports the child's end as the test's
// own: a failure there fails it, a skip there skips it, and a machine that
// cannot start the wrapper skips it with the reason. The test tells the two
// runs apart by the wrapper's marker variable, set in the child alone:
//
//     if (std::getenv(wrapper.marker) == nullptr) {
//         z2test::rerunInChild(wrapper);
//         return;
//     }
//     ... the body, in the child ...
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace z2test {

// Runs the program (looked up in PATH) with its arguments, its standard
// output and error into outputPath, and waits for it, at most within. The
// exit status (128 + the signal for a killed one); 127 when it could not
// start; -1 when it did not end in time (it is then killed).
int runProgram(const std::vector<std::string>& argv, const std::string& outputPath, std::chrono::seconds within);

// The bytes of a file; empty when it cannot be read.
std::string fileText(const std::string& path);

struct ChildWrapper {
    // The command that starts the child, before the test program's own
    // path and arguments: it is first tried on `true`. Empty: the child is
    // the test program itself, started afresh.
    std::vector<std::string> command;
    // The variable set to "1" in the child's environment.
    const char* marker;
    // Where the child runs, for the messages ("in the child").
    std::string where;
    // Why the test is skipped when the command fails on `true` ("this
    // machine gives no private network namespace"); its command and output
    // follow.
    std::string unavailable;
    // The child's temporary folders go to /tmp rather than TMPDIR: where
    // the test program's /tmp is its own, what a child leaves goes with it.
    bool temporaryFoldersInTmp = false;
};

// Runs the current test in the child (the test alone, at most 120 s; the
// command's trial at most 30 s) and reports its end through Google Test's
// failures and skips. Call it from the test's body or SetUp, on the test's
// thread, and return afterwards.
void rerunInChild(const ChildWrapper& wrapper);

// For a test whose body must run in a test program started afresh (a
// system call filter stays for the process's life): in the parent, runs
// the test in such a child, whose marker variable is set (where names it
// in the messages), and returns true; in the child, returns false.
//
//     if (z2test::ranInFreshChild("Z2_..._CHILD", "in the child without ...")) return;
//     ... the body, in the child ...
bool ranInFreshChild(const char* marker, const char* where);

// The base of a fixture whose tests need what the wrapper's child gives (a
// namespace of its own): SetUp runs the test there unless this process is
// fit for it already (inPlace()), and each test starts with
//
//     if (ranInChild()) return;
class ChildRerunTest : public ::testing::Test {
protected:
    explicit ChildRerunTest(ChildWrapper wrapper) : m_wrapper(std::move(wrapper)) {}

    void SetUp() override;
    // True in the parent, whose SetUp has run the test in the child.
    bool ranInChild() const { return m_ranInChild; }
    // Whether the test runs in this process: in the child, whose marker is
    // set; a fixture may know of other fit places.
    virtual bool inPlace() const;

private:
    ChildWrapper m_wrapper;
    bool m_ranInChild = false;
};

}  // namespace z2test
