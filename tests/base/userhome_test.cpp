// The user database's home folder, as the data folder falls back on it:
// a record too long for the system's first buffer is read whole, and a
// home folder that is not an absolute path is none. Each case runs in a
// user and mount namespace of its own, over a user database of the test's.
#include "libs/base/arch/userhome.h"
#include "libs/base/file.h"

#include "tests/support/childrerun.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace z2iveroded {
namespace {

// Puts a user database with one record, the effective user's with this
// home folder, over /etc/passwd; true when it is in place.
bool recordHomeOfTheUser(const z2test::TempHome& home, const std::string& folder)
{
    const std::string uid = std::to_string(::geteuid());
    home.writeFile("passwd", "me:x:" + uid + ":" + std::to_string(::getegid()) + ":me:" + folder + ":/bin/sh\n");
    return ::mount((home / "passwd").c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) == 0;
}

// Runs the test in a user and mount namespace of its own; false in the
// parent, which then only reports the child's end.
bool inNamespaceOfItsOwn()
{
    const char* const marker = "Z2_USERHOME_NAMESPACE_CHILD";
    if (std::getenv(marker) != nullptr) {
        return true;
    }
    z2test::rerunInChild({{"unshare", "-r", "-m"}, marker, "in a user and mount namespace of its own",
                          "this machine gives no user and mount namespace"});
    return false;
}

TEST(UserHome, ARecordLongerThanTheFirstBufferIsReadWhole)
{
    if (!inNamespaceOfItsOwn()) {
        return;
    }
    // Twice the first buffer, and room below it for the client's files.
    const long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    const std::string folder = "/home/" + std::string(static_cast<std::size_t>(hint > 0 ? hint : 1024) * 2, 'h');
    z2test::TempHome home;
    ASSERT_TRUE(recordHomeOfTheUser(home, folder)) << "mount: " << errno;
    // Compared whole, reported by length: the texts fill screens.
    const std::string found = arch::userHomeFolder();
    EXPECT_TRUE(found == folder) << found.size() << " bytes rather than " << folder.size();
    z2test::ScopedEnv unset("HOME", nullptr);
    const String data = File::getUserApplicationDataDirectory();
    EXPECT_TRUE(std::string(data.array(), data.length()) == folder + "/.Nuvora/");
}

TEST(UserHome, ARelativeHomeInTheDatabaseIsNone)
{
    if (!inNamespaceOfItsOwn()) {
        return;
    }
    z2test::TempHome home;
    ASSERT_TRUE(recordHomeOfTheUser(home, "home/me")) << "mount: " << errno;
    z2test::ScopedEnv relative("HOME", "also/relative");
    try {
        File::getUserApplicationDataDirectory();
        ADD_FAILURE() << "a data folder below the current folder";
    } catch (const EFile& e) {
        EXPECT_EQ(ENOENT, e.getErrorCode());
    }
}

}  // namespace
}  // namespace z2iveroded
