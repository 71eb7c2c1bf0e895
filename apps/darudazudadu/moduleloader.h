// Opens a module (a shared library named by the gateway, checked before)
// and looks up its exported functions. A module, once opened, stays loaded
// until the process ends: nothing here unloads it, so function pointers and
// texts of the module stay valid after the loader is gone.
#pragma once

#include "libs/base/string.h"

namespace z2iveroded {

class ModuleLoader {
public:
    // Opens the library with lazy binding. Throws EModuleLoader after the
    // ERROR line ("ModuleLoader", "ModuleLoader") "Unable to load " + the
    // quoted path + ": " + the system's error text (the path holds names
    // from the gateway: the log escapes them).
    explicit ModuleLoader(const String& path);
    virtual ~ModuleLoader() = default;
    ModuleLoader(const ModuleLoader&) = delete;
    ModuleLoader& operator=(const ModuleLoader&) = delete;

    // The address of an exported symbol. A missing one throws EModuleLoader
    // after the same ERROR line with the quoted name.
    void* load(const char* name);
    // The same, as a function pointer of type F.
    template <class F>
    F load(const char* name)
    {
        return reinterpret_cast<F>(load(name));
    }

private:
    [[noreturn]] static void loadError(const String& what);

    void* m_handle;
};

}  // namespace z2iveroded
