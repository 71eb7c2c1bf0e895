#include "libs/base/regularfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace z2iveroded {

namespace {

// The kind of a path that could not be opened or looked at.
FileKind failedKind(int error, Links links)
{
    if (error == ENOENT) {
        return FileKind::Missing;
    }
    // O_NOFOLLOW refuses a link with ELOOP.
    return error == ELOOP && links == Links::Refuse ? FileKind::NotRegular : FileKind::Unreadable;
}

}  // namespace

FileKind fileKindOf(const struct stat& status, Owner owner)
{
    if (!S_ISREG(status.st_mode)) {
        return FileKind::NotRegular;
    }
    if (owner == Owner::User && status.st_uid != ::geteuid()) {
        return FileKind::Foreign;
    }
    return FileKind::Regular;
}

Descriptor openWithoutWaiting(const char* path, int flags, mode_t mode, struct stat& status)
{
    Descriptor file(::open(path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode));
    if (!file.valid()) {
        return file;
    }
    if (::fstat(file.get(), &status) != 0) {
        const int error = errno;
        file.close();
        errno = error;
        return file;
    }
    // Only what may wait blocks again: for a regular file the flag changes
    // nothing, and two fcntl calls would cost as much as the open.
    if ((flags & O_NONBLOCK) == 0 && !S_ISREG(status.st_mode)) {
        const int mode = ::fcntl(file.get(), F_GETFL);
        if (mode == -1 || ::fcntl(file.get(), F_SETFL, mode & ~O_NONBLOCK) == -1) {
            const int error = errno;
            file.close();
            errno = error;
        }
    }
    return file;
}

Descriptor openWithoutWaiting(const char* path, int flags, mode_t mode)
{
    struct stat status {};
    return openWithoutWaiting(path, flags, mode, status);
}

OpenedFile openRegularFile(const String& path, int flags, Links links, Owner owner)
{
    OpenedFile opened;
    // Anything but a regular file is closed here: it need not block again.
    opened.descriptor = openWithoutWaiting(path.str(), flags | O_NONBLOCK | (links == Links::Refuse ? O_NOFOLLOW : 0),
                                           0, opened.status);
    if (!opened.descriptor.valid()) {
        opened.error = errno;
        opened.kind = failedKind(opened.error, links);
        if (opened.kind == FileKind::NotRegular) {
            opened.error = 0;
        }
        opened.descriptor.close();
        return opened;
    }
    opened.kind = fileKindOf(opened.status, owner);
    if (opened.kind != FileKind::Regular) {
        opened.descriptor.close();
    }
    return opened;
}

FileKind regularFileKind(const String& path, Links links, Owner owner)
{
    struct stat status {};
    const int found = links == Links::Refuse ? ::lstat(path.str(), &status) : ::stat(path.str(), &status);
    if (found != 0) {
        return errno == ENOENT ? FileKind::Missing : FileKind::Unreadable;
    }
    return fileKindOf(status, owner);
}

String refusalText(const String& path, FileKind kind)
{
    switch (kind) {
    case FileKind::NotRegular:
        return path + " is not a regular file";
    case FileKind::Foreign:
        return path + " belongs to another user";
    default:
        return String();
    }
}

}  // namespace z2iveroded
