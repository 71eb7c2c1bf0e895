// Runs a test again in a child process, for what a test cannot do inside
// the test program: the client's fixed log file /tmp/darudazudadu.log (the
// program's, in the /tmp of its own that every test program of this folder
// runs in) is the child's alone, made afresh by its console, so that it
// holds this test's lines only; and, when the test asks for it, the child
// runs as an ordinary user (nobody, or root without capabilities), for whom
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
// runInChild reports the child's end as this test's own (childrerun.h): a
// failure there fails it, a skip there skips it, and a machine that gives
// no such child (without setpriv or the user nobody) skips it with the
// reason.
#pragma once

#include "apps/darudazudadu/client.h"
#include "tests/support/childrerun.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace z2test {

enum class ChildUser {
    // The test program's own user.
    Same,
    // nobody when the test program runs as root; the test program's own
    // user otherwise: then the body runs in the test program itself, or,
    // in the user namespace of the program's /tmp where that user is root,
    // in a child without capabilities, whose root is that user again.
    Ordinary,
};

namespace detail {

const char* const childRunVariable = "Z2_CHILD_RUN";

// True in a user namespace whose root is an ordinary user outside it.
inline bool rootOverOrdinaryUser()
{
    std::ifstream map("/proc/self/uid_map");
    unsigned long inside = 1;
    unsigned long outside = 0;
    map >> inside >> outside;
    return inside == 0 && outside != 0;
}

}  // namespace detail

// True when the body runs in this process: in the child, or when this
// process already is what the child would be (an ordinary user).
inline bool runsHere(ChildUser user)
{
    return std::getenv(detail::childRunVariable) != nullptr || (user == ChildUser::Ordinary && ::geteuid() != 0);
}

// Runs the current test in the child and reports its end. The child shares
// the program's /tmp, and makes its temporary folders there: nobody may
// write into a TMPDIR of root's. The log file that an earlier test left
// goes before the child starts (a console keeps to a file of its own user),
// and the child's goes after it.
inline void runInChild(ChildUser user)
{
    ::unlink(z2iveroded::DarudaZudadu::logPath);
    ChildWrapper wrapper;
    wrapper.marker = detail::childRunVariable;
    wrapper.where = "in the child";
    wrapper.temporaryFoldersInTmp = true;
    if (user == ChildUser::Ordinary && detail::rootOverOrdinaryUser()) {
        // Without capabilities, its files' permissions hold for root too.
        wrapper.command = {"setpriv", "--inh-caps=-all", "--bounding-set=-all"};
        wrapper.unavailable = "this machine cannot start a program without capabilities";
    } else if (user == ChildUser::Ordinary) {
        const passwd* nobody = ::getpwnam("nobody");
        if (nobody == nullptr || nobody->pw_uid == 0) {
            GTEST_SKIP() << "running as root without the user nobody: no ordinary user to run as";
        }
        wrapper.command = {"setpriv", "--reuid=" + std::to_string(nobody->pw_uid),
                           "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups"};
        wrapper.unavailable = "this machine cannot start a program as nobody";
        wrapper.user = ChildWrapper::User{nobody->pw_uid, nobody->pw_gid};
    }
    rerunInChild(wrapper);
    ::unlink(z2iveroded::DarudaZudadu::logPath);
}

}  // namespace z2test
