#include "apps/darudazudadu/modulefiles.h"

#include "apps/darudazudadu/client.h"
#include "apps/darudazudadu/removetree.h"
#include "libs/base/file.h"
#include "libs/base/log.h"
#include "libs/zlib/zip_wrapper.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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
    for (const String& path : {m_unpacked, m_archive, m_ownsDigestFolder ? m_digestFolder : String()}) {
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
        return;
    }
    m_unpacked = freshFolder();
    // A failed unpacking leaves the module or its signature missing, which
    // the check step reports.
    if (!m_unpacked.empty()) {
        zlib::Zip::unzip(archive, m_unpacked, stop);
    }
}

String ModuleInstall::checkedPath()
{
    log(LOG_TRACE, m_files.logClass(), "loadDll", "Load macosx module");
    if (m_unpacked.empty()) {
        try {
            DarudaZudadu::verifyDllSignature(m_module, m_module + ".sig");
        } catch (const EBadSignature&) {
            m_ownsDigestFolder = m_files.downloads();
            throw;
        }
        return m_module;
    }
    const String unpacked = m_unpacked + "/" + m_entry.m_pattern;
    DarudaZudadu::verifyDllSignature(unpacked, unpacked + ".sig");
    install();
    return m_module;
}

String ModuleInstall::freshFolder() const
{
    std::string pattern(m_digestFolder.array(), m_digestFolder.length());
    pattern += ".unpack.XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) {
        log(LOG_ERROR, m_files.logClass(), "downloadDll", "Cannot create folder " + copy(pattern.c_str()));
        return String();
    }
    return copy(name.data());
}

void ModuleInstall::install()
{
    // rename replaces only an empty folder; it never follows a link in the
    // digest folder's place, and removeTree does not either.
    if (!removeTree(m_digestFolder) || std::rename(m_unpacked.str(), m_digestFolder.str()) != 0) {
        log(LOG_ERROR, m_files.logClass(), "loadDll",
            "Cannot move " + m_unpacked + " to " + m_digestFolder);
        throw EFile("EFile", __FILE__, __LINE__);
    }
    m_unpacked = String();
}

}  // namespace detail
}  // namespace z2iveroded
