/*
 * Tells whether the program already stands in a mount namespace of its own, and names the unshare
 * command that gives the fixture's tests one otherwise.
 */
#include "tests/support/privatemounts.h"

#include "tests/support/privatetmp.h"

#include <cstdlib>

namespace z2test {
namespace {

const char* const privateMountsVariable = "Z2_PRIVATE_MOUNTS";

}  // namespace

bool inPrivateMounts()
{
    // Either is enough: the marker variable, or a working private /tmp.
    return std::getenv(privateMountsVariable) != nullptr || privateTmpProblem().empty();
}

PrivateMountsTest::PrivateMountsTest()
    : ChildRerunTest({{"unshare", "-r", "-m"}, privateMountsVariable, "in a private mount namespace",
                      "this machine gives no private mount namespace"})
{
}

bool PrivateMountsTest::inPlace() const
{
    return inPrivateMounts();
}

}  // namespace z2test
