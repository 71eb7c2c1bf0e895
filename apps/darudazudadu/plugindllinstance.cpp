/*
 * Turns a plug-in library into an object with typed calls. The constructor resolves the exports,
 * creates one module instance and passes it to every later call. A tunnel caller then sets the
 * proxy, starts with settings, polls getErrors() and stops; a no-tunnel caller makes just the
 * launch call. Single texts go in through call(), and texts the module returns come back through
 * take(), which also releases them.
 */
#include "apps/darudazudadu/plugindllinstance.h"

#include "apps/darudazudadu/exceptions.h"
#include "libs/base/log.h"

namespace z2iveroded {

// Members are initialised in the order the header declares them, whatever the order here. m_loader
// must therefore stay declared ahead of the function pointers, which are all resolved through it,
// and both lists should be changed together.
PluginDllInstance::PluginDllInstance(const String& path, const String& version, const String& pluginDirectory)
    : m_loader(path),
      m_create(m_loader.load<CreateFunction>("DllCreatePluginFrontal")),
      m_setDllVersion(m_loader.load<TextFunction>("DllSetDllVersion2")),
      m_setPluginDir(m_loader.load<TextFunction>("DllSetPluginDir2")),
      m_setLogin(m_loader.load<TextFunction>("DllSetLogin2")),
      m_setOrganization(m_loader.load<TextFunction>("DllSetOrganization2")),
      m_setHostname(m_loader.load<TextFunction>("DllSetHostname2")),
      m_setServer(m_loader.load<TextFunction>("DllSetServer2")),
      m_setSuffix(m_loader.load<TextFunction>("DllSetSuffix2")),
      m_setTicket(m_loader.load<TextFunction>("DllSetTicket2")),
      m_setSessionId(m_loader.load<TextFunction>("DllSetSessionId2")),
      m_setCertDirectory(m_loader.load<TextFunction>("DllSetCertDirectory2")),
      m_setCertFileName(m_loader.load<TextFunction>("DllSetCertFileName2")),
      m_setCaFileName(m_loader.load<TextFunction>("DllSetCaFileName2")),
      m_setCertPassword(m_loader.load<TextFunction>("DllSetCertPassword2")),
      m_setDownloadDelegate(m_loader.load<DelegateFunction>("DllSetDownloadDelegate2")),
      m_setProxy(m_loader.load<TextFunction>("DllSetProxy2")),
      m_getLogs(m_loader.load<GetTextFunction>("DllGetLogs2")),
      m_execute(m_loader.load<ExecuteFunction>("DllExecute2")),
      m_getErrors(m_loader.load<GetTextFunction>("DllGetErrors2")),
      m_start(m_loader.load<InstanceFunction>("DllStart2")),
      m_stop(m_loader.load<InstanceFunction>("DllStop2")),
      m_releaseStr(m_loader.load<ReleaseFunction>("DllReleaseStr"))
{
    // The optional exports are looked up only once all mandatory ones are bound. A missing one
    // leaves a null pointer, which must be tested before each use.
    m_launchSafeResource =
        loadOptional<LaunchFunction>("LaunchSafeResource", "LaunchSafeResource missing. LaunchSafeResource disabled");
    m_addSslServerCertificateName = loadOptional<TextFunction>(
        "DllAddSslServerCertificateName",
        "DllAddSslServerCertificateName missing. SSL server certificate name verification disabled");
    // Created last, so a library that lacks a mandatory export is refused before any instance
    // exists.
    m_instance = m_create();
    if (m_instance == nullptr) {
        log(LOG_ERROR, "PluginDllInstance", "PluginDllInstance", "Unable to create dll instance !");
        throw EPluginDllInstance("EPluginDllInstance", __FILE__, __LINE__);
    }
    call(m_setDllVersion, version);
    call(m_setPluginDir, pluginDirectory);
}

// F appears only as the return type, so callers must name it. Only EModuleLoader means "missing"
// here; other exceptions propagate out of the constructor.
template <class F>
F PluginDllInstance::loadOptional(const char* name, const char* disabled)
{
    try {
        return m_loader.load<F>(name);
    } catch (const EModuleLoader&) {
        log(LOG_ERROR, "PluginDllInstance", "PluginDllInstance", disabled);
        return nullptr;
    }
}

void PluginDllInstance::call(TextFunction function, const String& text)
{
    function(m_instance, text.str());
}

String PluginDllInstance::take(char* text)
{
    // A null text is answered early, so the module's release function is never handed a null
    // pointer.
    if (text == nullptr) {
        return String::null;
    }
    // The copy has to come first: after the release the memory belongs to the module again and
    // text must not be read.
    const String copied = copy(text);
    m_releaseStr(text);
    return copied;
}

void PluginDllInstance::setProxy(bool enabled, const Proxy& proxy)
{
    const Credentials& credentials = proxy.getCredentials();
    // Seven fields whose order is the format. Enabled, with host "proxy:8080", login "u", password
    // "p" and domain "d", the line is "1|", the type, then "|proxy:8080|u|p|d|save:no".
    const String fields[] = {
        enabled ? "1" : "0",         proxy.getTypeString(),       proxy.getHost(), credentials.getLogin(),
        credentials.getPassword(), credentials.getDomain(), "save:no",
    };
    call(m_setProxy, String("|").glue(fields));
}

void PluginDllInstance::configure(const Settings& settings)
{
    call(m_setLogin, settings.login);
    call(m_setOrganization, settings.organization);
    call(m_setHostname, settings.hostname);
    call(m_setServer, settings.server);
    call(m_setSuffix, settings.suffix);
    call(m_setTicket, settings.ticket);
    call(m_setSessionId, settings.sessionId);
    call(m_setCertDirectory, settings.certDirectory);
    call(m_setCertFileName, settings.certFileName);
    call(m_setCaFileName, settings.caFileName);
    call(m_setCertPassword, settings.certPassword);
    // Set along with the texts so that it is in place before start(), since the module may call it
    // from its own threads.
    m_setDownloadDelegate(m_instance, settings.delegate);
    // Without the export the names are dropped silently here; the constructor has already logged
    // that. An empty list makes no call.
    if (m_addSslServerCertificateName != nullptr) {
        for (const String& name : settings.serverCertificateNames) {
            call(m_addSslServerCertificateName, name);
        }
    }
}

void PluginDllInstance::start(const Settings& settings)
{
    // If configuring throws, DllStart2 is not reached and the module stays unstarted.
    configure(settings);
    start();
}

void PluginDllInstance::start()
{
    m_start(m_instance);
}

void PluginDllInstance::stop()
{
    m_stop(m_instance);
}

String PluginDllInstance::getErrors()
{
    return take(m_getErrors(m_instance));
}

String PluginDllInstance::getLogs()
{
    return take(m_getLogs(m_instance));
}

void PluginDllInstance::execute(const String& first, const String& second, const String& third)
{
    m_execute(m_instance, first.str(), second.str(), third.str());
}

void PluginDllInstance::LaunchSafeResource(int kind, const String& service, DownloadDelegate delegate)
{
    // The delegate goes first so that the launch can already download through it. It is set even
    // when the launch export is missing; hasLaunchSafeResource() tells a caller beforehand whether
    // anything will be launched.
    m_setDownloadDelegate(m_instance, delegate);
    if (m_launchSafeResource != nullptr) {
        m_launchSafeResource(m_instance, kind, service.str());
    }
}

}  // namespace z2iveroded
