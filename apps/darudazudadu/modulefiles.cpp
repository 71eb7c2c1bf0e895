#include "apps/darudazudadu/modulefiles.h"

#include "apps/darudazudadu/client.h"
#include "apps/darudazudadu/removetree.h"
#include "libs/base/file.h"
#include "libs/base/log.h"
#include "libs/zlib/zip_wrapper.h"

#include <cstdio>

namespace z2iveroded {
namespace detail {

void requirePlainName(const char* logClass, const String& name)
{
    if (!DownloadManager::isPlainFileName(name)) {
        log(LOG_ERROR, logClass, "getDllPath", String("Refusing name '") + name + "' from the gateway");
        throw EClientConfiguration("EClientConfiguration", __FILE__, __LINE__);
    }
}

ModuleFiles::ModuleFiles(const char* logClass, const char* folder, const char* digestPrefix, bool download)
    : m_logClass(logClass),
      m_digestPrefix(digestPrefix),
      m_download(download),
      m_directory(File::getUserApplicationDataDirectory() + "/" + folder)
{
}

String ModuleFiles::modulePath(const Dll& entry) const
{
    requirePlainName(m_logClass, entry.m_pattern);
    return (m_download ? digestFolder(entry) : m_directory) + "/" + entry.m_pattern;
}

String ModuleFiles::digestFolder(const Dll& entry) const
{
    const String folder = m_digestPrefix + entry.m_md5;
    requirePlainName(m_logClass, folder);
    return m_directory + "/" + folder;
}

ModuleInstall::ModuleInstall(const ModuleFiles& files, const Dll& entry)
    : m_files(files),
      m_entry(entry),
      m_module(files.modulePath(entry)),
      m_digestFolder(files.downloads() ? files.digestFolder(entry) : String())
{
}

ModuleInstall::~ModuleInstall()
{
    if (m_loaded) {
        return;
    }
    // The staging folder goes while the run still holds it.
    for (const String& path : {m_staging ? m_staging->path() : String(), m_archive,
                               m_ownsDigestFolder ? m_digestFolder : String()}) {
        if (!path.empty() && !removeTree(path)) {
            log(LOG_ERROR, m_files.logClass(), "downloadDll", "Cannot remove " + path);
        }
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
    const String signature = m_module + ".sig";
    if (File::exists(m_module) && File::exists(signature)) {
        log(LOG_TRACE, logClass, "downloadDll",
            m_module + " and " + signature + " are already present.");
        return;
    }
    // Whatever lies at the digest folder now is a part without the whole:
    // it goes, whatever becomes of this fetch.
    m_ownsDigestFolder = true;
    if (DownloadManager::isPlainFileName(m_entry.m_filename)) {
        m_archive = m_files.directory() + "/" + m_entry.m_filename;
    }
    const String archive = downloads.downloadFromConfig(m_entry, m_files.directory(), stop);
    if (archive.empty()) {
        // The run ends on the download's own error, not on an archive or a
        // signature that were never there; a stopped one ends quietly.
        if (!stop.stopped()) {
            throw EFile("EFile", __FILE__, __LINE__);
        }
        return;
    }
    m_staging = stagingFolder();
    // A failed unpacking leaves the module or its signature missing, which
    // the check step reports.
    if (m_staging) {
        zlib::Zip::unzip(archive, m_staging->path(), stop);
    }
}

String ModuleInstall::checkedPath()
{
    log(LOG_TRACE, m_files.logClass(), "loadDll", "Load macosx module");
    if (!m_staging) {
        try {
            DarudaZudadu::verifyDllSignature(m_module, m_module + ".sig");
        } catch (const EBadSignature&) {
            m_ownsDigestFolder = m_files.downloads();
            throw;
        }
        return m_module;
    }
    const String unpacked = m_staging->path() + "/" + m_entry.m_pattern;
    DarudaZudadu::verifyDllSignature(unpacked, unpacked + ".sig");
    install();
    return m_module;
}

std::unique_ptr<HeldTemporary> ModuleInstall::stagingFolder() const
{
    std::unique_ptr<HeldTemporary> folder(
        new HeldTemporary(m_digestFolder, stagingPurpose, HeldTemporary::Kind::Folder));
    if (!folder->made()) {
        log(LOG_ERROR, m_files.logClass(), "downloadDll",
            "Cannot create folder " + HeldTemporary::pattern(m_digestFolder, stagingPurpose));
        folder.reset();
    }
    return folder;
}

void ModuleInstall::install()
{
    const String staged = m_staging->path();
    // The module and its signature go into a folder of their own, which
    // takes the digest folder's place whole: rename replaces only an empty
    // folder, and neither it nor removeTree follows a link there.
    const std::unique_ptr<HeldTemporary> verified = stagingFolder();
    bool moved = verified != nullptr;
    for (const String& name : {m_entry.m_pattern, String(m_entry.m_pattern + ".sig")}) {
        const String from = staged + "/" + name;
        moved = moved && std::rename(from.str(), String(verified->path() + "/" + name).str()) == 0;
    }
    if (!moved || !removeTree(m_digestFolder) || std::rename(verified->path().str(), m_digestFolder.str()) != 0) {
        if (verified) {
            removeTree(verified->path());
        }
        log(LOG_ERROR, m_files.logClass(), "loadDll",
            "Cannot move " + staged + " to " + m_digestFolder);
        throw EFile("EFile", __FILE__, __LINE__);
    }
    // All else the archive held was never verified: it goes.
    std::size_t dropped = 0;
    if (!removeTree(staged, &dropped)) {
        log(LOG_ERROR, m_files.logClass(), "downloadDll", "Cannot remove " + staged);
    }
    log(LOG_TRACE, m_files.logClass(), "loadDll",
        "Dropped " + toString(static_cast<unsigned long>(dropped)) + " other entries of the module's archive");
    m_staging.reset();
}

}  // namespace detail
}  // namespace z2iveroded
