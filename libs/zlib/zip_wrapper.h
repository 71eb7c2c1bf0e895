// Unpacking of zip archives through the unzip program, started without a
// shell, after a look at the archive's listing: an archive with an entry
// that would land outside the target directory (an absolute path, a ".."
// component, a symbolic link), or stating more than 10,000 entries or more
// than 1 GiB uncompressed in all, is refused whole and nothing is
// extracted. The toolkit itself contains no decompressor.
//
// The operations keep no state and take no lock; each blocks its calling
// thread until the programs it starts have ended.
#pragma once

#include "libs/base/exception.h"
#include "libs/base/stoptoken.h"
#include "libs/base/string.h"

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

    // Extracts the archive into the directory (created when missing),
    // overwriting files already there: unzip -o -d <dir>, each path one
    // argument, on exactly the file at the archive path (opened once and
    // handed over as a descriptor, so that no character of the path acts
    // as a pattern). True only when the listing, read up to a bound, showed
    // no unsafe entry and unzip exited normally with status 0. A refused
    // archive logs "refused entry " and the entry's name (or, in brackets,
    // what the listing states beyond the bounds) at ERROR; other failures
    // are not logged. unzip's own messages go to the process's output.
    // A stopped token keeps the extraction from starting (false).
    static bool unzip(const String& archive, const String& dir, const StopToken& stop = StopToken());

    // Extracts the package beside itself (into the directory of the path
    // without its extension, backslashes read as slashes) and returns the
    // file it is expected to hold: <base>/<name>, where base is the path
    // without its extension and name base's last component. When that file
    // is missing: a TRACE "cannot find " line and String::null.
    static String DecompressPackage(const String& package);
};

}  // namespace zlib
}  // namespace z2iveroded
