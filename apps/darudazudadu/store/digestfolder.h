// A digest folder as one run holds it (storelock.h gives the rules): the
// lock file beside the folder (its path and lockSuffix) is taken exclusive
// to put a module in place or to remove one, and shared while the run
// checks and uses the module there. Another client may install, use or
// remove the same folder at any moment; a run removes only what it
// installed itself, or found failing its check, known by identity, and only
// while no other client holds the folder. When a lock step fails for
// another reason than another's hold (after its ERROR line), the run goes
// on without the lock: it uses the module, and removes nothing, the lock
// file least of all (another client may hold it). One thread uses an
// object.
#pragma once

#include "apps/darudazudadu/store/storelock.h"
#include "libs/base/fileidentity.h"
#include "libs/base/lockfile.h"
#include "libs/base/stoptoken.h"
#include "libs/base/string.h"

#include <optional>

namespace z2iveroded {
namespace detail {

class DigestFolder {
public:
    enum class Install {
        // This run's folder is in place.
        Ours,
        // A module was present, put in place by another client since this
        // run looked: the run holds it as it stands.
        Present,
        // The stop came while another client held the folder.
        Stopped,
        // The folder could not be put in place.
        Failed,
    };

    // folder: the digest folder's path; module: the path of the module in
    // it. Nothing is opened yet.
    DigestFolder(const String& folder, const String& module);
    // Lets go of the folder. Before that, while no other client holds it:
    // what the run installed goes unless the module was loaded, and so does
    // a module that failed its check (both only when the folder still is
    // the one the run held), and the lock file goes when no folder is left.
    ~DigestFolder();
    DigestFolder(const DigestFolder&) = delete;
    DigestFolder& operator=(const DigestFolder&) = delete;

    const String& path() const { return m_folder; }

    // True once the run holds the folder shared (or goes on without the
    // lock) with the module and its signature in it; false, holding
    // nothing, when they are not there or the stop came while another
    // client held the folder exclusive.
    bool holdPresent(const StopToken& stop);
    // Holds the folder shared, whatever it holds (at once when the run holds
    // it already); false when the stop came first.
    bool hold(const StopToken& stop);
    // Puts the folder staged (a folder on the same file system, holding
    // the checked module and its signature) in place, replacing what lies
    // there, unless another client has put a module in place meanwhile; in
    // both cases the run then holds the folder shared. Waits while another
    // client holds the folder exclusive. Without the lock, it puts the
    // folder in place only where nothing lies.
    Install install(const String& staged, const StopToken& stop);

    // The module in the folder held failed its check.
    void failedCheck();
    // The module in the folder held is loaded.
    void loaded();

private:
    // What the run holds of the folder, and so what it may remove.
    enum class Hold {
        // Nothing: it removes nothing.
        Nothing,
        // The lock exclusive, to put a module in place: whatever lies at
        // the folder's path may go.
        Exclusive,
        // The lock shared, the folder used as it stands: as the run lets
        // go, the lock file goes when no folder is left.
        Shared,
        // The lock shared on the folder that this run put in place: it goes
        // as the run lets go, unless its module was loaded.
        SharedInstalled,
        // The lock shared on a folder whose module failed its check: it
        // goes as the run lets go.
        SharedFailing,
        // No lock: a lock step failed, and the run uses the module as it
        // stands, removing nothing.
        Unlocked,
    };

    bool present() const;
    // Takes the lock in the mode without waiting; once a lock step has
    // failed, the run holds nothing and goes on Unlocked.
    LockFile::Outcome lock(LockFile::Mode mode);
    // The folder is held as it stands now, so.
    void holding(Hold hold);
    // From the exclusive lock to the shared one, so.
    void share(Hold hold);
    Install installLocked(const String& staged);
    Install installUnlocked(const String& staged);
    // Removes what lies at the folder's path (only under the exclusive
    // lock), then renames staged there.
    bool place(const String& staged);
    // Lets go, removing first what is to go (see the destructor).
    void release();

    const String m_folder;
    const String m_module;
    const String m_lockPath;
    LockFile m_lock;
    Hold m_hold = Hold::Nothing;
    // The folder as the run held it: none when nothing was there.
    std::optional<FileIdentity> m_identity;
};

}  // namespace detail
}  // namespace z2iveroded
