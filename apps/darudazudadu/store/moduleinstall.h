// One run's module from its fetch to its load. The archive is fetched into
// the sub-client's folder (ModuleFiles) and held open on the bytes whose MD5
// the fetch took (DownloadManager::fetchFromConfig), and those very bytes
// are unpacked into a staging folder of the run's own beside the module's
// digest folder, whatever another client does to the archive's path
// meanwhile. The module is checked there, and only once its signature holds
// are the modules of the archive whose signatures hold (the one asked for
// and every other, each with its signature) put in place as the digest
// folder (DigestFolder), while all else that the archive held goes with the
// staging folder. So a digest folder holds every module of the archive
// whose signature check passed, unpacked from an archive of the digest that
// names the folder: the configured md5, or, for a configuration without
// one, the MD5 of the bytes the run downloaded (a folder that no
// configuration names, so that no run takes a module that another
// gateway's run left for an empty md5). Two gateways that name two modules
// of one archive both find theirs in the one folder. Nothing of a run that
// did not load its module stays for a later run to reuse or to unpack into,
// unless another client uses it. Other clients share the digest folders: a
// run uses a module that another put in place as it stands, and holds the
// folder of the module it checks and loads for as long as the object lives
// (storelock.h).
#pragma once

#include "apps/darudazudadu/clientconfiguration.h"
#include "apps/darudazudadu/store/digestfolder.h"
#include "apps/darudazudadu/downloadManager.h"
#include "apps/darudazudadu/store/heldtemporary.h"
#include "apps/darudazudadu/store/modulefiles.h"
#include "libs/base/stoptoken.h"
#include "libs/base/string.h"

#include <functional>
#include <memory>
#include <optional>

namespace z2iveroded {
namespace detail {

// One run's module, and the guard of what the run puts on disk for it: the
// archive it downloaded, the staging folder it unpacks into and, once the
// module passed its check, the digest folder it was put in place as. Unless
// the run reports the module loaded, the destructor removes all of that,
// whatever way the run leaves (a refused name, a failed download or
// certificate step, an exception, a stop): the archive only when this run
// downloaded it and only while its path still names the file it
// downloaded (told on the descriptor it holds; a file only, never a
// folder), the staging folder with all it holds, the digest folder only
// while no other client holds it. An archive found in place with the
// configured md5 is not the run's: it stays, whatever the run's end, and so
// does a module found present, unless its check fails. The entry and the
// files must outlive the object; client thread.
class ModuleInstall {
public:
    // Nothing is fetched yet. A refused name throws as ModuleFiles does.
    ModuleInstall(const ModuleFiles& files, const Dll& entry);
    ~ModuleInstall();
    ModuleInstall(const ModuleInstall&) = delete;
    ModuleInstall& operator=(const ModuleInstall&) = delete;

    // The fetch step. Modules not downloaded: two TRACE lines ("Not
    // downloading dll according to configuration", "Using <path> as dll"),
    // nothing fetched. Otherwise the staging folders and part files in
    // directory() that no run holds any more go first (removeUnheld). With
    // a configured md5, a module or ".sig" in the digest folder that is no
    // regular file of the user's is named in an ERROR line (refusalText)
    // and taken as missing; the module and its ".sig" both present: the
    // TRACE line "<path> and <path>.sig are already present.", nothing
    // fetched, and the folder is held from then on (under the use lock
    // alone; while another client changes the folder, they are taken as
    // missing). Otherwise the archive is fetched into directory() (reused
    // when its MD5 matches) and unpacked from the descriptor it was checked
    // on into a staging folder (0700, held by this run) beside the digest
    // folder, all taking the stop token and ending once it is stopped;
    // without a configured md5, the digest folder is the one of the bytes
    // fetched. A fetch that failed (not stopped) throws EFile after its
    // ERROR line; a failed unpacking only logs: the check step then fails.
    // EFile when a directory cannot be created.
    void fetch(DownloadManager& downloads, const StopToken& stop);
    // The check step: the TRACE line "Load macosx module", then the module
    // path once the module there has passed its signature check. A module
    // this run unpacked is checked in its staging folder; then it and every
    // other module of the archive that passes the check, each with its
    // ".sig", take the digest folder's place, replacing what lay there
    // without the module (when that fails, after an ERROR line, EFile),
    // unless another client has put the module in place meanwhile, and the
    // staging folder goes with everything else the archive held (a TRACE
    // line "Dropped <n> other entries of the module's archive"). A module
    // that another client put in place is checked where it lies, the folder
    // held under the use lock alone, whoever holds the install lock. While
    // another client holds what the run needs (the install lock to put its
    // folder in place, or the use lock while it changes the folder), the
    // run waits (DigestFolder::install), a minute at most, calling waiting
    // as it begins. A module neither found nor unpacked is checked where it
    // lies, held when another client has put it there since; unheld, it is
    // not used (EFile, unless the check fails first). A module that fails
    // its check is not used: EBadSignature, after which the guard removes
    // the module's folder when modules are downloaded. String::null when
    // the stop came while the run waited for another client.
    String checkedPath(const StopToken& stop, const std::function<void()>& waiting);
    // The module at checkedPath() has been loaded: what this run put on
    // disk for it stays.
    void loaded();

private:
    // A new staging folder beside the digest folder, held by this run; null
    // after an ERROR line when it cannot be made.
    std::unique_ptr<HeldTemporary> stagingFolder() const;
    // Removes the staging folder (an ERROR line when that fails), which the
    // run then no longer holds.
    void dropStaging();
    // Removes the archive this run downloaded while its path still names
    // it (an ERROR line when that fails).
    void dropArchive();
    // Where the archive is unpacked in the staging folder.
    String unpacked() const;
    // With a configured md5: the ERROR line of each of the module and its
    // signature that lies in the digest folder and is no regular file of
    // the user's.
    void reportOtherThanFiles() const;
    // Moves the checked modules and their signatures into a folder of their
    // own and puts that in place as the digest folder (or keeps the module
    // that another client has put there), then removes the staging folder.
    DigestFolder::Install install(const StopToken& stop, const std::function<void()>& waiting);
    // Moves the module and its signature from the archive's folder into
    // the folder verified; false when that fails.
    static bool moveModule(const String& archive, const String& verified, const String& name);

    const ModuleFiles& m_files;
    const Dll& m_entry;
    const PlainName m_pattern;
    // In the digest folder once that is known.
    String m_module;
    // Known at construction with a configured md5, else once the archive
    // is fetched; none when modules are not downloaded.
    std::optional<DigestFolder> m_digest;
    // The archive this run fetched, open on the bytes it checked; not
    // fetched when it fetched none.
    DownloadManager::FetchedFile m_archive;
    // The staging folder while the module lies in it.
    std::unique_ptr<HeldTemporary> m_staging;
    bool m_loaded = false;
};

}  // namespace detail
}  // namespace z2iveroded
