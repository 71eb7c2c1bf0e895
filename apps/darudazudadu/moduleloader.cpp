/*
 * Wraps dlopen and dlsym so that either failure ends in loadError, which logs the system's reason
 * and throws; callers never see a null address.
 */
#include "apps/darudazudadu/moduleloader.h"

#include "apps/darudazudadu/exceptions.h"
#include "libs/base/log.h"

#include <dlfcn.h>

namespace z2iveroded {

ModuleLoader::ModuleLoader(const String& path) : m_handle(dlopen(path.str(), RTLD_LAZY))
{
    if (m_handle == nullptr) {
        loadError(path);
    }
}

void* ModuleLoader::load(const char* name)
{
    void* address = dlsym(m_handle, name);
    if (address == nullptr) {
        loadError(name);
    }
    return address;
}

void ModuleLoader::loadError(const String& what)
{
    const char* reason = dlerror();
    // dlsym can also yield null for a symbol that exists, in which case dlerror has no text.
    log(LOG_ERROR, "ModuleLoader", "ModuleLoader",
        String("Unable to load \"") + what + "\": " +
            (reason != nullptr ? copy(reason) : String::null));
    throw EModuleLoader("EModuleLoader", __FILE__, __LINE__);
}

}  // namespace z2iveroded
