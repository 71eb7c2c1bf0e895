// The main of every test program. Every test process runs the console's
// writer thread, so a death test's child must be a fresh run of the program
// (the thread-safe style), not a fork of a threaded one. Set here, the style
// holds however the program is run, by CTest or by hand; a command-line flag
// still overrides it. Such a child runs SetUp again and dies before its
// TearDown: its temporary folders go where the program removes them.
#include "tests/support/folders/deathtestfolder.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const z2test::DeathTestFolder deathTestFolder(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
