/*
 * Builds the paths of a sub-client's module from gateway names, checking each before it joins a
 * path. modulePath takes the file name from pattern and, for downloads, the folder from
 * digestFolder, which leads through digestFolderOf to isDigest.
 */
#include "apps/darudazudadu/store/modulefiles.h"

#include "apps/darudazudadu/downloadManager.h"
#include "apps/darudazudadu/exceptions.h"
#include "libs/base/file.h"
#include "libs/base/log.h"

#include <cctype>

namespace z2iveroded {
namespace detail {

namespace {

constexpr unsigned int md5Digits = 32;

bool isDigest(const String& md5)
{
    if (md5.empty()) {
        return true;
    }
    if (md5.length() != md5Digits) {
        return false;
    }
    for (unsigned int i = 0; i < md5Digits; ++i) {
        // The cast matters: isxdigit is undefined for a negative char. Both letter cases pass, and
        // the path keeps the case given.
        if (!std::isxdigit(static_cast<unsigned char>(md5.array()[i]))) {
            return false;
        }
    }
    return true;
}

}  // namespace

ModuleFiles::ModuleFiles(const char* logClass, const char* folder, const char* digestPrefix, bool download)
    : m_logClass(logClass),
      m_digestPrefix(digestPrefix),
      m_download(download),
      m_directory(File::getUserApplicationDataDirectory() + "/" + folder)
{
}

const PlainName& ModuleFiles::pattern(const Dll& entry) const
{
    return entry.m_pattern.require(m_logClass, "getDllPath");
}

String ModuleFiles::modulePath(const Dll& entry) const
{
    const PlainName& name = pattern(entry);
    // Without downloads the md5 is never looked at, so a malformed one is not refused here.
    return (m_download ? digestFolder(entry) : m_directory) + "/" + name.text();
}

String ModuleFiles::digestFolder(const Dll& entry) const
{
    return digestFolderOf(entry.m_md5);
}

String ModuleFiles::digestFolderOf(const String& md5) const
{
    // Hexadecimal digits alone: no name of the store's own, nor a way out.
    const String folder = m_digestPrefix + md5;
    // An empty md5 passes, and the folder's name is then the prefix alone.
    if (!isDigest(md5)) {
        refuseGatewayName(m_logClass, "getDllPath", folder);
    }
    return m_directory + "/" + folder;
}

}  // namespace detail
}  // namespace z2iveroded
