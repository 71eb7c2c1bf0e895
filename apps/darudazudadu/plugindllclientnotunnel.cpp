#include "apps/darudazudadu/plugindllclientnotunnel.h"

namespace z2iveroded {

DarudaZudaduPluginDllNoTunnel::DarudaZudaduPluginDllNoTunnel(DarudaZudadu&, IDarudaZudaduNotify&,
                                                             NoTunnelClientPluginDllConfiguration& configuration,
                                                             DownloadManager& downloads, bool download)
    : m_configuration(configuration),
      m_downloads(downloads),
      m_files("DarudaZudaduPluginDllNoTunnel", "Plugin", "PluginDllNoTunnel_", download)
{
}

DarudaZudaduPluginDllNoTunnel::~DarudaZudaduPluginDllNoTunnel() = default;

void DarudaZudaduPluginDllNoTunnel::run(CurlSession&, const StopToken& runStop)
{
    const StopCallback followRun = m_stop.follow(runStop);
    const StopToken stop = m_stop.token();
    const Dll& entry = m_configuration.m_pluginDlls.m_mac;
    if (stop.stopped()) {
        return;
    }
    detail::ModuleInstall module(m_files, entry);
    module.fetch(m_downloads, stop);
    if (stop.stopped()) {
        return;
    }
    m_instance.reset(new PluginDllInstance(module.checkedPath(), entry.m_version, getPluginDir() + "/"));
    module.loaded();
    if (stop.stopped()) {
        return;
    }
    m_instance->LaunchSafeResource(m_configuration.m_safeType, m_configuration.m_service,
                                   &DownloadManager::StaticDownloadWrapper::downloadFileTo);
}

}  // namespace z2iveroded
