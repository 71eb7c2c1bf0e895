// The tunnel plug-in sub-client: serves a "plugindll" configuration. It
// fetches the plug-in module and the user's certificate files, checks the
// module's signature, loads it, hands it the proxy line and the session
// data, starts it and polls its status every 500 ms, turning the module's
// status batches into VPN status notifications until the module asks to
// close or the run is stopped. Also home of what the three sub-clients
// share besides their module's files (modulefiles.h): the stop of a
// sub-client of its own that follows the run's.
#pragma once

#include "apps/darudazudadu/client.h"
#include "apps/darudazudadu/modulefiles.h"
#include "apps/darudazudadu/plugindllinstance.h"
#include "libs/base/stoptoken.h"

#include <memory>

namespace z2iveroded {

namespace detail {

// The stop of one sub-client: a source of its own, so that a module's close
// request ends this sub-client and nothing else (not the session's other
// transfers, not the run), and that follows the run's stop while the run
// lasts. A stop before the run is kept. Thread-safe.
class SubClientStop {
public:
    SubClientStop() = default;
    SubClientStop(const SubClientStop&) = delete;
    SubClientStop& operator=(const SubClientStop&) = delete;

    // Any thread, any moment; returns at once.
    void stop() { m_own.stop(); }
    // What the sub-client's transfers, unpacking and waits take.
    StopToken token() const { return m_own.token(); }
    // Stops this one when the run's token stops (at once when it has), for
    // the life of the callback returned: hold it for the whole run.
    StopCallback follow(const StopToken& run)
    {
        return StopCallback(run, [this] { m_own.stop(); });
    }

private:
    StopSource m_own;
};

}  // namespace detail

class DarudaZudaduPluginDll : public ISubClient {
public:
    // None of the references is owned; all must outlive the sub-client.
    // download: modules are fetched (else taken from the plug-in directory).
    DarudaZudaduPluginDll(DarudaZudadu& controller, IDarudaZudaduNotify& notify,
                          ClientPluginDllConfiguration& configuration, DownloadManager& downloads, bool download);
    // Deletes the module instance; the module itself stays loaded.
    ~DarudaZudaduPluginDll() override;
    DarudaZudaduPluginDll(const DarudaZudaduPluginDll&) = delete;
    DarudaZudaduPluginDll& operator=(const DarudaZudaduPluginDll&) = delete;

    // Client thread: the whole run (downloads go through the download
    // manager, with this sub-client's token). What the run fetched for the
    // module stays only once the module is loaded (detail::ModuleInstall).
    // Returns once the module is stopped, or, on a stop before the module was started, at the end of
    // the step in progress (a module call in progress is waited for) without
    // starting it; the exceptions of fetching, checking, loading and
    // configuring propagate. A stop once the module has started lets the
    // batch in progress (or one batch, when none was taken yet) be read,
    // ends the wait between two polls at once and stops the module.
    void run(CurlSession& session, const StopToken& stop) override;
    void stop() override { m_stop.stop(); }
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
    const String& getPluginDir() const { return m_files.directory(); }
    // The plug-in directory + "/" + "PKIs" + "/" + "orgname"; an "orgname"
    // that is not a plain name throws EClientConfiguration (after an ERROR
    // line).
    String getCertDir() const;

private:
    void downloadCerts(const StopToken& stop) const;
    PluginDllInstance* loadDll(detail::ModuleInstall& module);
    void countCloseRequest(unsigned int reason);

    DarudaZudadu& m_controller;
    IDarudaZudaduNotify& m_notify;
    ClientPluginDllConfiguration& m_configuration;
    DownloadManager& m_downloads;
    detail::ModuleFiles m_files;
    std::unique_ptr<PluginDllInstance> m_instance;
    detail::SubClientStop m_stop;
    unsigned int m_closeRequests = 0;
    bool m_vpnStatusSeen = false;
};

}  // namespace z2iveroded
