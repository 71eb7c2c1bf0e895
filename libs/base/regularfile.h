// Opening a path that another program may have turned into something else
// than the file it names: a FIFO (whose open would wait for a writer, for
// ever), a device, a socket, a folder, or a link to any of these. Every open
// here is made without waiting (O_NONBLOCK) and judged on the descriptor it
// gave (fstat), so that what the caller then reads is what was judged. An
// open costs one open(2) and one fstat(2), whose status the caller keeps:
// a regular file keeps O_NONBLOCK, which changes nothing for it (a read or
// a write of a regular file never waits, whatever that flag says); only
// anything else blocks again as usual once it is handed out.
//
// Plain functions: they keep no state, any thread may call them, and they
// never throw.
#pragma once

#include "libs/base/descriptor.h"
#include "libs/base/string.h"

#include <sys/stat.h>
#include <sys/types.h>

namespace z2iveroded {

// What a path was found to name.
enum class FileKind {
    // A regular file (of the user's, where that was asked for).
    Regular,
    // Nothing (ENOENT).
    Missing,
    // Anything else: a FIFO, a device, a socket, a folder, or a link where
    // links are refused.
    NotRegular,
    // A regular file of another user, where the user's own was asked for.
    Foreign,
    // It could not be opened or looked at (EACCES, say): error says why.
    Unreadable,
};

// Whether the last component of a path may be a link.
enum class Links { Follow, Refuse };
// Whose file is taken: anyone's, or only one of the effective user's.
enum class Owner { Anyone, User };

struct OpenedFile {
    // Open (close-on-exec) when kind is Regular, else closed.
    Descriptor descriptor;
    FileKind kind = FileKind::Missing;
    // The errno of a failed open when kind is Missing or Unreadable; 0
    // otherwise.
    int error = 0;
    // What fstat told of the descriptor at the open, when it was taken.
    struct stat status {};
};

// Opens the path with the open(2) flags (O_CREAT takes mode) without
// waiting on it, whatever it names, and fills status with the descriptor's
// fstat. What is no regular file blocks as usual once returned. Not open
// (errno says why) when the open or its fstat fails.
Descriptor openWithoutWaiting(const char* path, int flags, mode_t mode, struct stat& status);
Descriptor openWithoutWaiting(const char* path, int flags, mode_t mode = 0);

// Opens the path with the flags as openWithoutWaiting does and keeps the
// descriptor only when it is a regular file that links and owner allow. A
// link refused is NotRegular.
OpenedFile openRegularFile(const String& path, int flags, Links links, Owner owner);

// The kind of what fstat or stat described, for the owner asked for.
FileKind fileKindOf(const struct stat& status, Owner owner);

// What openRegularFile would find at the path, told without opening it.
FileKind regularFileKind(const String& path, Links links, Owner owner);

// The ERROR text for what was refused: the path and " is not a regular
// file" (NotRegular) or " belongs to another user" (Foreign); empty for the
// other kinds.
String refusalText(const String& path, FileKind kind);

}  // namespace z2iveroded
