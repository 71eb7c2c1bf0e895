// Unpacking of zip archives, in the process, through libzip. The archive
// is judged by what its central directory states before anything is
// created, and then by what its entries really inflate to; no other program
// reads it. An archive that could reach outside the target folder, or that
// states or holds more than the bounds allow, is refused whole:
// - names: absolute, with a ".", ".." or empty part, a backslash or a
//   control byte;
// - a link, device, FIFO or socket stated in an entry's attributes (as a
//   Unix mode, whatever host made the entry), and encrypted entries;
// - more than 10,000 entries, or more than 1 GiB uncompressed in all;
// - a name of more than 4,096 bytes, with a part of more than 255 bytes, or
//   of more than 64 levels (parts).
// Only folders (names ending in "/", made 0700) and regular files (0600)
// are ever created, and never through a link, one that an earlier run left
// in the target included.
//
// The operations keep no state and take no lock: any thread may call them.
// Each blocks its calling thread on the file system until it has ended;
// unzip can be stopped through its token. Nothing is written to the
// process's standard output or error.
#pragma once

#include "libs/base/exception.h"
#include "libs/base/stoptoken.h"
#include "libs/base/string.h"

#include <functional>

namespace z2iveroded {
namespace zlib {

// The exception class of this module; nothing here throws it.
class EZip : public Exception {
public:
    EZip(const String& name, const String& file, int line) : Exception(name, file, line) {}
    EZip(int code, const String& name, const String& file, int line) : Exception(code, name, file, line) {}
};

class Zip {
public:
    Zip() = delete;

    // Extracts the regular file at the archive path into the directory
    // (made with its missing parents, as mkdir -p does, when the archive
    // holds an entry; its last component must not be a link), replacing
    // files already there. True when every entry was created whole: its
    // bytes match the size and CRC-32 that the archive states. An empty
    // archive creates nothing and is true.
    //
    // A refused archive logs "refused entry " and the entry's name (control
    // bytes as \xNN) or, in brackets, the bound it passes: "(10001
    // entries)", "(more than 1073741824 bytes uncompressed)", "(name of more
    // than 4096 bytes)", "(name part of more than 255 bytes)", "(name of
    // more than 64 levels)"; an entry that
    // inflates past the size it states is refused the same way. Other
    // failures log "cannot read archive ", "damaged entry ", "cannot create
    // " or "cannot write " and a name. All at ERROR, class "Zip", method
    // "unzip". On any false return, what this call created is removed again
    // (a file it replaced is gone).
    //
    // A stopped token ends the unpacking between two entries or two reads of
    // 64 KiB (false, nothing logged, what was created removed); one stopped
    // at the call returns false at once.
    //
    // What one call holds and does grows in step with the archive, whatever
    // its shape and the order of its entries: each folder and file is
    // recorded once, however often later entries come back to it; an
    // entry's folder is reached from the previous entry's, or from the
    // target in one call, at the cost of its name; and their removal is one
    // pass, newest first.
    static bool unzip(const String& archive, const String& dir, const StopToken& stop = StopToken());

    // Extracts the package beside itself (into the directory of the path
    // without its extension, backslashes read as slashes) and returns the
    // file it is expected to hold: <base>/<name>, where base is the path
    // without its extension and name base's last component. When that file
    // is missing: a TRACE "cannot find " line and String::null.
    static String DecompressPackage(const String& package);
};

namespace detail {

// Zip::unzip, calling written on the unpacking's thread each time a read of
// an entry's bytes has gone into its file: the seam through which a test
// acts at a known point of an unpacking (a stop, say). written may be empty.
bool unzip(const String& archive, const String& dir, const StopToken& stop, const std::function<void()>& written);
// The same for the archive open as archive (a descriptor of the caller's,
// which stays open and whose offset does not count), named name in the log
// lines: what is unpacked is the file that the descriptor holds, whatever
// its path names meanwhile. Refused at once unless it is a regular file.
bool unzip(int archive, const String& name, const String& dir, const StopToken& stop,
           const std::function<void()>& written);

}  // namespace detail

}  // namespace zlib
}  // namespace z2iveroded
