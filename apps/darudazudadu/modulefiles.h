// Where a sub-client keeps its module, and one run's way from the module's
// archive to its load. The archive is downloaded into the sub-client's
// folder under the user data directory and unpacked into a fresh folder of
// its own beside the module's digest folder; the module is checked there,
// and only once its signature holds is that folder moved into place as the
// digest folder. So what lies at the module path has passed its signature
// check, and nothing of a run that did not load its module stays for a
// later run to reuse or to unpack into.
#pragma once

#include "apps/darudazudadu/clientconfiguration.h"
#include "apps/darudazudadu/downloadManager.h"
#include "libs/base/stoptoken.h"
#include "libs/base/string.h"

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
    // nothing fetched. The module and its ".sig" both present: the TRACE
    // line "<path> and <path>.sig are already present.", nothing fetched.
    // Otherwise the archive is downloaded into directory() (or reused when
    // its MD5 matches) and unpacked into a fresh folder (0700) beside the
    // digest folder, both taking the stop token and ending once it is
    // stopped. Failures only log: the check step then fails. EFile when a
    // directory cannot be created.
    void fetch(DownloadManager& downloads, const StopToken& stop);
    // The check step: the TRACE line "Load macosx module", then the module
    // path once the module there has passed its signature check. A module
    // this run unpacked is checked in its fresh folder, which then takes the
    // digest folder's place, replacing what lay there (when that fails, an
    // ERROR line and EFile). A module that fails its check is not used:
    // EBadSignature, after which the guard removes the module's folder when
    // modules are downloaded.
    String checkedPath();
    // The module at checkedPath() has been loaded: what this run put on
    // disk for it stays.
    void loaded() { m_loaded = true; }

private:
    // A new folder beside the digest folder (mkdtemp); null after an ERROR
    // line when it cannot be made.
    String freshFolder() const;
    // Moves the fresh folder to the digest folder.
    void install();

    const ModuleFiles& m_files;
    const Dll& m_entry;
    const String m_module;
    // Null when modules are not downloaded.
    const String m_digestFolder;
    // The archive this run fetched; null when it fetched none.
    String m_archive;
    // The fresh folder while the module lies in it.
    String m_unpacked;
    // What lies at the digest folder is unverified or this run's.
    bool m_ownsDigestFolder = false;
    bool m_loaded = false;
};

}  // namespace detail
}  // namespace z2iveroded
