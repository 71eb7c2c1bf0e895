// The no-tunnel plug-in sub-client: serves a "plugindllnotunnel"
// configuration. It fetches and checks the plug-in module, loads it and
// asks it once to launch the protected resource that the gateway named,
// then returns without waiting for it. It sends no notification.
#pragma once

#include "apps/darudazudadu/client.h"
#include "apps/darudazudadu/modulerun.h"
#include "apps/darudazudadu/plugindllinstance.h"

#include <memory>

namespace z2iveroded {

class DarudaZudaduPluginDllNoTunnel : public ISubClient, private detail::ModuleSteps<PluginDllInstance> {
public:
    // None of the references is owned; all must outlive the sub-client (the
    // controller and the sink are not used). download: the module is
    // fetched (else taken from the plug-in directory).
    DarudaZudaduPluginDllNoTunnel(DarudaZudadu& controller, IDarudaZudaduNotify& notify,
                                  NoTunnelClientPluginDllConfiguration& configuration, DownloadManager& downloads,
                                  bool download);
    DarudaZudaduPluginDllNoTunnel(const DarudaZudaduPluginDllNoTunnel&) = delete;
    DarudaZudaduPluginDllNoTunnel& operator=(const DarudaZudaduPluginDllNoTunnel&) = delete;

    // Client thread: fetch, check, load, hand the module the download
    // delegate and launch the resource when the module can
    // (detail::ModuleRun); the download and unpacking take this
    // sub-client's token. A stop ends the run at the end of the step in
    // progress, without launching anything. The exceptions of fetching,
    // checking, loading and launching propagate. The module is never
    // started, so never stopped: what it launched is the user's and
    // outlives the run.
    void run(CurlSession& session, const StopToken& stop) override;
    void stop() override { m_run.stop(); }
    void showLogs() override {}

    // Data directory + "/" + "Plugin", shared with the tunnel plug-in; the
    // digest folders are apart ("PluginDllNoTunnel_").
    const String& getPluginDir() const { return m_run.files().directory(); }

private:
    std::unique_ptr<PluginDllInstance> load(const String& path) override;
    void use(PluginDllInstance& module, CurlSession& session, const StopToken& stop) override;

    NoTunnelClientPluginDllConfiguration& m_configuration;
    DownloadManager& m_downloads;
    detail::ModuleRun m_run;
};

}  // namespace z2iveroded
