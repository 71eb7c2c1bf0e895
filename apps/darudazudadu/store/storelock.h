// Who owns what in the module store, and how a run knows it. Several
// clients (two of two URLs, say) share one data folder, which may live on
// NFS, and the gateway a client talks to may be anyone's:
// - A temporary (a download's part file, an unpacking's staging folder:
//   HeldTemporary) is its maker's while the maker holds its lock, taken
//   exclusive right after making it. Another run removes it only once it
//   holds that lock itself, which happens once the maker has gone (killed,
//   crashed) without removing it.
// - A digest folder (DigestFolder) is installed, replaced or removed only
//   under the exclusive lock of the lock file beside it (its name and
//   lockSuffix); a run that uses the module in it holds that lock shared
//   for its life. The lock file goes only under its own exclusive lock, when
//   it guards nothing; whoever takes a lock checks afterwards that the name
//   still leads to the file it locked.
// - What a run removes (what it put in place itself, a module that failed
//   its check, a killed run's temporary whose lock it holds) it knows by
//   identity (FileIdentity: device and inode), never by its path alone.
// - A name from the gateway is never one that the store makes for itself
//   (isStoreName), so that nothing of the gateway's is taken for a
//   temporary or a lock file.
//
// Every lock is an open file description lock (fcntl F_OFD_SETLK) on a
// regular file open for reading and writing, kept on one descriptor for the
// lock's whole life: it holds on NFS as locally, the close of another
// descriptor of the file does not drop it, and no folder is ever locked. A
// lock that fails for another reason than another's hold (ENOLCK, say) is
// logged, and the step goes on without it.
#pragma once

#include "libs/base/descriptor.h"
#include "libs/base/fileidentity.h"
#include "libs/base/stoptoken.h"
#include "libs/base/string.h"

#include <atomic>
#include <string>

namespace z2iveroded {
namespace detail {

// The purposes of the client's temporaries, which their names carry.
constexpr const char* downloadPurpose = "part";
constexpr const char* stagingPurpose = "unpack";
// The lock file of a digest folder is named after it, with this suffix.
constexpr const char* lockSuffix = ".lock";

// True for a name that a temporary of the purpose is made under, in any
// folder: "<anything>.<purpose>." and six letters or digits.
bool isTemporaryName(const std::string& name, const char* purpose);
// True for a name that the store makes for itself: a temporary's, of either
// purpose, a lock file's ("<anything>.lock"), or one of its folders' (the
// certificates' folder, or a digest folder's prefix and anything after it:
// storenames.h), these in any case.
bool isStoreName(const std::string& name);

// A lock on one regular file, on the descriptor it keeps. One thread uses
// an object; a move hands the file and its lock over.
class StoreLock {
public:
    enum class Mode { Shared, Exclusive };
    enum class Outcome {
        Locked,
        // Another open file description holds a lock that conflicts.
        Held,
        // Any other failure, after an ERROR line that names it.
        Failed,
    };

    // No file.
    StoreLock() = default;
    // Locks on file, a regular file open for reading and writing; path
    // names it in the log.
    StoreLock(Descriptor file, const String& path);

    // The regular file name of the folder open as folder (AT_FDCWD: name is
    // a path), open for reading and writing, never through a link nor
    // waiting on a FIFO. When made is given, a missing file is made (0600),
    // and made tells whether this call made it. No file when it cannot be
    // opened or is no regular file (errno then says why: EINVAL for the
    // latter).
    static StoreLock open(int folder, const std::string& name, const String& path, bool* made = nullptr);

    bool valid() const { return m_file.valid(); }
    int descriptor() const { return m_file.get(); }

    // Takes the lock in that mode, or changes the mode of the one held,
    // without waiting. A lock held stays as it was unless the outcome is
    // Locked.
    Outcome tryLock(Mode mode);
    // Lets go of the lock; the file stays open.
    void unlock();
    // Closes the file: its lock goes with it.
    void close() { m_file.close(); }

    // Between two tries of a lock that another holds: waits a little
    // longer with each attempt (counted from 0), at most 50 ms, and false
    // at once once the stop came.
    static bool pause(const StopToken& stop, unsigned attempt);

private:
    Descriptor m_file;
    String m_path;
};

// The ERROR line of a lock step that failed (class "StoreLock"): what, ": "
// and the system's text for the error.
void logLockError(const char* method, const String& what, int error);

// Seams for tests, null in the product. storeLockFails is called before each
// try of a lock; a non-zero result is the error that the try then fails
// with. storeStepDone is called after each step by which the store changes
// the disk (a temporary or a lock file made, a file locked, moved or
// removed), with the step's name.
extern std::atomic<int (*)()> storeLockFails;
extern std::atomic<void (*)(const char* step)> storeStepDone;

// Tells storeStepDone, when set, that the step is done.
void storeStep(const char* step);

}  // namespace detail
}  // namespace z2iveroded
