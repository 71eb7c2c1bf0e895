// Drives a loaded host-checker module through its three exported C
// functions. The rule text the module returns stays the module's: it is
// copied, never given back.
//
// No lock: the client thread makes every call.
#pragma once

#include "apps/darudazudadu/moduleloader.h"
#include "libs/base/string.h"

namespace z2iveroded {

class HostCheckerDllInstance {
public:
    // Opens the library and binds InitHostCheckerDll, CloseHostCheckerDll
    // and GetValidRules; throws EModuleLoader when one is missing.
    explicit HostCheckerDllInstance(const String& path);
    // Releases nothing in the module.
    virtual ~HostCheckerDllInstance() = default;
    HostCheckerDllInstance(const HostCheckerDllInstance&) = delete;
    HostCheckerDllInstance& operator=(const HostCheckerDllInstance&) = delete;

    // InitHostCheckerDll with two empty texts, then the directory (with its
    // trailing "/"), the host name and the language.
    void start(const String& directory, const String& hostname, const String& language);
    // The module's evaluation of the request, copied; a null text reads as
    // empty.
    String getValidRules(const String& request);
    // CloseHostCheckerDll.
    void stop();

private:
    using InitFunction = void (*)(const char*, const char*, const char*, const char*, const char*);
    using CloseFunction = void (*)();
    using RulesFunction = const char* (*)(const char* request);

    ModuleLoader m_loader;
    InitFunction m_init;
    CloseFunction m_close;
    RulesFunction m_getValidRules;
};

}  // namespace z2iveroded
