// The tunnel plug-in sub-client: serves a "plugindll" configuration. It
// fetches the plug-in module and the user's certificate files, checks the
// module's signature, loads it, hands it the proxy line and the session
// data, starts it and polls its status every 500 ms, turning the module's
// status batches into VPN status notifications until the module asks to
// close or the run is stopped.
#pragma once

#include "apps/darudazudadu/client.h"
#include "apps/darudazudadu/modulerun.h"
#include "apps/darudazudadu/plugindllinstance.h"
#include "libs/base/stoptoken.h"

#include <memory>
#include <optional>

namespace z2iveroded {

class DarudaZudaduPluginDll : public ISubClient, private detail::ModuleSteps<PluginDllInstance> {
public:
    // None of the references is owned; all must outlive the sub-client.
    // download: modules are fetched (else taken from the plug-in directory).
    DarudaZudaduPluginDll(DarudaZudadu& controller, IDarudaZudaduNotify& notify,
                          ClientPluginDllConfiguration& configuration, DownloadManager& downloads, bool download);
    DarudaZudaduPluginDll(const DarudaZudaduPluginDll&) = delete;
    DarudaZudaduPluginDll& operator=(const DarudaZudaduPluginDll&) = delete;

    // Client thread: the whole run (detail::ModuleRun; downloads go
    // through the download manager, with this sub-client's token). Returns
    // once the module is stopped, or, on a stop before the module was
    // started, at the end of the step in progress (a module call in
    // progress is waited for) without starting it; the exceptions of
    // fetching, checking, loading and configuring propagate. Once the
    // module has started, every way out of the run stops it, once: a stop
    // lets the batch in progress (or one batch, when none was taken yet) be
    // read and ends the wait between two polls at once; an exception
    // propagates after the module's stop. A module's stop that throws is
    // logged (detail::StartedModule) and fails the run unless an exception
    // already does.
    void run(CurlSession& session, const StopToken& stop) override;
    void stop() override { m_run.stop(); }
    void showLogs() override {}

    // One status batch of the module: a JSON array of entries (or an
    // object's member values). "code" 5: "status" is sent as a VPN status;
    // "code" 8: a close request, whose "reason" 1, 2 or 4 stops this
    // sub-client (stop()), while any other reason is counted and the sixth
    // in a row stops it. A
    // batch without a close request resets the count; one without a status
    // entry sends a null VPN status once a status has been seen. Never
    // throws: a batch that cannot be read is logged and skipped.
    void processPluginStatus(const String& batch);

    // Data directory + "/" + "Plugin".
    const String& getPluginDir() const { return m_run.files().directory(); }
    // The plug-in directory + "/" + "PKIs" + "/" + "orgname"; an "orgname"
    // that is not a plain name throws EClientConfiguration (after an ERROR
    // line).
    String getCertDir() const;

private:
    // What the certificate step fetched, which the module's settings are
    // built from: names judged plain alone.
    struct CertificateFiles {
        PlainName organisation;
        String directory;
        PlainName ca;
        PlainName cert;
    };

    // The run's steps: the DownloadingComponents status, the certificates,
    // the load, and the proxy, start and status polls. A certificate or CA
    // whose name is refused (the fetch's ERROR line names it) ends the run
    // there, with EClientConfiguration, before the module is loaded; one
    // that could not be downloaded does not.
    void fetching() override;
    void fetchBeside(const StopToken& stop) override;
    std::unique_ptr<PluginDllInstance> load(const String& path) override;
    void use(PluginDllInstance& module, CurlSession& session, const StopToken& stop) override;
    // The certificate's or CA's name, fetched.
    PlainName fetchCertificate(const DownloadManager::DownloadConfig& file, const String& directory,
                               const StopToken& stop) const;
    PluginDllInstance::Settings settings(const CertificateFiles& certificates) const;
    void countCloseRequest(unsigned int reason);

    DarudaZudadu& m_controller;
    IDarudaZudaduNotify& m_notify;
    ClientPluginDllConfiguration& m_configuration;
    DownloadManager& m_downloads;
    detail::ModuleRun m_run;
    // Once fetchBeside has fetched them.
    std::optional<CertificateFiles> m_certificates;
    unsigned int m_closeRequests = 0;
    bool m_vpnStatusSeen = false;
};

}  // namespace z2iveroded
