// A file system that fills up, for what a full disk does to a writer: a
// tmpfs of a few pages of the test's own. The test runs again in a private
// user and mount namespace (`unshare -r -m`), where it may mount one
// without touching the machine's; a test of a SmallDiskTest fixture starts
// with
//
//     if (ranInChild()) return;
//
// Outside, the fixture's SetUp runs the same test in a child there and
// reports its result (childrerun.h: skipped with the reason where the
// machine gives no such namespace); inside, the disk is mounted below the
// test's temporary folder, and unmounted by TearDown.
#pragma once

#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace z2test {

class SmallDiskTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // True in the parent, whose SetUp has run the test in the namespace.
    bool ranInChild() const { return m_ranInChild; }
    // A path on the disk.
    std::string onDisk(const std::string& name) const;
    // Takes every free byte of the disk with a file of its own (the pages
    // other files have begun keep their room); false when it could not.
    bool fill() const;
    // Gives the room that fill took back.
    void makeRoom() const;

private:
    bool m_ranInChild = false;
    std::optional<TempHome> m_home;
    std::string m_disk;
};

}  // namespace z2test
