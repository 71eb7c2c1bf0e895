// Where a sub-client keeps its module: a folder under the user data
// directory and, when modules are downloaded, one digest folder per archive
// digest in it, which the module store shares between clients (see
// moduleinstall.h for one run's way from the archive to the load, and
// storelock.h for who owns what there). The names that build these paths
// come from the gateway: each is checked before it becomes a path.
#pragma once

#include "apps/darudazudadu/clientconfiguration.h"
#include "libs/base/string.h"

namespace z2iveroded {
namespace detail {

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
    // The entry's "pattern" when it is a plain name; else refused
    // (GatewayName::require, method "getDllPath").
    const PlainName& pattern(const Dll& entry) const;
    // directory() + "/" + digestPrefix + md5 + "/" + pattern, or without the
    // digest folder when modules are not downloaded. A "pattern" that would
    // lead out of its folder is refused (pattern()), and so is an "md5" as
    // digestFolder says. (Without an "md5", a run's module lies in the
    // digest folder of the archive it fetched: see moduleinstall.h.)
    String modulePath(const Dll& entry) const;
    // digestFolderOf the entry's "md5".
    String digestFolder(const Dll& entry) const;
    // directory() + "/" + digestPrefix + md5. An md5 that is neither empty
    // (none given) nor 32 hexadecimal digits is refused: refuseGatewayName
    // of digestPrefix + md5.
    String digestFolderOf(const String& md5) const;

private:
    const char* m_logClass;
    const char* m_digestPrefix;
    bool m_download;
    String m_directory;
};

}  // namespace detail
}  // namespace z2iveroded
