// Mounts that only the test program sees: those of a mount namespace of the
// program's own. A program whose /tmp is its own (privatetmp.h) has one
// already; any other runs the test again in a child in a private user and
// mount namespace (`unshare -r -m`, childrerun.h). A test of a
// PrivateMountsTest fixture starts with
//
//     if (ranInChild()) return;
#pragma once

#include "tests/support/childrerun.h"

namespace z2test {

// Whether the calling program may mount where nobody else sees it.
bool inPrivateMounts();

class PrivateMountsTest : public ChildRerunTest {
protected:
    PrivateMountsTest();

    // Also in a test program whose /tmp is its own.
    bool inPlace() const override;
};

}  // namespace z2test
