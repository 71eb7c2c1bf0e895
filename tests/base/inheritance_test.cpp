// What a program makes of the descriptors it inherits: a closed standard
// stream gets /dev/null, so that what the program opens next lands from 3
// up; every descriptor from 3 up goes close-on-exec, whichever way the
// system lets the program mark them. Each case runs in a forked child,
// whose descriptors and system call filter are its own; the child's exit
// status names the first check that failed.
#include "libs/base/arch/inheritance.h"

#include "tests/support/syscallfilter.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

namespace z2iveroded {
namespace {

// The body's exit status in a forked child: 0 when every check held, else
// the number of the first that failed; -1 when the child ended otherwise.
int inChild(const std::function<int()>& body)
{
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(body());
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

bool isNullDevice(int fd)
{
    struct stat opened {};
    struct stat null {};
    return ::fstat(fd, &opened) == 0 && ::stat("/dev/null", &null) == 0 && S_ISCHR(opened.st_mode) &&
           opened.st_rdev == null.st_rdev;
}

bool sameFile(int fd, const struct stat& before)
{
    struct stat now {};
    return ::fstat(fd, &now) == 0 && now.st_dev == before.st_dev && now.st_ino == before.st_ino;
}

bool closeOnExec(int fd)
{
    const int flags = ::fcntl(fd, F_GETFD);
    return flags >= 0 && (flags & FD_CLOEXEC) != 0;
}

TEST(StandardStreams, AClosedOneGetsTheNullDeviceAndWhatOpensNextLandsAbove)
{
    const std::vector<std::vector<int>> closedSets{{0}, {1}, {2}, {0, 2}, {0, 1, 2}};
    for (const std::vector<int>& closed : closedSets) {
        std::string name;
        for (int fd : closed) {
            name += std::to_string(fd) + " ";
        }
        SCOPED_TRACE("closed: " + name);
        EXPECT_EQ(0, inChild([&] {
            // The streams left open are files of the test's own, to tell
            // them from the null device.
            struct stat kept[3] {};
            for (int fd = 0; fd < 3; ++fd) {
                const int file = ::open("/proc/self/exe", O_RDONLY);
                if (file < 0 || ::dup2(file, fd) != fd || ::close(file) != 0 || ::fstat(fd, &kept[fd]) != 0) {
                    return 1;
                }
            }
            for (int fd : closed) {
                ::close(fd);
            }
            arch::fillStandardStreams();
            for (int fd = 0; fd < 3; ++fd) {
                const bool wasClosed = std::find(closed.begin(), closed.end(), fd) != closed.end();
                if (wasClosed ? !isNullDevice(fd) || closeOnExec(fd) : !sameFile(fd, kept[fd])) {
                    return 10 + fd;
                }
            }
            if (::write(closed.front(), "x", 1) != 1) {
                return 20;
            }
            return ::open("/dev/null", O_RDONLY) >= 3 ? 0 : 21;
        }));
    }
}

// The ways the marking can go: the kernel's close_range; the entries of
// /proc/self/fd where a kernel lacks it (or a sandbox refuses it); every
// number below the limit where /proc cannot be read either.
struct Way {
    const char* name;
    bool closeRange;
    bool procFolder;
};

TEST(InheritedDescriptors, GoCloseOnExecWhicheverWayTheSystemAllows)
{
    const Way ways[] = {
        {"close_range", true, true},
        {"/proc/self/fd", false, true},
        {"every number below the limit", false, false},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        EXPECT_EQ(0, inChild([&] {
            // A descriptor above 1024 as well, where the limit lets one be.
            rlimit limit{};
            ::getrlimit(RLIMIT_NOFILE, &limit);
            const int high = limit.rlim_cur > 1500 ? 1500 : static_cast<int>(limit.rlim_cur) - 1;
            const int low = ::open("/proc/self/exe", O_RDONLY);
            if (low < 3 || ::dup2(low, high) != high || closeOnExec(low) || closeOnExec(high)) {
                return 1;
            }
            const int standardFlags = ::fcntl(1, F_GETFD);
            if (!way.closeRange) {
                z2test::refuseSystemCall(SYS_close_range, ENOSYS);
            }
            if (!way.procFolder) {
                z2test::refuseOpenWithFlag(O_DIRECTORY, ENOENT);
            }
            arch::keepInheritedDescriptorsFromChildren();
            if (!closeOnExec(low) || !closeOnExec(high)) {
                return 2;
            }
            if (::fcntl(1, F_GETFD) != standardFlags) {
                return 3;
            }
            // Kept open: the program still has them.
            return ::fcntl(low, F_GETFL) >= 0 && ::fcntl(high, F_GETFL) >= 0 ? 0 : 4;
        }));
    }
}

}  // namespace
}  // namespace z2iveroded
