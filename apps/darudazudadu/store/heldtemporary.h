// What one run puts beside what it shares with other runs and other clients
// (two clients of two URLs share the data folder): a download's part file
// beside its destination, an unpacking's staging folder beside the digest
// folder. Each is made under a name nobody else picks and held by its maker
// (storelock.h says how), so that a run ended on the way (SIGKILL, a crash,
// Quit's bounded exit) leaves it unlocked: a later run removes such
// leftovers (removeUnheld) and never one that a running client still holds.
//
// A part file is a HeldFile (libs/base/heldfile.h), made and locked as a
// save's temporary is (placeFile), its name cut short where the
// destination's is too long for the suffix. A folder, which cannot be
// locked, holds a lock file (lockName) that its maker makes first and
// removes last; its owner keeps its own entries beside that file under
// other names. A maker locks right after making and then checks that the
// names still lead to what it made: a remover that took the lock in between
// removes it, and the maker tries another name. A remover holds the lock
// while it removes. The descriptors are not inherited by a program the
// client starts (close-on-exec). One thread uses an object.
#pragma once

#include "apps/darudazudadu/store/storelock.h"
#include "libs/base/descriptor.h"
#include "libs/base/heldfile.h"
#include "libs/base/lockfile.h"
#include "libs/base/string.h"

#include <cstddef>
#include <initializer_list>

namespace z2iveroded {
namespace detail {

class HeldTemporary {
public:
    enum class Kind { File, Folder };

    // The lock file of a folder temporary.
    static constexpr const char* lockName = "lock";

    // Makes beside + "." + purpose + "." and six characters nobody else
    // picks (a file's prefix cut short where it must be: HeldFile::prefix),
    // as a new empty file (0600, open for reading and writing) or a folder
    // (0700) holding its lock file, and locks it. Nothing when that
    // fails (made() false; for a file, errno says why: ENOENT when its
    // folder is not there, or went before the file was in it). When the
    // lock fails for another reason than another's hold (after its ERROR
    // line), the temporary is made all the same, without a lock: a sweep
    // may then take it for a killed run's. Never throws.
    HeldTemporary(const String& beside, const char* purpose, Kind kind);
    // Unlocks it; removes nothing (the owner has moved or removed it, or
    // leaves it to a later run's removeUnheld).
    ~HeldTemporary() = default;
    HeldTemporary(const HeldTemporary&) = delete;
    HeldTemporary& operator=(const HeldTemporary&) = delete;

    // The name pattern of such temporaries: beside + "." + purpose +
    // ".XXXXXX".
    static String pattern(const String& beside, const char* purpose);

    bool made() const { return !m_path.empty(); }
    // The temporary's path; null when it was not made.
    const String& path() const { return m_path; }
    // A file temporary's descriptor, open for reading and writing: the file
    // made, whatever its path names meanwhile. -1 for a folder, or when
    // nothing was made.
    int fileDescriptor() const { return m_file.descriptor(); }
    // A file temporary's file opened anew, for reading only, on a
    // description of its own that shares neither its write access nor its
    // lock (arch::reopenForReading, by the name it was made under in its
    // folder where it must): invalid, errno saying why, when that fails or
    // the name no longer leads to the file, and for a folder.
    Descriptor reopenForReading() const;

    // Removes the temporary while still holding it, a folder with all it
    // holds (removeTreeAt) and its lock file last, so that what a killed
    // removal leaves is still locked or empty. Without its lock, it removes
    // only what a folder holds beside its lock file, and leaves the rest to
    // a later run's removeUnheld (a lock file goes only under its lock).
    // True when that is done.
    bool remove();

private:
    String m_path;
    // A file temporary's folder, open for the file's life, and the file.
    Descriptor m_parent;
    HeldFile m_file;
    // A folder temporary's folder, and its lock file (in m_folder).
    Descriptor m_folder;
    LockFile m_lock;
};

// Removes from the folder each temporary of the purposes that no run holds
// (never through a link, a folder with all it holds, and a folder without
// its lock file only when it is empty); the count of those removed. A
// folder that cannot be read removes nothing; a lock that fails for another
// reason than another's hold (after its ERROR line) ends the sweep. Never
// throws; blocks on the file system.
std::size_t removeUnheld(const String& folder, std::initializer_list<const char*> purposes);

}  // namespace detail
}  // namespace z2iveroded
