// The no-tunnel plug-in sub-client: serves a "plugindllnotunnel"
// configuration. It fetches and checks the plug-in module, loads it and
// asks it once to launch the protected resource that the gateway named,
// then returns without waiting for it. It sends no notification.
#pragma once

#include "apps/darudazudadu/client.h"
#include "apps/darudazudadu/modulefiles.h"
#include "apps/darudazudadu/plugindllclient.h"
#include "apps/darudazudadu/plugindllinstance.h"

#include <memory>

namespace z2iveroded {

class DarudaZudaduPluginDllNoTunnel : public ISubClient {
public:
    // None of the references is owned; all must outlive the sub-client (the
    // controller and the sink are not used). download: the module is
    // fetched (else taken from the plug-in directory).
    DarudaZudaduPluginDllNoTunnel(DarudaZudadu& controller, IDarudaZudaduNotify& notify,
                                  NoTunnelClientPluginDllConfiguration& configuration, DownloadManager& downloads,
                                  bool download);
    // Deletes the module instance; the module itself stays loaded.
    ~DarudaZudaduPluginDllNoTunnel() override;
    DarudaZudaduPluginDllNoTunnel(const DarudaZudaduPluginDllNoTunnel&) = delete;
    DarudaZudaduPluginDllNoTunnel& operator=(const DarudaZudaduPluginDllNoTunnel&) = delete;

    // Client thread: fetch, check, load, hand the module the download
    // delegate and launch the resource when the module can; the download
    // and unpacking take this sub-client's token. What the run fetched for
    // the module stays only once the module is loaded
    // (detail::ModuleInstall). A stop ends the run at
    // the end of the step in progress, without launching anything. The
    // exceptions of fetching, checking and loading propagate.
    void run(CurlSession& session, const StopToken& stop) override;
    void stop() override { m_stop.stop(); }
    void showLogs() override {}

    // Data directory + "/" + "Plugin", shared with the tunnel plug-in; the
    // digest folders are apart ("PluginDllNoTunnel_").
    const String& getPluginDir() const { return m_files.directory(); }

private:
    NoTunnelClientPluginDllConfiguration& m_configuration;
    DownloadManager& m_downloads;
    detail::ModuleFiles m_files;
    std::unique_ptr<PluginDllInstance> m_instance;
    detail::SubClientStop m_stop;
};

}  // namespace z2iveroded
