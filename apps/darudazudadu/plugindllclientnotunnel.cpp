/*
 * Runs a module that is launched once and then left alone. run() passes this object to m_run,
 * which calls back into load() for the wrapper and use() for the launch. No proxy, settings or
 * status batches are involved, so the module receives just its version, the plug-in directory, the
 * delegate and the launch call.
 */
#include "apps/darudazudadu/plugindllclientnotunnel.h"

#include "apps/darudazudadu/store/storenames.h"

namespace z2iveroded {

DarudaZudaduPluginDllNoTunnel::DarudaZudaduPluginDllNoTunnel(DarudaZudadu&, IDarudaZudaduNotify&,
                                                             NoTunnelClientPluginDllConfiguration& configuration,
                                                             DownloadManager& downloads, bool download)
    : m_configuration(configuration),
      m_downloads(downloads),
      m_run("DarudaZudaduPluginDllNoTunnel", "Plugin", detail::noTunnelDigestPrefix, download)
{
}

void DarudaZudaduPluginDllNoTunnel::run(CurlSession& session, const StopToken& runStop)
{
    m_run.run(runStop, session, m_downloads, m_configuration.m_pluginDlls.m_mac, *this);
}

std::unique_ptr<PluginDllInstance> DarudaZudaduPluginDllNoTunnel::load(const String& path)
{
    return std::make_unique<PluginDllInstance>(path, m_configuration.m_pluginDlls.m_mac.m_version,
                                               getPluginDir() + "/");
}

// The launch is no start: the module's stop (DllStop2) ends what its start
// (DllStart2) began, and this sub-client calls neither.
void DarudaZudaduPluginDllNoTunnel::use(PluginDllInstance& module, CurlSession&, const StopToken&)
{
    // A module lacking the launch export still gets the delegate, but nothing is launched and no
    // exception tells the caller.
    module.LaunchSafeResource(m_configuration.m_safeType, m_configuration.m_service,
                              &DownloadManager::StaticDownloadWrapper::downloadFileTo);
}

}  // namespace z2iveroded
