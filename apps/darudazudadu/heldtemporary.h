// What one run puts beside what it shares with other runs and other clients
// (two clients of two URLs share the data folder): a download's part file
// beside its destination, an unpacking's staging folder beside the digest
// folder. Each is made under a name nobody else picks and locked (flock) on
// a descriptor that the run holds for as long as the temporary is its own,
// so that a run ended on the way (SIGKILL, a crash, Quit's bounded exit)
// leaves it unlocked: a later run removes such leftovers (removeUnheld) and
// never one that a running client still holds.
//
// The lock is the only sign of life. A maker locks its temporary right
// after making it and checks that the name still leads to it: a remover
// that took the lock in between removes it, and the maker tries another
// name. A remover holds the lock while it removes. The descriptor is not
// inherited by a program the client starts (close-on-exec). One thread uses
// an object.
#pragma once

#include "libs/base/descriptor.h"
#include "libs/base/string.h"

#include <cstddef>
#include <initializer_list>
#include <string>

namespace z2iveroded {
namespace detail {

// The purposes of the client's temporaries, which their names carry.
constexpr const char* downloadPurpose = "part";
constexpr const char* stagingPurpose = "unpack";

class HeldTemporary {
public:
    enum class Kind { File, Folder };

    // Makes beside + "." + purpose + "." and six characters nobody else
    // picks, as a new empty file (0600) or folder (0700), and locks it.
    // Nothing when that fails (made() false). Never throws.
    HeldTemporary(const String& beside, const char* purpose, Kind kind);
    // Unlocks it; removes nothing (the owner has moved or removed it, or
    // leaves it to a later run's removeUnheld).
    ~HeldTemporary() = default;
    HeldTemporary(const HeldTemporary&) = delete;
    HeldTemporary& operator=(const HeldTemporary&) = delete;

    // The name pattern of such temporaries: beside + "." + purpose +
    // ".XXXXXX".
    static String pattern(const String& beside, const char* purpose);

    bool made() const { return m_lock.valid(); }
    // The temporary's path; null when it was not made.
    const String& path() const { return m_path; }

    // True for a name that a temporary of the purpose is made under, in
    // any folder: "<anything>.<purpose>.XXXXXX".
    static bool isNameOf(const std::string& name, const char* purpose);

private:
    String m_path;
    Descriptor m_lock;
};

// Removes from the folder each temporary of the purposes that no run holds
// (removeTreeAt: never through a link, a folder with all it holds); the
// count of those removed. A folder that cannot be read removes nothing.
// Never throws; blocks on the file system.
std::size_t removeUnheld(const String& folder, std::initializer_list<const char*> purposes);

}  // namespace detail
}  // namespace z2iveroded
