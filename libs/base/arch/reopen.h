// A second opening, for reading only, of a file that the process holds
// open: for a holder that hands on the very file it wrote and checked (a
// download whose digest was taken) without the write access and the locks
// of its own descriptor, which a duplicate would share (one open file
// description).
//
// Linux reopens the descriptor's entry in /proc/self/fd, which leads to the
// file whatever its names. Where /proc is not mounted (a container, a
// chroot, a sandbox), it opens the name that the file was made under in its
// folder, and keeps what that gives only when it is the very file (device
// and inode). Another platform has no /proc/self/fd: macOS asks the
// descriptor for its path (fcntl F_GETPATH), opens that and compares
// identities the same way; any other opens the kept name as here.
#pragma once

#include "libs/base/descriptor.h"

namespace z2iveroded {
namespace arch {

// A new descriptor (close-on-exec), open for reading only on a description
// of its own, of the file open as file, which is the entry name of the
// folder open as folder (AT_FDCWD: name is a path). An open by the name
// never follows a link there and never waits (a FIFO put in the file's
// place). Invalid, errno saying why, when no opening succeeds, or ESTALE
// when what opened is not that file (the name now leads to another).
Descriptor reopenForReading(int file, int folder, const char* name);

}  // namespace arch
}  // namespace z2iveroded
