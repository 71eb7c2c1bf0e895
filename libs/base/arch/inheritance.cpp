/*
 * Repairs the descriptor table in two steps: closed numbers from 0 to 2 are filled from the lowest
 * up, then close-on-exec is set from 3 up. The second step tries one close_range call, then a walk
 * of /proc/self/fd, then a loop over the numbers, going on to the next way only when the one
 * before fails. The descriptor table itself is the only state, so running a step again does no
 * harm.
 */
#include "libs/base/arch/inheritance.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

namespace z2iveroded {
namespace arch {
namespace {

const int firstInherited = 3;

bool isOpen(int fd)
{
    // Only EBADF means a closed number; after another failure the number counts as open and is
    // left alone.
    return ::fcntl(fd, F_GETFD) >= 0 || errno != EBADF;
}

void markCloseOnExec(int fd)
{
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0) {
        ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
}

// The number that an entry of /proc/self/fd names, -1 for "." and "..".
int entryNumber(const char* name)
{
    int number = 0;
    for (; *name >= '0' && *name <= '9'; ++name) {
        number = number * 10 + (*name - '0');
    }
    return *name == '\0' ? number : -1;
}

// The entries of /proc/self/fd read with getdents64 into a buffer of our
// own: opendir would allocate. False when /proc is not there.
bool markListedCloseOnExec()
{
    const int folder = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        return false;
    }
    alignas(dirent64) char buffer[4096];
    long length;
    while ((length = ::syscall(SYS_getdents64, folder, buffer, sizeof buffer)) > 0) {
        for (long at = 0; at < length;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            const int fd = entryNumber(entry->d_name);
            // folder is the walk's own descriptor, already close-on-exec and closed after the
            // loop.
            if (fd >= firstInherited && fd != folder) {
                markCloseOnExec(fd);
            }
            // Entries differ in length, so d_reclen leads to the next one.
            at += entry->d_reclen;
        }
    }
    ::close(folder);
    // 0 is the end of the listing. A negative length is a failed read, and the caller then goes
    // over every number, including those already marked here.
    return length == 0;
}

void markEveryNumberCloseOnExec()
{
    rlimit limit{};
    const rlim_t end = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
    // The limit may be RLIM_INFINITY; the second test stops the loop before the cast to int would
    // overflow.
    for (rlim_t fd = firstInherited; fd < end && fd <= rlim_t(std::numeric_limits<int>::max()); ++fd) {
        markCloseOnExec(static_cast<int>(fd));
    }
}

}  // namespace

void fillStandardStreams()
{
    for (int fd = 0; fd < firstInherited; ++fd) {
        if (isOpen(fd)) {
            continue;
        }
        // The lowest free number: this one, as those below it are open.
        int opened = ::open("/dev/null", O_RDWR);
        if (opened < 0) {
            opened = ::open("/", O_RDONLY | O_DIRECTORY);
        }
        // When opened equals fd it already fills the place, and closing it would free the number
        // again. If both openings failed it is -1 and nothing is done.
        if (opened > fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

void keepInheritedDescriptorsFromChildren()
{
    if (::syscall(SYS_close_range, firstInherited, ~0U, CLOSE_RANGE_CLOEXEC) == 0) {
        return;
    }
    if (!markListedCloseOnExec()) {
        markEveryNumberCloseOnExec();
    }
}

void settleInheritedDescriptors(int, char**, char**)
{
    fillStandardStreams();
    keepInheritedDescriptorsFromChildren();
}

}  // namespace arch
}  // namespace z2iveroded
