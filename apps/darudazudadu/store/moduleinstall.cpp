#include "apps/darudazudadu/store/moduleinstall.h"

#include "apps/darudazudadu/client.h"
#include "apps/darudazudadu/store/removetree.h"
#include "libs/base/descriptor.h"
#include "libs/base/file.h"
#include "libs/base/fileidentity.h"
#include "libs/base/folderwalk.h"
#include "libs/base/log.h"
#include "libs/base/regularfile.h"
#include "libs/zlib/zip_wrapper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace z2iveroded {
namespace detail {

namespace {

// In the staging folder: what the archive holds, and the folder that takes
// the digest folder's place.
constexpr const char* archiveFolder = "/archive";
constexpr const char* moduleFolder = "/module";
// How long a run waits for another client's change of the folder (each one
// is a few renames), or for a client of the whole-file layout that runs
// from a folder this run must replace.
constexpr std::uint64_t installWaitMs = 60000;

// The names in the archive's folder of a module with a signature beside it,
// each a regular file of the user's.
std::vector<String> signedNames(const String& archive)
{
    std::vector<String> found;
    const Descriptor folder(::open(archive.str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    for (const std::string& entry : FolderWalk(folder.get()).names()) {
        const String path = archive + "/" + copy(entry.c_str());
        if (regularFileKind(path, Links::Refuse, Owner::User) == FileKind::Regular &&
            regularFileKind(path + ".sig", Links::Refuse, Owner::User) == FileKind::Regular) {
            found.push_back(copy(entry.c_str()));
        }
    }
    return found;
}

// The module passes the signature check (whose ERROR lines say why not).
bool passesCheck(const String& module)
{
    try {
        DarudaZudadu::verifyDllSignature(module, module + ".sig");
        return true;
    } catch (const EBadSignature&) {
        return false;
    }
}

}  // namespace

ModuleInstall::ModuleInstall(const ModuleFiles& files, const Dll& entry)
    : m_files(files), m_entry(entry), m_pattern(files.pattern(entry)), m_module(files.modulePath(entry))
{
    if (files.downloads() && !entry.m_md5.empty()) {
        m_digest.emplace(files.digestFolder(entry), m_module);
    }
}

ModuleInstall::~ModuleInstall()
{
    if (m_loaded) {
        return;
    }
    if (m_staging) {
        dropStaging();
    }
    if (m_archive.downloaded) {
        dropArchive();
    }
}

void ModuleInstall::loaded()
{
    m_loaded = true;
    if (m_digest) {
        m_digest->loaded();
    }
}

void ModuleInstall::fetch(DownloadManager& downloads, const StopToken& stop)
{
    const char* const logClass = m_files.logClass();
    if (!m_files.downloads()) {
        log(LOG_TRACE, logClass, "downloadDll", "Not downloading dll according to configuration");
        log(LOG_TRACE, logClass, "downloadDll", "Using " + m_module + " as dll");
        return;
    }
    // What runs killed on the way left: never what a client running now
    // still holds.
    removeUnheld(m_files.directory(), {stagingPurpose, downloadPurpose});
    if (m_digest) {
        reportOtherThanFiles();
        if (m_digest->holdPresent()) {
            log(LOG_TRACE, logClass, "downloadDll", m_module + " and " + m_module + ".sig are already present.");
            return;
        }
    }
    if (stop.stopped()) {
        return;
    }
    m_archive = downloads.fetchFromConfig(m_entry, m_files.directory(), stop);
    if (!m_archive.fetched()) {
        // The run ends on the fetch's own error, not on an archive or a
        // signature that were never there; a stopped one ends quietly.
        if (!stop.stopped()) {
            throw EFile("EFile", __FILE__, __LINE__);
        }
        return;
    }
    if (!m_digest) {
        // Named after the bytes this run fetched: the module it installs or
        // finds there came from those bytes, never from what another
        // gateway served without an md5.
        const String folder = m_files.digestFolderOf(m_archive.md5);
        m_module = folder + "/" + m_pattern.text();
        m_digest.emplace(folder, m_module);
    }
    m_staging = stagingFolder();
    // A failed unpacking leaves the module or its signature missing, which
    // the check step reports.
    if (m_staging) {
        zlib::detail::unzip(m_archive.file.get(), m_archive.path, unpacked(), stop,
                            [] { storeStep("archive entry written"); });
    }
}

String ModuleInstall::checkedPath(const StopToken& stop, const std::function<void()>& waiting)
{
    log(LOG_TRACE, m_files.logClass(), "loadDll", "Load macosx module");
    if (m_staging) {
        const String module = unpacked() + "/" + m_pattern.text();
        DarudaZudadu::verifyDllSignature(module, module + ".sig");
        const DigestFolder::Install installed = install(stop, waiting);
        if (installed != DigestFolder::Install::Present) {
            return installed == DigestFolder::Install::Ours ? m_module : String::null;
        }
    } else if (m_digest && !m_digest->holdPresent()) {
        // Neither found at the fetch nor unpacked, nor put there by another
        // client since: the check says what is missing, and a module that it
        // finds there all the same is not held, so not used.
        DarudaZudadu::verifyDllSignature(m_module, m_module + ".sig");
        throw EFile("EFile", __FILE__, __LINE__);
    }
    try {
        DarudaZudadu::verifyDllSignature(m_module, m_module + ".sig");
    } catch (const EBadSignature&) {
        if (m_digest) {
            m_digest->failedCheck();
        }
        throw;
    }
    return m_module;
}

std::unique_ptr<HeldTemporary> ModuleInstall::stagingFolder() const
{
    std::unique_ptr<HeldTemporary> folder(
        new HeldTemporary(m_digest->path(), stagingPurpose, HeldTemporary::Kind::Folder));
    if (!folder->made()) {
        log(LOG_ERROR, m_files.logClass(), "downloadDll",
            "Cannot create folder " + HeldTemporary::pattern(m_digest->path(), stagingPurpose));
        folder.reset();
    }
    return folder;
}

void ModuleInstall::dropStaging()
{
    // While the run still holds it.
    if (!m_staging->remove()) {
        log(LOG_ERROR, m_files.logClass(), "downloadDll", "Cannot remove " + m_staging->path());
    }
    m_staging.reset();
}

void ModuleInstall::dropArchive()
{
    // Another client may have put its own archive at the path since.
    const Descriptor folder(::open(m_files.directory().str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Downloaded: its name was plain.
    const char* const name = m_entry.m_filename.plain()->text().str();
    if (folder.valid() && isEntry(m_archive.file.get(), folder.get(), name) && ::unlinkat(folder.get(), name, 0) != 0 &&
        errno != ENOENT) {
        log(LOG_ERROR, m_files.logClass(), "downloadDll", "Cannot remove " + m_archive.path);
    }
}

void ModuleInstall::reportOtherThanFiles() const
{
    for (const String& path : {m_module, String(m_module + ".sig")}) {
        const String refused = refusalText(path, regularFileKind(path, Links::Refuse, Owner::User));
        if (!refused.empty()) {
            log(LOG_ERROR, m_files.logClass(), "downloadDll", refused);
        }
    }
}

String ModuleInstall::unpacked() const
{
    return m_staging->path() + archiveFolder;
}

DigestFolder::Install ModuleInstall::install(const StopToken& stop, const std::function<void()>& waiting)
{
    const String staged = unpacked();
    // The modules go into a folder of their own, which takes the digest
    // folder's place whole: rename replaces only an empty folder, and
    // neither it nor removeTree follows a link there.
    const String verified = m_staging->path() + moduleFolder;
    bool moved = ::mkdir(verified.str(), 0700) == 0 && moveModule(staged, verified, m_pattern.text());
    // The folder holds all that its name, the archive's digest, promises:
    // every module of the archive that passes the check.
    for (const String& other : signedNames(staged)) {
        if (moved && passesCheck(staged + "/" + other)) {
            moved = moveModule(staged, verified, other);
        }
    }
    // All else the archive held was never verified: it goes.
    std::size_t dropped = 0;
    if (!removeTree(staged, &dropped)) {
        log(LOG_ERROR, m_files.logClass(), "downloadDll", "Cannot remove " + staged);
    }
    storeStep("archive folder removed");
    log(LOG_TRACE, m_files.logClass(), "loadDll",
        "Dropped " + toString(static_cast<unsigned long>(dropped)) + " other entries of the module's archive");
    if (!moved) {
        log(LOG_ERROR, m_files.logClass(), "loadDll", "Cannot move " + staged + " to " + verified);
        throw EFile("EFile", __FILE__, __LINE__);
    }
    const DigestFolder::Install installed = m_digest->install(verified, stop, {installWaitMs, waiting});
    if (installed == DigestFolder::Install::Failed) {
        throw EFile("EFile", __FILE__, __LINE__);
    }
    dropStaging();
    return installed;
}

bool ModuleInstall::moveModule(const String& archive, const String& verified, const String& name)
{
    for (const String& file : {name, String(name + ".sig")}) {
        if (std::rename(String(archive + "/" + file).str(), String(verified + "/" + file).str()) != 0) {
            return false;
        }
        storeStep("module file moved");
    }
    return true;
}

}  // namespace detail
}  // namespace z2iveroded
