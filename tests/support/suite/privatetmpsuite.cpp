// Puts a whole test program in a /tmp of its own (privatetmp.h): every test
// of the program, and every program that a test starts, works there, so the
// client's fixed log file /tmp/darudazudadu.log and its lock files are the
// program's, never the machine's. A test program gets it through
// z2_private_tmp_suite (privatetmpsuite.cmake): nothing refers to this
// source, so it cannot come from a library.
#include "tests/support/privatetmp.h"

#include <gtest/gtest.h>

#if !defined(Z2_SOURCE_DIR) || !defined(Z2_BINARY_DIR)
#error "built with Z2_SOURCE_DIR and Z2_BINARY_DIR"
#endif

namespace {

// Before the program's own static objects, the first of which starts the
// log's writer thread. The sources and the build tree stay reachable where
// they lie below /tmp: the test gateway's script, the test modules, the
// screenshots.
[[gnu::constructor(101)]] void enterPrivateTmp()
{
#ifdef Z2_OWN_X_SERVERS
    z2test::enterPrivateTmp({Z2_SOURCE_DIR, Z2_BINARY_DIR}, z2test::XServers::OwnOnly);
#else
    z2test::enterPrivateTmp({Z2_SOURCE_DIR, Z2_BINARY_DIR});
#endif
}

// Refuses to run the tests where the machine's /tmp would be theirs, and
// checks after the last one that it still is not.
class PrivateTmpCheck : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_EQ(z2test::privateTmpProblem(), "") << consequence; }
    void TearDown() override { EXPECT_EQ(z2test::privateTmpProblem(), "") << consequence; }

private:
    static constexpr const char* consequence =
        "the tests would truncate the machine's /tmp/darudazudadu.log and leave lock files in its /tmp";
};

const auto* const privateTmpCheck = ::testing::AddGlobalTestEnvironment(new PrivateTmpCheck);

}  // namespace
