// Runs a test again in a private user and network namespace (`unshare -r
// -n`), where it may open raw sockets and change the network's settings
// without touching the machine's: loopback is brought up and the kernel's
// own echo replies are switched off there, so the test's peers are the only
// ones to answer. A test of the PrivateNetworkTest fixture starts with
//
//     if (ranInChild()) return;
//
// Outside the namespace the fixture's SetUp runs the same test in a child
// there and reports its result (childrerun.h: skipping with the reason when
// the machine allows no such namespace); inside, it prepares the namespace
// and lets the body go on.
#pragma once

#include "tests/support/childrerun.h"

namespace z2test {

class PrivateNetworkTest : public ChildRerunTest {
protected:
    PrivateNetworkTest();

    void SetUp() override;
};

}  // namespace z2test
