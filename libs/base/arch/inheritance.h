// What a program inherits from whoever started it (a browser, a session
// manager, a terminal, a script), made sound before the program opens
// anything of its own: descriptors 0, 1 and 2 are always its standard
// streams, and the descriptors handed over above them go to no program that
// it starts.
//
// A closed 0, 1 or 2 would be the next descriptor opened: the display's
// connection, the log file, a wake-up pipe, which the first line written to
// a standard stream would then corrupt or block on. A descriptor handed
// over above them (a starter's socket, a locked file) is the starter's,
// not something a module's process should hold.
//
// Plain system calls only, no allocation, nothing of the toolkit: the
// program calls it as a pre-initialiser (.preinit_array), which the dynamic
// linker runs before any library's constructor, and the launcher, which
// links no library of ours, compiles this unit alone.
#pragma once

namespace z2iveroded {
namespace arch {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, for
// reading and writing, without close-on-exec (a standard stream passes on).
// Where /dev/null cannot be opened (a chroot without /dev), the root folder
// takes the place: it reads nothing and takes no write, so the place is
// never free for a descriptor of the program's own.
void fillStandardStreams();

// Marks every descriptor from 3 up close-on-exec: the program keeps them,
// the programs it starts do not get them. Uses close_range where the
// kernel has it (Linux 5.11), else the entries of /proc/self/fd, else every
// number below the descriptor limit.
void keepInheritedDescriptorsFromChildren();

// Both, in that order, in the form of a pre-initialiser: the program's
// first act, before anything of its own is opened. Its arguments are
// unused.
void settleInheritedDescriptors(int, char**, char**);

}  // namespace arch
}  // namespace z2iveroded
