// Drives a loaded plug-in module (tunnel or no-tunnel) through its exported
// C functions: binds them in a fixed order, creates the module's instance,
// hands it texts as NUL-terminated copies valid for the call, and copies
// every text it returns before giving it back to the module.
//
// No lock: the client thread makes every call. The module itself may call
// the download delegate from threads of its own.
#pragma once

#include "apps/darudazudadu/moduleloader.h"
#include "libs/base/net/proxy.h"
#include "libs/base/serializelist.h"
#include "libs/base/string.h"

namespace z2iveroded {

// The download delegate given to modules: fetch the URL (one without an
// authority from the gateway) to the destination path; true when the file
// was written. Called from any thread of the module; it must not throw.
using DownloadDelegate = bool (*)(char* url, char* destination);

class PluginDllInstance {
public:
    // What a tunnel module is configured with before it starts.
    struct Settings {
        String login;
        String organization;
        String hostname;  // the gateway authority
        String server;
        String suffix;  // the client identifier
        String ticket;
        String sessionId;
        String certDirectory;
        String certFileName;
        String caFileName;
        String certPassword;
        List<String> serverCertificateNames;
        DownloadDelegate delegate = nullptr;
    };

    // Opens the library, binds the mandatory exports in their fixed order
    // (EModuleLoader at the first one missing), then the optional
    // LaunchSafeResource and DllAddSslServerCertificateName (each missing
    // one logs a second ERROR line and its feature is skipped), creates the
    // module's instance (null: ERROR "Unable to create dll instance !" and
    // EPluginDllInstance) and gives it the version and the plug-in
    // directory. Destroying the wrapper calls nothing in the module.
    PluginDllInstance(const String& path, const String& version, const String& pluginDirectory);
    PluginDllInstance(const PluginDllInstance&) = delete;
    PluginDllInstance& operator=(const PluginDllInstance&) = delete;

    // DllSetProxy2 with "1" or "0", the kind name, the address, login,
    // password, domain and "save:no", joined with "|".
    void setProxy(bool enabled, const Proxy& proxy);
    // The DllSet...2 calls in order, the delegate, then each server
    // certificate name when the module takes them.
    void configure(const Settings& settings);
    // configure, then DllStart2.
    void start(const Settings& settings);
    // DllStart2 alone.
    void start();
    // DllStop2.
    void stop();
    // The module's status batch or logs, copied; the module's text is given
    // back once. A null text reads as empty.
    String getErrors();
    String getLogs();
    void execute(const String& first, const String& second, const String& third);
    // Sets the delegate, then launches the resource when the module exports
    // LaunchSafeResource.
    void LaunchSafeResource(int kind, const String& service, DownloadDelegate delegate);

    bool hasLaunchSafeResource() const { return m_launchSafeResource != nullptr; }
    bool hasSslServerCertificateName() const { return m_addSslServerCertificateName != nullptr; }

private:
    using CreateFunction = void* (*)();
    using TextFunction = void (*)(void* instance, const char* text);
    using DelegateFunction = void (*)(void* instance, DownloadDelegate delegate);
    using InstanceFunction = void (*)(void* instance);
    using GetTextFunction = char* (*)(void* instance);
    using ExecuteFunction = void (*)(void* instance, const char* first, const char* second, const char* third);
    using ReleaseFunction = void (*)(char* text);
    using LaunchFunction = void (*)(void* instance, int kind, const char* service);

    template <class F>
    F loadOptional(const char* name, const char* disabled);
    void call(TextFunction function, const String& text);
    String take(char* text);

    ModuleLoader m_loader;
    void* m_instance = nullptr;
    CreateFunction m_create;
    TextFunction m_setDllVersion;
    TextFunction m_setPluginDir;
    TextFunction m_setLogin;
    TextFunction m_setOrganization;
    TextFunction m_setHostname;
    TextFunction m_setServer;
    TextFunction m_setSuffix;
    TextFunction m_setTicket;
    TextFunction m_setSessionId;
    TextFunction m_setCertDirectory;
    TextFunction m_setCertFileName;
    TextFunction m_setCaFileName;
    TextFunction m_setCertPassword;
    DelegateFunction m_setDownloadDelegate;
    TextFunction m_setProxy;
    GetTextFunction m_getLogs;
    ExecuteFunction m_execute;
    GetTextFunction m_getErrors;
    InstanceFunction m_start;
    InstanceFunction m_stop;
    ReleaseFunction m_releaseStr;
    LaunchFunction m_launchSafeResource = nullptr;
    TextFunction m_addSslServerCertificateName = nullptr;
};

}  // namespace z2iveroded
