// Runs a test as an ordinary user, for whom file permissions hold: a
// read-only folder, a directory without access. They bind no process with
// the capabilities that override them: root, and the test program in the
// user namespace of its /tmp, where an ordinary user is root. Such a test
// runs again in a child of the same user without any capability (setpriv),
// for whom a file's mode binds as it binds its owner anywhere:
//
//     if (!z2test::permissionsBind()) {
//         z2test::rerunAsOrdinaryUser();
//         return;
//     }
//     ... the body, where permissions bind ...
//
// The child's end is the test's own (childrerun.h): a failure there fails
// it, a skip skips it, and a machine that cannot start such a child skips
// it with the reason.
#pragma once

#include "tests/support/childrerun.h"

namespace z2test {

// True when the calling process holds none of the capabilities that
// override file permissions (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH,
// CAP_FOWNER).
bool permissionsBind();

// The wrapper that starts the child without capabilities, with the marker
// variable set; `where` and `unavailable` are filled in.
ChildWrapper ordinaryUserWrapper(const char* marker);

// Runs the current test in such a child and reports its end (call it from
// the test's body or SetUp, on the test's thread, then return).
void rerunAsOrdinaryUser();

}  // namespace z2test
