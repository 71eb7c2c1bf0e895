// A digest folder as one run holds it (storelock.h gives the rules). The
// lock file beside the folder (its path and lockSuffix) carries two locks:
// - the install lock, on its first byte: taken exclusive for one change of
//   the folder (a folder put in place, replacing what lay there, or one
//   moved away to be removed), never longer, and only for a change: a run
//   that finds its module in place never takes it;
// - the use lock, on its second byte: taken shared by each run that uses
//   the module there, for as long as the run holds the folder. Every way in
//   which a run holds the folder holds it, taken before the run looks at
//   what lies there (or puts its own there). It never keeps another client
//   from replacing or removing the folder (a folder is only ever renamed
//   away and then removed, which a loaded module survives); it keeps a run
//   from removing a folder that it put in place but did not load, and the
//   lock file from going. Only a remover holds it exclusive, under the
//   install lock, and lets go of it first.
// A client of the previous layout locks the whole file instead: shared for
// its run's life, exclusive while it changes the folder. Its shared lock
// keeps this run from changing the folder, never from using it; its
// exclusive lock keeps it from both. A run waits, bounded, only while
// another client holds what it needs (the install lock to install, or the
// use lock exclusive), and for nothing else.
// A folder, once in place, never changes: it is replaced whole. A run
// removes a folder only under the install lock, and only while the folder
// at the path is the one the run held (by identity): one whose module
// failed its check, whoever else runs from it, and one that the run put in
// place and did not load, while nobody uses it. When a lock step fails for
// another reason than another's hold (after its ERROR line), the run goes
// on without the locks: it uses the module, and removes nothing, the lock
// file least of all (another client may hold it). One thread uses an
// object.
#pragma once

#include "apps/darudazudadu/store/heldtemporary.h"
#include "apps/darudazudadu/store/storelock.h"
#include "libs/base/fileidentity.h"
#include "libs/base/lockfile.h"
#include "libs/base/stoptoken.h"
#include "libs/base/string.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace z2iveroded {
namespace detail {

class DigestFolder {
public:
    enum class Install {
        // This run's folder is in place.
        Ours,
        // The module was present, put in place by another client since this
        // run looked: the run holds it as it stands.
        Present,
        // The stop came while the run waited for another client.
        Stopped,
        // The folder could not be put in place, after an ERROR line.
        Failed,
    };

    // How a run waits for another client's hold of what it needs: limitMs
    // at most, then it fails; begun is called once, as the wait begins.
    struct Wait {
        std::uint64_t limitMs;
        std::function<void()> begun;
    };

    // folder: the digest folder's path; module: the path of the module in
    // it. Nothing is opened yet.
    DigestFolder(const String& folder, const String& module);
    // Lets go of the folder, removing first what is to go (see above): the
    // folder, when its module failed its check or the run put it in place
    // and did not load it, and the lock file when no folder is left and
    // nobody holds it.
    ~DigestFolder();
    DigestFolder(const DigestFolder&) = delete;
    DigestFolder& operator=(const DigestFolder&) = delete;

    const String& path() const { return m_folder; }

    // True once the run holds the folder under the use lock (or goes on
    // without the lock) with the module and its signature in it, at once
    // when it holds it already; false, holding nothing, when they are not
    // there or another client holds the use lock exclusive (it is changing
    // the folder). Takes no install lock; never waits.
    bool holdPresent();
    // Holds the folder as holdPresent does when the module is present (or
    // once another client has put it there), whatever holds the install
    // lock; else puts the folder staged (a folder on the same file system,
    // holding the checked modules and their signatures) in place under the
    // install lock, replacing whatever lies there without the module, the
    // use lock taken first. In both cases the run then holds the folder.
    // While another client holds what the run needs (the install lock, or
    // the use lock exclusive), waits as wait says, looking again for the
    // module at each try, after the TRACE line "Waiting for another
    // client's install of <folder>", and ends at once on the stop. Without
    // the lock, it puts the folder in place only where nothing lies.
    Install install(const String& staged, const StopToken& stop, const Wait& wait);

    // The module in the folder held failed its check.
    void failedCheck();
    // The module in the folder held is loaded.
    void loaded();

private:
    // Why the run holds the folder, and so what it may remove.
    enum class Hold {
        // It does not: it removes nothing.
        Nothing,
        // It uses the folder as it stands.
        Present,
        // It put the folder in place: it goes unless its module was loaded.
        Installed,
        // Its module failed its check: it goes.
        Failing,
    };

    bool present() const;
    // Takes the lock in the mode without waiting; once a lock step has
    // failed, the run holds nothing and goes on without locks.
    LockFile::Outcome lock(LockFile& which, LockFile::Mode mode);
    // Holds the folder as it stands now, so, under the use lock.
    void holding(Hold hold);
    // One try of install: none while another client holds what it needs.
    std::optional<Install> tryInstall(const String& staged);
    // Under the install lock: none while another holds the use lock.
    std::optional<Install> installLocked(const String& staged);
    Install installUnlocked(const String& staged);
    // Renames staged to the folder's path; what lay there goes into a
    // temporary of the run's own first (only under the install lock).
    bool place(const String& staged);
    // Moves the folder at the path into m_away.
    bool moveAway();
    // Removes what was moved away (an ERROR line when that fails).
    void dropAway();
    // Lets go, removing first what is to go (see the destructor), of the
    // use lock before the install lock.
    void release();

    const String m_folder;
    const String m_module;
    const String m_lockPath;
    LockFile m_install;
    LockFile m_use;
    bool m_lockFailed = false;
    Hold m_hold = Hold::Nothing;
    // The folder as the run held it: none when nothing was there.
    std::optional<FileIdentity> m_identity;
    // What the run moved away, until it is removed.
    std::unique_ptr<HeldTemporary> m_away;
};

}  // namespace detail
}  // namespace z2iveroded
