// Puts a new file in place of the one a path names (or where none is),
// whole or not at all: every writer of the toolkit that replaces a file
// (File::writeAllFile, the settings, the PKCS#12 files) goes through here.
// The content is written beside the file, then renamed over it, so that a
// reader or a kill finds the old file or the new one, never a mix; a synced
// save also waits until the content is on its storage before the rename,
// so that a crash of the machine does too.
//
// A save that is killed leaves nothing that stays. Where the file system
// can, the content goes into a file without a name (O_TMPFILE), which gets
// one only for the instant between its link and the rename; elsewhere (NFS)
// into "<name>.saving.XXXXXX" beside the file (the name cut short where it
// is too long for that: heldfile.h). Either name is a HeldFile, held under
// its exclusive lock while its save runs, and each save of the file first
// removes those whose lock nobody holds: a killed save's. A reader of a file
// that it saves removes them too (removeKilledSaves), so that a whole copy
// of its content does not wait beside it for a save that may never come. On
// a file system without locks a save goes on unlocked (after LockFile's
// ERROR line), and what a kill leaves there stays.
//
// A download's part file is a HeldFile too, made the named way from the
// start: its bytes arrive over a long transfer, and the store's sweep
// (removeUnheld) covers its part files and its staging folders, which can
// have no unnamed form, in one pass over its folder.
//
// The new file has the mode of every file the toolkit writes
// (File::ms_writtenFileMode), set before its first byte, whatever the
// process's mask; it is its writer's. Whatever the name led to (a link, a
// FIFO, a file of another user) is replaced, never written through; a
// folder is not (EISDIR). Blocks on the file system; any thread.
#pragma once

#include "libs/base/string.h"

#include <cstddef>

namespace z2iveroded {

// Whether a save waits for its content to reach the storage before it
// takes the old file's place. Synced: the user's settings and keys, which
// a crash must leave whole (xml::Parser::write, the PKCS#12 and certificate
// saves). Unsynced: a file that its writer can make again, or whose loss in
// a crash of the machine costs nothing (File::writeAllFile, whose callers
// are the tests and the fuzz targets); it still replaces the old file whole
// for every reader and against a kill.
enum class Durability { Synced, Unsynced };

struct Placement {
    // 0 once the file is in place; else the errno of the step that failed,
    // the file at the path as it was and nothing left beside it.
    int error = 0;
    // Whether the new file was made before the step that failed: a failure
    // before is one of opening (a missing folder: ENOENT), after it one of
    // writing (a full disk: ENOSPC).
    bool made = false;
};

// Puts a file holding the size bytes at data in place of the one at path
// (slashes only).
Placement placeFile(const String& path, const void* data, std::size_t size,
                    Durability durability = Durability::Synced);

// Removes the temporaries that killed saves of the file at path (slashes
// only) left beside it: those whose lock no save holds. One that a running
// save holds stays; nothing waits on it. What is no file of the user's
// (a link, a FIFO, a folder) stays unopened, after LockFile's ERROR line
// that says what it is; a file that cannot be removed stays unreported:
// the next save tries again.
void removeKilledSaves(const String& path);

}  // namespace z2iveroded
