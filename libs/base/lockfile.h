// A lock that processes sharing a folder (on NFS as locally) take on a
// file there, every such lock of the program taken the same way:
// - the file is opened as a regular file of this user, never through a
//   link and never waiting (a FIFO at its name), and made 0600 when asked;
//   a sweep's lock (lockFound) looks at the name first and opens nothing
//   else;
// - the lock is an open file description lock (fcntl F_OFD_SETLK) on the
//   whole file or on one byte of it (one file may carry several locks that
//   do not conflict with each other), kept on one descriptor of the
//   object's own for the object's life: the close of another descriptor of
//   the file does not drop it, and it goes with the process when that ends
//   (killed or not). That descriptor is a LockDescriptor
//   (libs/base/lockdescriptor.h): no child that the process forks (a
//   module's helper, say) keeps it, and a program started later does not
//   inherit it (close-on-exec);
// - once the lock is taken, the name must still lead to the file locked:
//   a holder of the exclusive lock may have removed or replaced it since
//   the open, and then the lock guards nothing (Gone);
// - the name of a lock file is removed only by the holder of its exclusive
//   lock (of every lock the file carries), and only while the name still
//   leads to it (removeName). A holder that lets go without removing it
//   leaves a file that the next taker locks as it stands: a lock needs no
//   clean-up after a killed holder.
//
// One thread uses an object; a move hands the file and its lock over.
#pragma once

#include "libs/base/descriptor.h"
#include "libs/base/fileidentity.h"
#include "libs/base/lockdescriptor.h"
#include "libs/base/string.h"

#include <sys/types.h>

#include <atomic>
#include <optional>
#include <string>

namespace z2iveroded {

class LockFile {
public:
    enum class Mode { Shared, Exclusive };
    enum class Outcome {
        // The lock is held in the mode asked for, on the file the name
        // leads to.
        Locked,
        // Another open file description holds a lock that conflicts; a
        // lock this object held stays as it was.
        Held,
        // The name leads to no file (nothing made), or no longer to the
        // file locked: nothing is held, the file is closed.
        Gone,
        // Any other failure, after an ERROR line (class "LockFile") that
        // names the path and the reason: nothing is held, a lock held before
        // included; a file that was open stays open.
        Failed,
    };
    enum class Missing { Gone, Make };
    // The bytes a lock covers: from start, length of them (0: to the end of
    // the file, however long it grows). Locks of two ranges that do not
    // overlap do not conflict.
    struct Range {
        off_t start;
        off_t length;
    };
    static constexpr Range wholeFile{0, 0};
    static constexpr Range byte(off_t offset) { return Range{offset, 1}; }

    // No file.
    LockFile() = default;
    // The lock file name of the folder open as folder (AT_FDCWD: name is a
    // path), which stays open for this object's life; path names it in the
    // log (this object keeps a copy); the lock covers range. Nothing is
    // opened yet.
    LockFile(int folder, const std::string& name, const String& path, Range range = wholeFile);
    // The whole of the file open as file, which this process has just made
    // at that name (mkostemp): the lock is taken on a descriptor of its own,
    // opened by the name, which must lead to that very file (else Gone).
    // file stays open as descriptor().
    LockFile(int folder, const std::string& name, const String& path, Descriptor file);
    LockFile(LockFile&&) = default;
    LockFile& operator=(LockFile&&) = default;
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;
    // Closes the file: its lock goes with it.
    ~LockFile() = default;

    // Takes the lock in that mode, or changes the mode of the one held,
    // without waiting. Opens the file first unless it is open; a missing
    // file is Gone, or made (Missing::Make). When making, a file that a
    // remover took away meanwhile is opened (or made) anew, a few times at
    // most, and the outcome is never Gone: a file that cannot be made (its
    // folder gone) or keeps going is Failed.
    Outcome lock(Mode mode, Missing missing = Missing::Gone);
    // As lock(mode), for a sweep that comes on a name it did not make: the
    // name is looked at before anything is opened, and only a regular file
    // of the user's is opened. Anything else is never opened: Failed, after
    // an ERROR line that says what it is ("a link", "not a regular file",
    // "a file of another user"). The open that follows, which never waits
    // nor follows a link, must lead to the very file looked at: else Gone,
    // as for a file replaced before the lock.
    Outcome lockFound(Mode mode);
    // Lets go of the lock; the file stays open.
    void unlock();
    // Under the exclusive lock, while the name still leads to the file:
    // removes the name, and true. False, changing nothing, otherwise. The
    // lock stays held until the object goes. A file that carries locks of
    // other ranges goes only once their holder holds them all exclusive
    // (the caller's to see to).
    bool removeName();

    // The descriptor of the file that its maker handed over (the
    // constructor with a file), else -1: for a holder that reads or writes
    // the very file it locked (a part file). It stays this object's; no
    // lock is held on it, so a copy of it (a dup, a child's) holds none.
    int descriptor() const { return m_made.get(); }
    // True while the lock is held in that mode.
    bool holds(Mode mode) const { return m_held == mode; }
    // The text of the ERROR line of the last Failed outcome, for a caller
    // that says later, elsewhere, why it goes on without the lock; empty
    // before any.
    const std::string& failure() const { return m_failure; }

    // Seams for tests, null in the product. failForTests is called before
    // each try of a lock; a non-zero result is the error that the try then
    // fails with. stepDoneForTests is called after each change that the
    // protocol makes ("lock file made", "locked", "lock file removed").
    static std::atomic<int (*)()> failForTests;
    static std::atomic<void (*)(const char* step)> stepDoneForTests;

private:
    // Opens (or makes) the file; none once it is open, else the outcome.
    std::optional<Outcome> openFile(Missing missing);
    // Makes the file at the name, 0600: 0, or the errno of the step that
    // failed (EEXIST when another made it first).
    int makeFile();
    Outcome tryLock(Mode mode);
    // The name no longer leads to the file: closes it, letting go of its
    // lock.
    Outcome gone();
    // The ERROR line of a step that failed; lets go of any lock.
    Outcome fail(const char* method, const char* what, const char* reason);
    bool named() const;

    int m_folder = -1;
    std::string m_name;
    String m_path;
    Range m_range = wholeFile;
    // The maker's descriptor, for a file handed over.
    Descriptor m_made;
    // The file that the name must lead to at the open: the one its maker
    // handed over, or the one lockFound looked at.
    std::optional<FileIdentity> m_identity;
    LockDescriptor m_file;
    // The mode of the lock held; none when none is.
    std::optional<Mode> m_held;
    std::string m_failure;
};

}  // namespace z2iveroded
