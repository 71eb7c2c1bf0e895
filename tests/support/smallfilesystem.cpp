/*
 * Mounts a size-limited tmpfs for the lifetime of an object. The constructor records in m_mounted
 * whether the mount succeeded, and both resize and the destructor act on the folder only then.
 */
#include "tests/support/smallfilesystem.h"

#include <sys/mount.h>

#include <cerrno>
#include <cstring>

namespace z2test {
namespace {

std::string options(std::size_t bytes)
{
    return "size=" + std::to_string(bytes) + ",mode=0700";
}

}  // namespace

SmallFileSystem::SmallFileSystem(const std::string& folder, std::size_t bytes) : m_folder(folder)
{
    if (!inPrivateMounts()) {
        ADD_FAILURE() << "no mount namespace of the test's own for " << folder;
        return;
    }
    m_mounted = ::mount("z2-small", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options(bytes).c_str()) == 0;
    EXPECT_TRUE(m_mounted) << "mounting a tmpfs of " << bytes << " bytes on " << folder << ": "
                           << std::strerror(errno);
}

SmallFileSystem::~SmallFileSystem()
{
    if (m_mounted) {
        EXPECT_EQ(0, ::umount2(m_folder.c_str(), MNT_DETACH)) << m_folder << ": " << std::strerror(errno);
    }
}

bool SmallFileSystem::resize(std::size_t bytes)
{
    // A remount sets the flags anew, so nosuid and nodev are given again or they would be dropped.
    return m_mounted &&
           ::mount(nullptr, m_folder.c_str(), nullptr, MS_REMOUNT | MS_NOSUID | MS_NODEV, options(bytes).c_str()) == 0;
}

}  // namespace z2test
