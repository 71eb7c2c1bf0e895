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

void DarudaZudaduPluginDllNoTunnel::run(CurlSession&)
{
    const Dll& entry = m_configuration.m_pluginDlls.m_mac;
    m_files.fetch(m_downloads, entry);
    m_instance.reset(new PluginDllInstance(m_files.checkedModulePath(entry), entry.m_version, getPluginDir() + "/"));
    m_instance->LaunchSafeResource(m_configuration.m_safeType, m_configuration.m_service,
                                   &DownloadManager::StaticDownloadWrapper::downloadFileTo);
}

}  // namespace z2iveroded
