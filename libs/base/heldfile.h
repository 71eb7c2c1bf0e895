// The one way a new file is made beside the file it is to replace: a save's
// temporary (placeFile) and a download's part file (the module store's
// HeldTemporary) alike. It is made under a name nobody else picks (the
// destination's name, ".", a purpose, "." and six letters or digits) and
// held under its exclusive lock (lockfile.h) while its maker works on it,
// so that a later sweep (removeUnheldFile) removes it only once its maker
// is gone (killed, crashed) and never one that a running maker holds.
//
// A destination whose name leaves no room for that suffix within the
// longest name its folder takes (242 bytes and more, on most file systems)
// has its temporaries under its name cut short: every name the file system
// takes can be saved. Names that share the cut part share the shape of
// their temporaries; a sweep of one then also removes another's that no
// maker holds, which is a killed maker's all the same.
//
// One thread uses an object; the folder given stays open for its life.
#pragma once

#include "libs/base/descriptor.h"
#include "libs/base/lockfile.h"
#include "libs/base/string.h"

#include <string>

namespace z2iveroded {

// Where a file goes: its folder as a path ("." for a bare name) and its
// name there.
struct Place {
    std::string folder;
    std::string name;

    // The path of an entry of the folder.
    String pathOf(const std::string& entry) const;
    // The place of a path (slashes only).
    static Place of(const String& path);
};

class HeldFile {
public:
    // The letters and digits after a temporary's prefix.
    static constexpr std::size_t uniqueLength = 6;

    // The prefix of the temporaries of the name for the purpose, in a
    // folder that takes names of at most nameMax bytes: the name, cut
    // short where it must be, then "." + purpose + ".".
    static std::string prefix(const std::string& name, const char* purpose, long nameMax);
    // The longest name that the folder open as folder takes.
    static long nameMax(int folder);
    // True for an entry that is a temporary of the prefix.
    static bool isTemporary(const std::string& entry, const std::string& prefix);

    // Nothing made.
    HeldFile() = default;
    // Makes a new empty file (0600 unless mode says otherwise, open for
    // reading and writing, close-on-exec) in the folder open as folder
    // (path: place's folder), under a new name of the prefix, and takes its
    // exclusive lock. Nothing (made() false, errno saying why) when no file
    // can be made. A name that a remover took before the lock is given up
    // for another. A lock that fails for another reason than another's hold
    // (after LockFile's ERROR line) leaves the file made, unlocked.
    HeldFile(int folder, const Place& place, const std::string& prefix, unsigned int mode = 0600);
    // Gives the file open as unnamed (O_TMPFILE) a new name of the prefix
    // in the folder and takes its lock. Nothing made when the link fails,
    // or when a remover took the name before the lock (a file once linked
    // cannot be linked again).
    static HeldFile link(int folder, const Place& place, const std::string& prefix, Descriptor unnamed);

    HeldFile(HeldFile&&) = default;
    HeldFile& operator=(HeldFile&&) = default;
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    // Lets go of the lock; removes nothing.
    ~HeldFile() = default;

    bool made() const { return !m_name.empty(); }
    // Its name in the folder; empty when nothing was made.
    const std::string& name() const { return m_name; }
    // Its descriptor (open for reading and writing): the file made,
    // whatever its name leads to meanwhile. -1 when nothing was made.
    int descriptor() const { return m_lock.descriptor(); }
    // True while its exclusive lock is held.
    bool held() const { return m_lock.holds(LockFile::Mode::Exclusive); }
    // Under its lock, while the name still leads to it: removes the name,
    // and true. False, changing nothing, otherwise.
    bool removeName() { return m_lock.removeName(); }

private:
    HeldFile(std::string name, LockFile lock) : m_name(std::move(name)), m_lock(std::move(lock)) {}
    // Locks the file just made under name; false (nothing made) when a
    // remover took the name first.
    static bool hold(int folder, const Place& place, const std::string& name, Descriptor file, HeldFile& made);

    std::string m_name;
    LockFile m_lock;
};

// Removes the temporary at entry of the folder open as folder when no maker
// holds it: removed tells whether its name went. The entry is looked at
// before anything is opened (LockFile::lockFound): only a regular file of
// the user's is opened, to take its lock, and only the file looked at is
// removed; anything else (a link, a FIFO, a device, a folder, another
// user's file) stays as it is, unopened. The outcome of its lock (Locked:
// no maker held it).
LockFile::Outcome removeUnheldFile(int folder, const std::string& entry, const String& path, bool& removed);

}  // namespace z2iveroded
