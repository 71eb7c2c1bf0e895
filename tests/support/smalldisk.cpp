/*
 * Gives a test a disk that can run full: SetUp either hands the test to a child in a private
 * namespace or mounts a 64 KiB tmpfs below a temporary folder, fill and makeRoom then use up and
 * free its space, and TearDown takes it down. The environment variable tells the two runs apart.
 */
#include "tests/support/smalldisk.h"

#include "tests/support/childrerun.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace z2test {
namespace {

const char* const smallDiskVariable = "Z2_SMALL_DISK";
// Sixteen pages.
const char* const diskOptions = "size=64k,mode=0700";

}  // namespace

void SmallDiskTest::SetUp()
{
    if (std::getenv(smallDiskVariable) == nullptr) {
        m_ranInChild = true;
        rerunInChild({{"unshare", "-r", "-m"}, smallDiskVariable, "in a private mount namespace",
                      "this machine gives no private mount namespace"});
        return;
    }
    m_home.emplace();
    m_disk = *m_home / "disk";
    ASSERT_EQ(0, ::mkdir(m_disk.c_str(), 0700)) << std::strerror(errno);
    ASSERT_EQ(0, ::mount("z2-small-disk", m_disk.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, diskOptions))
        << "mounting a small tmpfs: " << std::strerror(errno);
}

void SmallDiskTest::TearDown()
{
    // Empty in the parent, which mounted nothing. The unmount comes before m_home goes, as the
    // mount point lies inside its folder.
    if (!m_disk.empty()) {
        ::umount2(m_disk.c_str(), MNT_DETACH);
    }
    m_home.reset();
}

std::string SmallDiskTest::onDisk(const std::string& name) const
{
    return m_disk + "/" + name;
}

bool SmallDiskTest::fill() const
{
    const int fd = ::open(onDisk(".filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    const std::string page(4096, 'f');
    ssize_t written;
    while ((written = ::write(fd, page.data(), page.size())) > 0) {
    }
    // Only ENOSPC counts as full; errno is read before close, which may change it.
    const bool full = written < 0 && errno == ENOSPC;
    ::close(fd);
    return full;
}

void SmallDiskTest::makeRoom() const
{
    ::unlink(onDisk(".filler").c_str());
}

}  // namespace z2test
