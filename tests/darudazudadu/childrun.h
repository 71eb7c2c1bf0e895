// Runs a test again in a child process, for what a test cannot do inside
// the test program: the client's fixed log file /tmp/darudazudadu.log (the
// program's, in the /tmp of its own that every test program of this folder
// runs in) is the child's alone, made afresh by its console, so that it
// holds this test's lines only; and, when the test asks for it, the child
// runs as an ordinary user (ordinaryuser.h: no capabilities), for whom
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
#include "tests/support/ordinaryuser.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

namespace z2test {

enum class ChildUser {
    // The test program's own user.
    Same,
    // A user for whom file permissions hold: the test program's own when
    // they bind it already (the body then runs in the test program
    // itself), else that user without capabilities.
    Ordinary,
};

namespace detail {

const char* const childRunVariable = "Z2_CHILD_RUN";

}  // namespace detail

// True when the body runs in this process: in the child, or when this
// process already is what the child would be (an ordinary user).
inline bool runsHere(ChildUser user)
{
    return std::getenv(detail::childRunVariable) != nullptr || (user == ChildUser::Ordinary && permissionsBind());
}

// Runs the current test in the child and reports its end. The child shares
// the program's /tmp, and makes its temporary folders there. The log file
// that an earlier test left goes before the child starts (a console keeps
// to a file of its own user), and the child's goes after it.
inline void runInChild(ChildUser user)
{
    ::unlink(z2iveroded::DarudaZudadu::logPath);
    ChildWrapper wrapper;
    if (user == ChildUser::Ordinary) {
        wrapper = ordinaryUserWrapper(detail::childRunVariable);
    }
    wrapper.marker = detail::childRunVariable;
    wrapper.where = "in the child";
    wrapper.temporaryFoldersInTmp = true;
    rerunInChild(wrapper);
    ::unlink(z2iveroded::DarudaZudadu::logPath);
}

}  // namespace z2test
