// What a name leads to, or a descriptor is open on: the file's device and
// inode. Code that shares folders with other processes knows what it made
// by identity, never by its path alone, since another process may rename,
// remove or replace the entry at any moment.
#pragma once

#include <sys/types.h>

#include <optional>

namespace z2iveroded {

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
};

bool operator==(const FileIdentity& a, const FileIdentity& b);

// The identity of the file open as fd; none when it cannot be told.
std::optional<FileIdentity> identityOf(int fd);
// The identity of the entry name of the folder open as folder (AT_FDCWD:
// name is a path), a link taken as itself; none when there is none.
std::optional<FileIdentity> identityAt(int folder, const char* name);
// The file open as fd is the entry name of the folder (as identityAt).
bool isEntry(int fd, int folder, const char* name);

}  // namespace z2iveroded
