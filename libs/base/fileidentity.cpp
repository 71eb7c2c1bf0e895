/*
 * Reads device and inode through fstatat, for a descriptor or a folder entry, and compares them to
 * tell whether a name leads to an open file.
 */
#include "libs/base/fileidentity.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace z2iveroded {

namespace {

std::optional<FileIdentity> statIdentity(int folder, const char* name, int flags)
{
    struct stat status;
    if (::fstatat(folder, name, &status, flags) != 0) {
        return std::nullopt;
    }
    return FileIdentity{status.st_dev, status.st_ino};
}

}  // namespace

bool operator==(const FileIdentity& a, const FileIdentity& b)
{
    return a.device == b.device && a.inode == b.inode;
}

std::optional<FileIdentity> identityOf(int fd)
{
    // AT_EMPTY_PATH with the empty name makes fstatat describe fd itself.
    return statIdentity(fd, "", AT_EMPTY_PATH);
}

std::optional<FileIdentity> identityAt(int folder, const char* name)
{
    return statIdentity(folder, name, AT_SYMLINK_NOFOLLOW);
}

bool isEntry(int fd, int folder, const char* name)
{
    const std::optional<FileIdentity> held = identityOf(fd);
    // Two empty optionals compare equal, so without testing held two failed lookups would pass as
    // a match.
    return held && held == identityAt(folder, name);
}

}  // namespace z2iveroded
