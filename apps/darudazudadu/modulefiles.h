// Where a sub-client keeps its module, and one run's way from the module's
// archive to its load. The archive is downloaded into the sub-client's
// folder under the user data directory and unpacked into a staging folder
// of its own beside the module's digest folder; the module is checked
// there, and only once its signature holds are the module and its
// signature moved into place as the digest folder, while all else that the
// archive held goes with the staging folder. So what lies in the digest
// folder has passed its signature check, and nothing of a run that did not
// load its module stays for a later run to reuse or to unpack into. The
// staging folders and the downloads' part files are held by their run
// (HeldTemporary): what a run killed on the way left, a later one removes.
#pragma once

#include "apps/darudazudadu/clientconfiguration.h"
#include "apps/darudazudadu/downloadManager.h"
#include "apps/darudazudadu/heldtemporary.h"
#include "libs/base/stoptoken.h"
#include "libs/base/string.h"

#include <memory>

namespace z2iveroded {
namespace detail {

// A name from the gateway that becomes one component of a path: unless it
// is a plain name (DownloadManager::isPlainFileName), an ERROR line in the
// name of logClass (method "getDllPath"), then EClientConfiguration.
void requirePlainName(const char* logClass, const String& name);

// Where a sub-client keeps its module: a folder under the user data
// directory (directory() is data directory + "/" + folder), and inside it,
// when modules are downloaded, one folder per archive digest named
// digestPrefix + "md5". Its state is fixed at construction; client thread.
class ModuleFiles {
public:
    // logClass names the sub-client in the log lines of the module's steps;
    // download: modules are fetched (else taken from directory()).
    ModuleFiles(const char* logClass, const char* folder, const char* digestPrefix, bool download);

    const String& directory() const { return m_directory; }
    const char* logClass() const { return m_logClass; }
    bool downloads() const { return m_download; }
    // directory() + "/" + digestPrefix + md5 + "/" + pattern, or without the
    // digest folder when modules are not downloaded. A "pattern" or "md5"
    // that would lead out of its folder is refused (requirePlainName).
    String modulePath(const Dll& entry) const;
    // directory() + "/" + digestPrefix + md5, refused as above.
    String digestFolder(const Dll& entry) const;

private:
    const char* m_logClass;
    const char* m_digestPrefix;
    bool m_download;
    String m_directory;
};

// One run's module from its fetch to its load, and the guard of what the
// run puts on disk for it: the archive, the fresh folder it is unpacked
// into and, once the module passed its check, the digest folder it was
// moved to. Unless the run reports the module loaded, the destructor
// removes all of that, whatever way the run leaves (a refused name, a
// failed download or certificate step, an exception, a stop), together with
// the unverified leftover of an earlier run at the digest folder; it does so
// with removeTree (read-only folders included, never through a link). A
// module found already present is not the run's: it stays unless its check
// fails. The entry and the files must outlive the object; client thread.
class ModuleInstall {
public:
    // Nothing is fetched yet. A refused name throws as modulePath does.
    ModuleInstall(const ModuleFiles& files, const Dll& entry);
    ~ModuleInstall();
    ModuleInstall(const ModuleInstall&) = delete;
    ModuleInstall& operator=(const ModuleInstall&) = delete;

    // The fetch step. Modules not downloaded: two TRACE lines ("Not
    // downloading dll according to configuration", "Using <path> as dll"),
    // nothing fetched. Otherwise the staging folders and part files in
    // directory() that no run holds any more go first (removeUnheld). The
    // module and its ".sig" both present: the TRACE line "<path> and
    // <path>.sig are already present.", nothing fetched. Otherwise the
    // archive is downloaded into directory() (or reused when its MD5
    // matches) and unpacked into a staging folder (0700, held by this run)
    // beside the digest folder, both taking the stop token and ending once
    // it is stopped. A download that failed (not stopped) throws EFile
    // after its ERROR line; a failed unpacking only logs: the check step
    // then fails. EFile when a directory cannot be created.
    void fetch(DownloadManager& downloads, const StopToken& stop);
    // The check step: the TRACE line "Load macosx module", then the module
    // path once the module there has passed its signature check. A module
    // this run unpacked is checked in its staging folder; then the module
    // and its ".sig" alone take the digest folder's place, replacing what
    // lay there (when that fails, an ERROR line and EFile), and the staging
    // folder goes with everything else the archive held (a TRACE line
    // "Dropped <n> other entries of the module's archive"). A module that
    // fails its check is not used: EBadSignature, after which the guard
    // removes the module's folder when modules are downloaded.
    String checkedPath();
    // The module at checkedPath() has been loaded: what this run put on
    // disk for it stays.
    void loaded() { m_loaded = true; }

private:
    // A new staging folder beside the digest folder, held by this run; null
    // after an ERROR line when it cannot be made.
    std::unique_ptr<HeldTemporary> stagingFolder() const;
    // Moves the verified module and its signature to the digest folder, and
    // removes the staging folder.
    void install();

    const ModuleFiles& m_files;
    const Dll& m_entry;
    const String m_module;
    // Null when modules are not downloaded.
    const String m_digestFolder;
    // The archive this run fetched; null when it fetched none.
    String m_archive;
    // The staging folder while the module lies in it.
    std::unique_ptr<HeldTemporary> m_staging;
    // What lies at the digest folder is unverified or this run's.
    bool m_ownsDigestFolder = false;
    bool m_loaded = false;
};

}  // namespace detail
}  // namespace z2iveroded
