// Who owns what in the module store, and how a run knows it. Several
// clients (two of two URLs, say) share one data folder, which may live on
// NFS, and the gateway a client talks to may be anyone's:
// - A temporary (a download's part file, an unpacking's staging folder:
//   HeldTemporary) is its maker's while the maker holds its lock, taken
//   exclusive right after making it. Another run removes it only once it
//   holds that lock itself, which happens once the maker has gone (killed,
//   crashed) without removing it.
// - A digest folder (DigestFolder) is put in place, replaced or removed
//   only under the install lock of the lock file beside it (its name and
//   lockSuffix), held exclusive for that one change and taken for nothing
//   else. A run that uses the module in it holds the file's use lock
//   shared for its life, on every way it came to hold the folder, and only
//   that lock when it found the module in place. The use lock keeps nobody
//   from replacing a folder that fails its check or lacks a module: a
//   folder in place never changes, it is renamed away whole and removed
//   from there, which a loaded module survives. So a run waits only for
//   another's change of the folder, never for another client's life.
// - The lock file is a stored format: a client of the previous layout,
//   which locks the whole file (shared for its run's life, exclusive for a
//   change), runs beside this one on the same data folder. Its shared lock
//   keeps a run of this layout from changing the folder (the run waits,
//   bounded), never from using it; its exclusive lock keeps it from both.
// - Every lock is a LockFile (libs/base/lockfile.h): whoever takes one
//   checks afterwards that the name still leads to the file it locked, and
//   a lock file goes only under its own exclusive lock, when it guards
//   nothing.
// - What a run removes (what it put in place itself, a module that failed
//   its check, a killed run's temporary whose lock it holds) it knows by
//   identity (FileIdentity: device and inode), never by its path alone.
// - A lock that fails for another reason than another's hold (ENOLCK, say)
//   is logged, and the run goes on without it: it uses what it made or
//   found, and removes nothing that others may hold (nor the lock file).
// - A name from the gateway is never one that the store makes for itself
//   (isStoreName), so that nothing of the gateway's is taken for a
//   temporary or a lock file.
#pragma once

#include "libs/base/stoptoken.h"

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

// Between two tries of a lock that another holds: waits a little longer
// with each attempt (counted from 0), at most 50 ms, and false at once once
// the stop came.
bool pauseBetweenTries(const StopToken& stop, unsigned attempt);

// A seam for tests, null in the product: called after each step by which
// the store changes the disk (a temporary made, moved or removed, a folder
// put in place or removed), with the step's name. The lock steps come
// through LockFile::stepDoneForTests.
extern std::atomic<void (*)(const char* step)> storeStepDoneForTests;

// Tells storeStepDoneForTests, when set, that the step is done.
void storeStep(const char* step);

}  // namespace detail
}  // namespace z2iveroded
