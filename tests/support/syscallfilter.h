// System calls answered with an error for the rest of the process's life
// (a seccomp filter), to stand for a kernel or a file system that lacks
// what the code prefers: a kernel before openat2, a file system without
// O_TMPFILE (NFS). The filter cannot be taken back: a test installs it in
// a child of its own (childrerun.h). The architectures written for are
// x86-64 and AArch64; elsewhere the calls skip the test.
#pragma once

namespace z2test {

// The system call number answers error from now on.
void refuseSystemCall(long number, int error);

// openat with the flag (every bit of it) in its flags answers error from
// now on; other opens go on.
void refuseOpenWithFlag(int flag, int error);

}  // namespace z2test
